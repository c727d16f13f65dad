/*
 * Binds the auxiliary-window commands to the functions that do their work, and offers part of the
 * same work to native callers through a hooks object. Window actions go through small helpers that
 * register a queued handler, so windows are touched on the main thread and not in the router's
 * call; their failures go to report_surface_action_failure. The ready report and the target point
 * are answered within the call, and the surface event runs asynchronously. Handlers read arguments
 * by position, so an argument list and its handler must keep the same order.
 */
#include "surface_windows/commands.hpp"

#include "surface_windows/actions.hpp"
#include "surface_windows/backend.hpp"
#include "surface_windows/manager.hpp"
#include "surface_windows/placement.hpp"
#include "surface_windows/screen_osd.hpp"
#include "surface_windows/show.hpp"
#include "surface_windows/specs.hpp"
#include "surface_windows/windows.hpp"

#include <any>

namespace mirevan::surface_windows {

namespace {

using ipc::ArgSpec;
using ipc::ArgType;
using ipc::CommandCall;
using ipc::CommandMode;
using ipc::CommandResult;
using ipc::null_or_error;

// A window action: the router queues the handler for the main thread and
// answers null; a failure of the handler is reported as a surface action
// failure under the action's name.
void add_window_action(ipc::CommandTable& table, std::string_view command, std::string_view action_name, std::vector<ArgSpec> args,
    ipc::CommandHandler handler, std::size_t max_args_bytes = ipc::default_max_args_bytes)
{
    // The values are given by position, so their order must match the declaration of the table's
    // entry. Each action added here gets the same failure reporter.
    table.add({ command, CommandMode::Queued, std::move(args), std::move(handler), action_name, report_surface_action_failure, max_args_bytes });
}

// A window action without arguments.
void add_action(ipc::CommandTable& table, std::string_view command, std::string_view action_name, SurfaceRoutine routine)
{
    // The handler owns the routine, because it runs after registration has returned, and passes on
    // nothing of the call but the app.
    add_window_action(table, command, action_name, {}, [routine = std::move(routine)](CommandCall& call) { return null_or_error(routine(call.app)); });
}

// The label is captured as a view, so its characters must outlive the table; the callers below
// pass the named label constants. The spec is looked up when the action runs, not at registration.
void add_hide_action(ipc::CommandTable& table, std::string_view command, std::string_view action_name, std::string_view label)
{
    add_action(table, command, action_name, [label](AppHandle& app) { return hide_surface_window(app, surface_window_spec(label)); });
}

// Handlers using this list read number(0) to number(3) as x, y, width and height, so a change of
// order here must be made in them too.
std::vector<ArgSpec> rectangle_args()
{
    return { { "x", ArgType::Number }, { "y", ArgType::Number }, { "width", ArgType::Number }, { "height", ArgType::Number } };
}

// The value is handed on type-erased. It must hold exactly the vector type that the
// show_screen_osd handler asks for with record<...>(0), so the two have to change together.
Result<std::any> read_points_arg(Json const& value)
{
    // A rejected list ends here with the reader's own error text.
    auto points = read_screen_osd_points(value);
    if (!points)
        return std::move(points).take_error();
    return std::any(std::move(points).value());
}

// An adapter without state of its own: what it works on comes from the app passed in. The
// surface_windows:: prefix in its methods is needed, because a member hides the free function of
// the same name; without it show_help_window, for example, would call itself without end.
class SurfaceWindowHooksImpl final : public desktop::SurfaceWindowHooks {
public:
    Result<void> sync_anchored_surfaces(AppHandle& app, std::string_view anchor_label, LogicalRect const& anchor, bool move) override
    {
        return surface_windows::sync_anchored_surfaces(app, surface_window_specs, anchor_label, anchor,
            move ? MoveWindows::Yes : MoveWindows::No);
    }

    Result<void> hide_surface_window(AppHandle& app, std::string_view label) override
    {
        // The marker overlay has its own hide routine, so its label is handled before the spec
        // lookup and never reaches it.
        if (label == screen_osd_surface_label)
            return hide_screen_osd(app);
        // The label comes from the caller and may match no spec; that gives an error naming the
        // label instead of a null dereference.
        auto const* spec = find_surface_window_spec(label);
        if (!spec)
            return make_error("unknown surface window: " + std::string(label));
        return surface_windows::hide_surface_window(app, *spec);
    }

    desktop::MenuPosition cursor_menu_position(AppHandle& app, double menu_height) override
    {
        auto corner = surface_windows::cursor_menu_position(app, menu_height);
        return { corner.x, corner.y };
    }

