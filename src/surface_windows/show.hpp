#pragma once

// Bringing a surface to the front as a focused floating panel: ensure the
// window, place it, configure it as a menu panel, show it, give it the
// keyboard, focus it. Each step's error ends the routine and is returned;
// the steps already done stay done. Main thread only.

#include "core/app_handle.hpp"
#include "core/result.hpp"

namespace mirevan::surface_windows {

inline constexpr double settings_menu_width = 520;
inline constexpr double settings_menu_height = 420;
inline constexpr double play_menu_height = 430;
inline constexpr double murro_chat_gap = 18;

// The settings menu at (x, y) with that size (clamped to 1..4096).
Result<void> show_menu_window(AppHandle& app, double x, double y, double width, double height);
// The play menu beside the pointer.
Result<void> show_play_game_menu_now(AppHandle& app);
// The guide, centred; its page starts over at the first step.
Result<void> show_help_window(AppHandle& app);
Result<void> show_about_window(AppHandle& app);
Result<void> show_notifications_window(AppHandle& app);
// The chat surface centred above the pet window's rectangle (x, y, width,
// height), anchored so that it follows the pet.
Result<void> show_murro_chat_surface_now(AppHandle& app, double x, double y, double width, double height);

// The settings menu at the pointer, asked to open its AI chat panel: once at
// once and once more when its page reports ready.
Result<void> open_ai_chat_settings_now(AppHandle& app);

}
