#include "desktop/commands.hpp"

#include "config/config_file.hpp"
#include "desktop/desktop_backend.hpp"
#include "desktop/pet_window.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <mutex>
#include <optional>

namespace mirevan::desktop {

namespace {

using ipc::ArgType;
using ipc::CommandCall;
using ipc::CommandMode;
using ipc::CommandResult;
using ipc::null_or_error;

CommandResult move_pet_window_command(CommandCall& call)
{
    auto frame = clean_pet_rect(call.args.number(0), call.args.number(1), call.args.number(2), call.args.number(3));
    return null_or_error(move_pet_window(call.app, call.window_label, frame));
}

CommandResult focus_pet_window_command(CommandCall& call) { return null_or_error(focus_pet_window(call.app)); }

CommandResult release_pet_keyboard_focus_command(CommandCall& call) { return null_or_error(release_pet_keyboard_focus(call.app)); }

CommandResult select_play_game_command(CommandCall& call) { return null_or_error(select_play_game(call.app, call.args.text(0))); }

CommandResult get_display_bounds_command(CommandCall& call)
{
    auto backend = call.app.services().get<desktop::DesktopBackend>();
    if (!backend)
        return to_json(DisplayBounds {});
    return to_json(display_bounds_for(backend->monitors(), backend->cursor_position()));
}

CommandResult get_cursor_position_command(CommandCall& call)
{
    auto backend = call.app.services().get<desktop::DesktopBackend>();
    if (!backend)
        return to_json(CursorPosition {});
    return to_json(cursor_position_for(backend->monitors(), backend->cursor_position()));
}

// The window list is read every 1.2 s while the pet roams: the
// configuration file is parsed again only when it changed since the last
// read (another inode, as every save writes a new file, or another size or
// modification time, as a hand edit in place gives), so an edit still
// counts at the next read.
MinimumPlatformSize platform_minimum_size(AppHandle& app)
{
    struct Seen {
        std::string path;
        dev_t device { 0 };
        ino_t inode { 0 };
        off_t size { 0 };
        timespec modified {};
        MinimumPlatformSize minimum;
    };
    static std::mutex lock;
    static std::optional<Seen> seen;

    auto path = config::config_path(app);
    struct stat info {};
    bool const present = path && ::stat(path->c_str(), &info) == 0 && S_ISREG(info.st_mode);
    std::lock_guard guard(lock);
    if (present && seen && seen->path == path->native() && seen->device == info.st_dev && seen->inode == info.st_ino
        && seen->size == info.st_size && seen->modified.tv_sec == info.st_mtim.tv_sec
        && seen->modified.tv_nsec == info.st_mtim.tv_nsec)
        return seen->minimum;
    auto loaded = config::load_config(app);
    if (!loaded) {
        seen.reset();
        return {};
    }
    MinimumPlatformSize minimum { loaded->platform.min_width, loaded->platform.min_height };
    // File times move in clock ticks of a few milliseconds: a file changed
    // within the last two seconds could change again without its time
    // moving, so it is read again next time (as is one the load created).
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (present && now.tv_sec - info.st_mtim.tv_sec > 2)
        seen = Seen { path->native(), info.st_dev, info.st_ino, info.st_size, info.st_mtim, minimum };
    else
        seen.reset();
    return minimum;
}

CommandResult get_platform_windows_command(CommandCall& call)
{
    Json answer = Json::array();
    auto backend = call.app.services().get<desktop::DesktopBackend>();
    if (!backend)
        return answer;
    auto list = backend->window_list();
    if (!list)
        return answer;
    // Nothing to stand on while our own window is in front: skip reading
    // the configuration then.
    if (!list->front_pid || *list->front_pid == ::getpid())
        return answer;
    for (auto const& window : select_platform_windows(::getpid(), *list, platform_minimum_size(call.app)))
        answer.push_back(to_json(window));
    return answer;
}

// Listening to raw input on X11 needs no permission: the answer is always
// granted.
CommandResult get_control_permission_status_command(CommandCall&)
{
    Json status = Json::object();
    status["ready"] = true;
    status["inputMonitoring"] = true;
    status["accessibility"] = true;
    return status;
}

}

void register_desktop_commands(ipc::CommandTable& table)
{
    table.add({ "move_pet_window", CommandMode::Sync,
        { { "x", ArgType::Number }, { "y", ArgType::Number }, { "width", ArgType::Number }, { "height", ArgType::Number } },
        move_pet_window_command });
    table.add({ "focus_pet_window", CommandMode::Sync, {}, focus_pet_window_command });
    table.add({ "release_pet_keyboard_focus", CommandMode::Sync, {}, release_pet_keyboard_focus_command });
    table.add({ "select_play_game", CommandMode::Sync, { { "gameId", ArgType::Text } }, select_play_game_command });
    table.add({ "get_display_bounds", CommandMode::Sync, {}, get_display_bounds_command });
    table.add({ .name = "get_cursor_position", .mode = CommandMode::Sync, .handler = get_cursor_position_command, .result = cursor_position_shape() });
    table.add({ "get_platform_windows", CommandMode::Sync, {}, get_platform_windows_command });
    table.add({ "get_control_permission_status", CommandMode::Sync, {}, get_control_permission_status_command });
}

}
