#include "config/config_file.hpp"

#include "config/limits.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sys/stat.h>

namespace mirevan::config {

namespace {

constexpr double epsilon = std::numeric_limits<double>::epsilon();

bool nearly(double value, double expected) { return std::fabs(value - expected) < epsilon; }

constexpr std::string_view lock_file_name = ".config.yaml.lock";

// Threads of this process take this before the file lock: the lock file may
// be impossible to create (a read-only folder) and the mutex still holds.
std::recursive_mutex& config_mutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// How many configuration locks this thread holds: only the outermost one
// takes the file lock, so a load inside an update does not wait on itself.
thread_local int config_lock_depth = 0;

}

ConfigLock::ConfigLock(std::filesystem::path const& config_file)
    : m_lock(config_mutex())
{
    if (config_lock_depth++ > 0)
        return;
    auto folder = config_file.parent_path();
    if (folder.empty())
        folder = ".";
    // Without a lock file (no folder yet, a read-only folder) only the
    // threads of this process are kept apart; a write there fails anyway.
    if (ensure_directory(folder)) {
        if (auto lock = FileLock::acquire(folder / std::string(lock_file_name)))
            m_file_lock.emplace(std::move(lock).value());
    }
}

ConfigLock::~ConfigLock()
{
    m_file_lock.reset();
    --config_lock_depth;
}

std::string normalize_language(std::string_view value)
{
    auto lowered = text::to_lower(text::trim(value));
    std::replace(lowered.begin(), lowered.end(), '_', '-');
    return lowered.starts_with("zh") ? "zh-CN" : "en-US";
}

std::string normalize_appearance(std::string_view value)
{
    return text::equals_ignoring_ascii_case(text::trim(value), "light") ? "light" : "dark";
}

std::string normalize_avatar_base_facing(std::string_view value)
{
    return text::equals_ignoring_ascii_case(value, "left") ? "left" : "right";
}

std::string normalize_play_collectible_skin(std::string_view value)
{
    if (text::equals_ignoring_ascii_case(value, "spark"))
        return "spark";
    if (text::equals_ignoring_ascii_case(value, "bell"))
        return "bell";
    return "coin";
}

void migrate_config(AppConfig& config)
{
    auto const version = config.version;
    if (version <= 1) {
        if (nearly(config.layout.avatar_menu_width, 220))
            config.layout.avatar_menu_width = 240;
        if (nearly(config.layout.avatar_menu_height, 252))
            config.layout.avatar_menu_height = 380;
    }
    if (version <= 2) {
        double old = config.motion.standby_teleport_ms;
        config.animation.teleport_ms = migrated_teleport_ms_limit.apply(old);
        if (nearly(config.layout.avatar_menu_height, 336))
            config.layout.avatar_menu_height = 380;
    }
    if (version <= 3) {
        config.animation.normal_speed = 1;
        config.animation.normal_min_speed = 0.1;
        config.animation.normal_max_speed = 3;
        config.animation.normal_speed_step = 0.05;
    }
    if (version <= 5) {
        config.behavior.free_rest_chatter_probability = 0.36;
        config.behavior.free_rest_chatter_min_gap_ms = 9000;
        config.behavior.free_rest_chatter_jitter_ms = 18000;
    }
    if (version <= 6)
        config.avatar.base_facing = "right";
    if (version <= 7)
        config.play.collectible_skin = "coin";
    if (version <= 9)
        config.onboarding.help_done = false;
    if (version <= 10) {
        if (nearly(config.avatar.size, 0.72))
            config.avatar.size = 0.8;
        if (nearly(config.avatar.min_size, 0.4))
            config.avatar.min_size = 0.2;
        config.layout.bubble_scale = 0.7;
        config.layout.bubble_text_size = 12;
        config.version = current_config_version;
    }
}

void normalize_config(AppConfig& config)
{
    auto& avatar = config.avatar;
    if (text::trim(avatar.active_id).empty() || avatar.active_id == "default")
        avatar.active_id = std::string(default_avatar_id);
    avatar.base_facing = normalize_avatar_base_facing(avatar.base_facing);
    config.play.collectible_skin = normalize_play_collectible_skin(config.play.collectible_skin);
    config.preferences.language = normalize_language(config.preferences.language);
    config.preferences.appearance = normalize_appearance(config.preferences.appearance);

    auto& layout = config.layout;
    layout.bubble_scale = bubble_scale_limit.apply(layout.bubble_scale);
    layout.bubble_text_size = bubble_text_size_limit.apply(layout.bubble_text_size);

    auto const bounds = avatar_size_bounds;
    avatar.min_size = std::isfinite(avatar.min_size) && avatar.min_size > 0 ? clamp_to(avatar.min_size, bounds.floor, bounds.ceiling) : bounds.low_fallback;
    if (!std::isfinite(avatar.max_size) || avatar.max_size <= smallest_avatar_max_size || avatar.max_size > bounds.ceiling)
        avatar.max_size = bounds.ceiling;
    avatar.max_size = clamp_to(avatar.max_size, avatar.min_size, bounds.ceiling);
    if (!std::isfinite(avatar.size))
        avatar.size = default_avatar_size;
    avatar.size = clamp_to(avatar.size, avatar.min_size, avatar.max_size);
}

Result<std::filesystem::path> config_path(AppHandle& app)
{
    auto const& directory = app.data_dir();
    if (directory.empty())
        return make_error("unable to find the application data directory");
    return directory / std::string(config_file_name);
}

namespace {

std::string too_large_text(std::uintmax_t size)
{
    return "config.yaml is too large (" + std::to_string(size) + " bytes; a configuration holds at most "
        + std::to_string(config_file_max_bytes / (1024 * 1024)) + " MiB): it was left as it is, move it away or make it smaller";
}

// The whole file content that write_config gives the record.
std::string config_file_text(AppConfig const& config)
{
    std::string contents(config_header);
    contents += config_to_yaml(config);
    return contents;
}

}

Result<LoadedConfig> read_config_file(std::filesystem::path const& path, EnvironmentLookup const& environment)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
        // Created under the lock, after a second look: another thread or
        // process may have written a change meanwhile.
        ConfigLock lock(path);
        if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
            auto config = AppConfig::defaults(environment);
            MIREVAN_TRY(write_config(path, config));
            return LoadedConfig { std::move(config), false };
        }
    }
    // A link to a missing file is reported, never replaced by a new file;
    // the read below refuses a FIFO or a folder.
    if (S_ISLNK(info.st_mode))
        MIREVAN_TRY(write_target(path));
    // An oversized file is refused before it is read; the limit on the read
    // also holds for a file that grows meanwhile.
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode) && static_cast<std::uintmax_t>(target.st_size) > config_file_max_bytes)
        return make_error(too_large_text(static_cast<std::uintmax_t>(target.st_size)));
    MIREVAN_TRY_ASSIGN(auto contents, read_text_file(path, config_file_max_bytes));
    auto parsed = parse_config_yaml(contents, AppConfig::defaults(environment));
    if (!parsed)
        return make_error(std::string(parse_failure_prefix) + parsed.error());
    auto config = std::move(parsed).value();
    migrate_config(config);
    normalize_config(config);
    bool const differs = config_file_text(config) != contents;
    return LoadedConfig { std::move(config), differs };
}

