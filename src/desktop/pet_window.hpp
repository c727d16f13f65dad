#pragma once

// Moving, focusing and showing the pet window "main", and the play game
// choice of the play menu.

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "core/window_labels.hpp"

#include <array>
#include <string_view>

namespace mirevan::desktop {

inline constexpr double pet_position_limit = 100000;
inline constexpr double pet_size_min = 1;
inline constexpr double pet_size_max = 4096;

// The mini-games the play menu can pick, exactly as written.
inline constexpr std::array<std::string_view, 6> play_game_ids {
    "raw",
    "coinRush",
    "rainning",
    "bossDodge",
    "mouseTease",
    "basketToss",
};

// Positions clamped to ±100000 (not finite: 0), sizes to 1..4096 (not finite: 1).
LogicalRect clean_pet_rect(double x, double y, double width, double height);

bool is_play_game_id(std::string_view id);

// Moves and resizes the window `label` in one step, then the auxiliary
// windows anchored to the pet.
Result<void> move_pet_window(AppHandle& app, std::string_view label, LogicalRect const& frame);
Result<void> focus_pet_window(AppHandle& app);
Result<void> release_pet_keyboard_focus(AppHandle& app);
Result<void> select_play_game(AppHandle& app, std::string_view game_id);

// Shows the pet when it is hidden (or missing) and hides it when it is
// shown; every auxiliary window is hidden either way. Main thread only.
void toggle_pal_visibility(AppHandle& app);

}
