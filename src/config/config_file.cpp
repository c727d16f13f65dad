#include "config/config_file.hpp"

#include "core/text.hpp"
#include "core/files.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mirevan::config {

namespace {

constexpr double epsilon = std::numeric_limits<double>::epsilon();

bool nearly(double value, double expected) { return std::fabs(value - expected) < epsilon; }

// Raises to the lower bound, then lowers to the upper bound. NaN stays NaN.
double clamp(double value, double low, double high)
{
    if (value < low)
        value = low;
    if (value > high)
        value = high;
    return value;
}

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
        config.animation.teleport_ms = std::isfinite(old) ? clamp(old, 100, 3000) : 520;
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
    layout.bubble_scale = std::isfinite(layout.bubble_scale) ? clamp(layout.bubble_scale, 0.5, 1.6) : 0.7;
    layout.bubble_text_size = std::isfinite(layout.bubble_text_size) ? clamp(layout.bubble_text_size, 9, 28) : 12;

    avatar.min_size = std::isfinite(avatar.min_size) && avatar.min_size > 0 ? clamp(avatar.min_size, 0.01, 4) : 0.2;
    if (!std::isfinite(avatar.max_size) || avatar.max_size <= 1.2 || avatar.max_size > 4)
        avatar.max_size = 4;
    avatar.max_size = clamp(avatar.max_size, avatar.min_size, 4);
    if (!std::isfinite(avatar.size))
        avatar.size = 0.8;
    avatar.size = clamp(avatar.size, avatar.min_size, avatar.max_size);
}

Result<std::filesystem::path> config_path(AppHandle& app)
{
    auto const& directory = app.data_dir();
    if (directory.empty())
        return make_error("unable to find the application data directory");
    return directory / std::string(config_file_name);
}

Result<AppConfig> load_config(AppHandle& app)
{
    MIREVAN_TRY_ASSIGN(auto path, config_path(app));
    return load_config_file(path);
}

Result<AppConfig> load_config_file(std::filesystem::path const& path, EnvironmentLookup const& environment)
{
    std::error_code ec;
    // A broken link or a folder at the path is "no regular file": the
    // default write then fails with the system's text instead of replacing it.
    if (!std::filesystem::is_regular_file(path, ec)) {
        auto config = AppConfig::defaults(environment);
        MIREVAN_TRY(write_config(path, config));
        return config;
    }
    MIREVAN_TRY_ASSIGN(auto contents, read_file(path));
    if (!text::is_valid_utf8(contents))
        return make_error("stream did not contain valid UTF-8");
    auto parsed = parse_config_yaml(contents, AppConfig::defaults(environment));
    if (!parsed)
        return make_error(std::string(parse_failure_prefix) + parsed.error());
    auto config = std::move(parsed).value();
    migrate_config(config);
    normalize_config(config);
    return config;
}

Result<void> write_config(std::filesystem::path const& path, AppConfig const& config)
{
    auto folder = path.parent_path();
    if (!folder.empty())
        MIREVAN_TRY(ensure_directory(folder));
    std::string contents(config_header);
    contents += config_to_yaml(config);
    return write_file_atomically(path, contents);
}

Result<Json> store_and_announce(AppHandle& app, AppConfig const& config)
{
    MIREVAN_TRY_ASSIGN(auto path, config_path(app));
    MIREVAN_TRY(write_config(path, config));
    auto json = config_to_json(config);
    app.emit(config_changed_event, json);
    return json;
}

}
