#pragma once

// The names of the events that cross the page/shell bridge, in one place:
// those the shell sends to pages and those pages send each other through it.
// The build writes this list for the pages, whose `listen` and `emit` take
// only these names, so a renamed event fails the pages' type check.

#include <array>
#include <string_view>

namespace mirevan::events {

// Sent by the shell.
inline constexpr std::string_view config_changed = "pal-config-changed";
inline constexpr std::string_view ai_chat_config_changed = "pal-ai-chat-config-changed";
inline constexpr std::string_view ai_chat_token = "ai-chat-token";
// {provider, status, statusMessage} while a question waits for a runtime
// this program launched, and when that wait ends.
inline constexpr std::string_view ai_runtime_status = "pal-ai-runtime-status";
inline constexpr std::string_view control_double = "pal-control-double";
inline constexpr std::string_view play_toggle = "pal-play-toggle";
inline constexpr std::string_view option_state = "pal-option-state";
inline constexpr std::string_view global_pointer = "pal-global-pointer";
inline constexpr std::string_view control_listener_status = "pal-control-listener-status";
inline constexpr std::string_view display_changed = "pal-display-changed";
inline constexpr std::string_view window_shape_drawn = "mirevan-window-shape-drawn";
inline constexpr std::string_view play_game_menu_visibility = "pal-play-game-menu-visibility";
inline constexpr std::string_view play_game_selected = "pal-play-game-selected";
inline constexpr std::string_view surface_error = "pal-surface-error";
inline constexpr std::string_view notifications_changed = "mirevan-notifications-changed";
inline constexpr std::string_view guide_reset = "pal-guide-reset";
inline constexpr std::string_view open_settings_panel = "pal-open-settings-panel";
inline constexpr std::string_view screen_osd_show = "mirevan-screen-osd-show";

// Sent by one page to others.
inline constexpr std::string_view chat_sessions_updated = "murro-chat-sessions-updated";
inline constexpr std::string_view chat_session_selected = "murro-chat-session-selected";
inline constexpr std::string_view screen_tutor_cue = "pal-screen-tutor-cue";
inline constexpr std::string_view play_game_menu_request = "pal-play-game-menu-request";

inline constexpr std::array all {
    config_changed,
    ai_chat_config_changed,
    ai_chat_token,
    ai_runtime_status,
    control_double,
    play_toggle,
    option_state,
    global_pointer,
    control_listener_status,
    display_changed,
    window_shape_drawn,
    play_game_menu_visibility,
    play_game_selected,
    surface_error,
    notifications_changed,
    guide_reset,
    open_settings_panel,
    screen_osd_show,
    chat_sessions_updated,
    chat_session_selected,
    screen_tutor_cue,
    play_game_menu_request,
};

}