    Result<void> show_menu_window(AppHandle& app, double x, double y, double width, double height) override
    {
        return surface_windows::show_menu_window(app, x, y, width, height);
    }

    Result<void> show_notifications_window(AppHandle& app) override { return surface_windows::show_notifications_window(app); }
    Result<void> show_help_window(AppHandle& app) override { return surface_windows::show_help_window(app); }
    Result<void> show_about_window(AppHandle& app) override { return surface_windows::show_about_window(app); }
};

}

// Each command's name, argument names and order form the interface the pages call, so renaming one
// here breaks its callers.
void register_surface_commands(ipc::CommandTable& table)
{
    // Accepted even when the label has no entry yet: the manager creates one, so a page may report
    // before its window has been marked as ensured.
    table.add({ "surface_window_ready", CommandMode::Sync, { { "label", ArgType::Text } }, [](CommandCall& call) {
        return null_or_error(mark_surface_ready(call.app, call.args.text(0)));
    } });
    // An event's payload may carry a page's data (markers, a settings panel).
    table.add({ .name = "emit_surface_window_event", .mode = CommandMode::Async,
        .args = { { "label", ArgType::Text }, { "event", ArgType::Text }, { "payload", ArgType::AnyJson } },
        .handler = [](CommandCall& call) { return null_or_error(emit_surface_event(call.app, call.args.text(0), call.args.text(1), call.args.json(2))); },
        .max_args_bytes = 1024 * 1024 });

    add_window_action(table, "show_pal_menu", "show pal menu", rectangle_args(), [](CommandCall& call) {
        return null_or_error(show_menu_window(call.app, call.args.number(0), call.args.number(1), call.args.number(2), call.args.number(3)));
    });
    add_hide_action(table, "hide_pal_menu", "hide pal menu", menu_surface_label);
    add_action(table, "open_help_window", "open help window", show_help_window);
    add_hide_action(table, "hide_help_window", "hide help window", help_surface_label);
    add_action(table, "open_about_window", "open about window", show_about_window);
    add_hide_action(table, "hide_about_window", "hide about window", about_surface_label);
    add_action(table, "show_play_game_menu", "show play menu", show_play_game_menu_now);
    add_hide_action(table, "hide_play_game_menu", "hide play menu", play_menu_surface_label);
    add_action(table, "open_notifications_window", "open notifications window", show_notifications_window);
    add_hide_action(table, "hide_notifications_window", "hide notifications window", notifications_surface_label);
    add_window_action(table, "show_murro_chat_surface", "show murro chat", rectangle_args(), [](CommandCall& call) {
        return null_or_error(
            show_murro_chat_surface_now(call.app, call.args.number(0), call.args.number(1), call.args.number(2), call.args.number(3)));
    });
    add_hide_action(table, "hide_murro_chat_surface", "hide murro chat", murro_chat_surface_label);
    add_action(table, "open_ai_chat_settings", "open AI Chat settings", open_ai_chat_settings_now);
    // The pet's page says a window is about to be asked for: its chat list
    // shown, the play menu's hold begun.
    add_action(table, "prepare_surface_window", "prepare surface window", [](AppHandle& app) -> Result<void> {
        // Only a head start: with no backend registered there is nothing to prepare, and the
        // command still succeeds.
        if (auto backend = surface_backend(app))
            backend->prepare_window(app);
        return {};
    });

    // The points go through read_points_arg and arrive as a typed vector, while the duration may
    // be left out. The limit is raised to 1024 * 1024 = 1048576 bytes, since the list of points
    // can grow long.
    add_window_action(table, "show_screen_osd", show_screen_osd_action,
        { { .key = "points", .type = ArgType::Record, .reader = read_points_arg, .shape = screen_osd_points_shape() }, { "durationMs", ArgType::OptionalCount } }, [](CommandCall& call) {
            return null_or_error(show_screen_osd(call.app, call.args.record<std::vector<ScreenOsdPointArg>>(0), call.args.optional_count(1)));
        },
        1024 * 1024);
    add_action(table, "hide_screen_osd", hide_screen_osd_action, hide_screen_osd);
    // Computed from the two numbers alone, with no app or window involved, so it can be answered
    // in the call itself.
    table.add({ .name = "screen_tutor_target_point",
        .mode = CommandMode::Sync,
        .args = { { "x", ArgType::Number }, { "y", ArgType::Number } },
        .handler = [](CommandCall& call) -> CommandResult { return to_json(screen_tutor_target_point(call.args.number(0), call.args.number(1))); },
        .result = screen_tutor_target_point_shape() });
}

std::shared_ptr<desktop::SurfaceWindowHooks> make_surface_window_hooks() { return std::make_shared<SurfaceWindowHooksImpl>(); }

}
