#pragma once

// The labels of the application's windows, in one place: the pet window and
// the seven auxiliary windows, which exist once each.

#include <array>
#include <string_view>

namespace mirevan {

inline constexpr std::string_view pet_window_label = "main";

inline constexpr std::string_view menu_surface_label = "pal-menu";
inline constexpr std::string_view play_menu_surface_label = "play-menu";
inline constexpr std::string_view murro_chat_surface_label = "murro-chat";
inline constexpr std::string_view screen_osd_surface_label = "screen-osd";
inline constexpr std::string_view help_surface_label = "mirevan-help";
inline constexpr std::string_view about_surface_label = "mirevan-about";
inline constexpr std::string_view notifications_surface_label = "mirevan-notifications";

// The auxiliary windows, in the order of the surface table.
inline constexpr std::array<std::string_view, 7> surface_window_labels {
    menu_surface_label,
    play_menu_surface_label,
    murro_chat_surface_label,
    screen_osd_surface_label,
    help_surface_label,
    about_surface_label,
    notifications_surface_label,
};

}
