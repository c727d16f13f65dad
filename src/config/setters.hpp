#pragma once

// The changes of the one-setting commands, as pure functions on a loaded
// record: each makes its value safe (clamps, normalises) before storing it.

#include "config/app_config.hpp"
#include "core/app_handle.hpp"

#include <string>
#include <string_view>

namespace mirevan::config {

void apply_language(AppConfig& config, std::string_view language);
void apply_appearance(AppConfig& config, std::string_view appearance);
void apply_liveliness(AppConfig& config, double liveliness);
// Recomputes min_size and max_size from the loaded values, then clamps the
// size into them; a non-finite size keeps the current one.
void apply_avatar_size(AppConfig& config, double size);
void apply_bubble_style(AppConfig& config, double bubble_scale, double bubble_text_size);
void apply_avatar_base_facing(AppConfig& config, std::string_view base_facing);
void apply_teleport_animation(AppConfig& config, double teleport_ms);
void apply_normal_animation_speed(AppConfig& config, double normal_speed);
void apply_play_collectible_skin(AppConfig& config, std::string_view collectible_skin);

// The configured interface language, or "en-US" when the configuration
// cannot be loaded. The tray picks its labels with it.
std::string current_language(AppHandle& app);

}
