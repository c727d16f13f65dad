/*
 * Applies single-setting changes to an AppConfig in memory and leaves saving to the caller.
 * Numbers pass through the ranges of limits.hpp and words through normalisers before they are
 * stored. Size, teleport duration and normal speed share one helper, because their bounds sit in
 * the record beside the value and are repaired in the same step.
 */
#include "config/setters.hpp"

#include "config/config_file.hpp"
#include "config/limits.hpp"

#include <cmath>

namespace mirevan::config {

namespace {

// The shared rule of the three settings that carry their own bounds: the
// bounds are recomputed first, then the value is clamped into them; a
// non-finite value keeps the current one.
void apply_bounded(double& low, double& high, double& value, double requested, BoundsLimit limit)
{
    // The low bound must be settled first, as the next line uses it as the floor of the high one.
    // With the avatar size limits, a stored low of 5 and high of 2 both become 4, so a requested 1
    // is stored as 4.
    low = std::isfinite(low) ? clamp_to(low, limit.floor, limit.ceiling) : limit.low_fallback;
    high = std::isfinite(high) ? clamp_to(high, low, limit.ceiling) : limit.ceiling;
    // A kept current value is clamped too, since the bounds may just have moved past it.
    value = clamp_to(std::isfinite(requested) ? requested : value, low, high);
}

}

void apply_language(AppConfig& config, std::string_view language) { config.preferences.language = normalize_language(language); }

void apply_appearance(AppConfig& config, std::string_view appearance) { config.preferences.appearance = normalize_appearance(appearance); }

// A non-finite request becomes the fallback 0.5 here; it does not keep the current value as the
// bounded settings do.
void apply_liveliness(AppConfig& config, double liveliness) { config.behavior.liveliness = liveliness_limit.apply(liveliness); }

void apply_avatar_size(AppConfig& config, double size)
{
    auto& avatar = config.avatar;
    apply_bounded(avatar.min_size, avatar.max_size, avatar.size, size, avatar_size_bounds);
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
    apply_bounded(animation.teleport_min_ms, animation.teleport_max_ms, animation.teleport_ms, teleport_ms, teleport_ms_bounds);
}

void apply_normal_animation_speed(AppConfig& config, double normal_speed)
{
    auto& animation = config.animation;
    apply_bounded(animation.normal_min_speed, animation.normal_max_speed, animation.normal_speed, normal_speed, normal_speed_bounds);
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