Result<AppConfig> load_config(AppHandle& app)
{
    MIREVAN_TRY_ASSIGN(auto path, config_path(app));
    return load_config_file(path);
}

Result<AppConfig> load_config_file(std::filesystem::path const& path, EnvironmentLookup const& environment)
{
    MIREVAN_TRY_ASSIGN(auto loaded, read_config_file(path, environment));
    return std::move(loaded.config);
}

Result<AppConfig> load_and_repair_config(AppHandle& app)
{
    MIREVAN_TRY_ASSIGN(auto path, config_path(app));
    ConfigLock lock(path);
    MIREVAN_TRY_ASSIGN(auto loaded, read_config_file(path));
    if (loaded.differs_from_file) {
        // Reading never depends on the write: a read-only folder or a full
        // disk still gives the stored configuration.
        if (auto written = write_config(path, loaded.config); !written)
            std::fprintf(stderr, "warning: config.yaml could not be updated: %s\n", written.error().c_str());
    }
    return std::move(loaded.config);
}

Result<void> write_config(std::filesystem::path const& path, AppConfig const& config)
{
    auto folder = path.parent_path();
    if (!folder.empty())
        MIREVAN_TRY(ensure_directory(folder));
    return write_file_atomically(path, config_file_text(config));
}

Result<Json> update_config(AppHandle& app, std::function<void(AppConfig&)> const& change)
{
    MIREVAN_TRY_ASSIGN(auto path, config_path(app));
    ConfigLock lock(path);
    MIREVAN_TRY_ASSIGN(auto config, load_config_file(path));
    change(config);
    MIREVAN_TRY(write_config(path, config));
    auto json = config_to_json(config);
    app.emit(config_changed_event, json);
    return json;
}

}
