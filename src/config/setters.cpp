#include "config/setters.hpp"

#include "config/config_file.hpp"
#include "config/limits.hpp"

#include <cmath>

namespace mirevan::config {

namespace {

struct Bounded {
    double low;
    double high;
    double value;
};

// The shared rule of the three settings that carry their own bounds: the
// bounds are recomputed first, then the value is clamped into them; a
// non-finite value keeps the current one.
Bounded bounded(double current_low, double current_high, double current, double requested, BoundsLimit limit)
{
    double low = std::isfinite(current_low) ? clamp_to(current_low, limit.floor, limit.ceiling) : limit.low_fallback;
    double high = std::isfinite(current_high) ? clamp_to(current_high, low, limit.ceiling) : limit.ceiling;
    double value = std::isfinite(requested) ? requested : current;
    return { low, high, clamp_to(value, low, high) };
}

}

void apply_language(AppConfig& config, std::string_view language) { config.preferences.language = normalize_language(language); }

void apply_appearance(AppConfig& config, std::string_view appearance) { config.preferences.appearance = normalize_appearance(appearance); }

void apply_liveliness(AppConfig& config, double liveliness) { config.behavior.liveliness = liveliness_limit.apply(liveliness); }

void apply_avatar_size(AppConfig& config, double size)
{
    auto& avatar = config.avatar;
    auto result = bounded(avatar.min_size, avatar.max_size, avatar.size, size, avatar_size_bounds);
    avatar.min_size = result.low;
    avatar.max_size = result.high;
    avatar.size = result.value;
}

void apply_bubble_style(AppConfig& config, double bubble_scale, double bubble_text_size)
{
    config.layout.bubble_scale = bubble_scale_limit.apply(bubble_scale);
    config.layout.bubble_text_size = bubble_text_size_limit.apply(bubble_text_size);
}

void apply_avatar_base_facing(AppConfig& config, std::string_view base_facing)
{
    config.avatar.base_facing = normalize_avatar_base_facing(base_facing);
}

void apply_teleport_animation(AppConfig& config, double teleport_ms)
{
    auto& animation = config.animation;
    auto result = bounded(animation.teleport_min_ms, animation.teleport_max_ms, animation.teleport_ms, teleport_ms, teleport_ms_bounds);
    animation.teleport_min_ms = result.low;
    animation.teleport_max_ms = result.high;
    animation.teleport_ms = result.value;
}

void apply_normal_animation_speed(AppConfig& config, double normal_speed)
{
    auto& animation = config.animation;
    auto result = bounded(animation.normal_min_speed, animation.normal_max_speed, animation.normal_speed, normal_speed, normal_speed_bounds);
    animation.normal_min_speed = result.low;
    animation.normal_max_speed = result.high;
    animation.normal_speed = result.value;
}

void apply_play_collectible_skin(AppConfig& config, std::string_view collectible_skin)
{
    config.play.collectible_skin = normalize_play_collectible_skin(collectible_skin);
}

std::string current_language(AppHandle& app)
{
    auto config = load_config(app);
    if (!config)
        return "en-US";
    return config->preferences.language;
}

}
