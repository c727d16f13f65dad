#pragma once

// The auxiliary windows ("surfaces") with a page, beside the pet window,
// each described once. Every routine that names a surface takes its record
// from this table; the order is the order in which start-up creates them.
// The marker overlay ("screen-osd") has no page: the shell draws it
// (screen_osd.hpp).

#include "core/event_names.hpp"
#include "core/window_labels.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace mirevan::surface_windows {

// A window told whether the surface is visible, by name of an event whose
// payload is true after a show and false before a hide.
struct SurfaceOwner {
    std::string_view window;
    std::string_view visibility_event;
};

enum class SurfaceAnchorPlacement {
    Left,
    Right,
    AboveCentered,
    BelowCentered,
};

// A surface that follows another window: placed from that window's rectangle
// by `placement`, then shifted by the offset (logical points).
struct SurfaceAnchor {
    std::string_view window;
    double offset_x { 0 };
    double offset_y { 0 };
    SurfaceAnchorPlacement placement { SurfaceAnchorPlacement::AboveCentered };
};

struct SurfaceWindowSpec {
    std::string_view label;
    std::string_view title;
    // The embedded page the window's web view loads.
    std::string_view page;
    // Inner size at creation, and the size the anchor computation assumes.
    double width { 0 };
    double height { 0 };
    double min_width { 0 };
    double min_height { 0 };
    std::optional<SurfaceOwner> owner;
    std::optional<SurfaceAnchor> anchor;
    bool resizable { false };
    bool frameless { true };
    bool transparent { true };
    bool shadow { false };
    bool always_on_top { true };
    bool skip_taskbar { true };
    bool accept_first_mouse { true };
    // Hiding destroys the window instead, and a close request goes ahead.
    bool close_on_hide { false };
    // Once the window has stayed hidden for a while it is destroyed, which
    // hands its page's memory back, and its next show or event builds it
    // again. What a user would miss (a draft, the panel shown) the page
    // keeps in its storage; a page with work under way is asked first and
    // may keep its window until it is done.
    bool release_when_hidden { true };
};

inline constexpr std::string_view play_menu_visibility_event = events::play_game_menu_visibility;

inline constexpr std::array<SurfaceWindowSpec, 6> surface_window_specs { {
    { .label = menu_surface_label, .title = "Mirevan Menu", .page = "menu.html",
        .width = 520, .height = 420, .min_width = 420, .min_height = 320 },
    { .label = play_menu_surface_label, .title = "Mirevan Play", .page = "play-menu.html",
        .width = 520, .height = 430, .min_width = 380, .min_height = 280,
        .owner = SurfaceOwner { pet_window_label, play_menu_visibility_event }},
    { .label = murro_chat_surface_label, .title = "Mirevan Murro Chat", .page = "murro-chat.html",
        .width = 360, .height = 260, .min_width = 320, .min_height = 220,
        .anchor = SurfaceAnchor { pet_window_label, 0, -18, SurfaceAnchorPlacement::AboveCentered },
        .resizable = true },
    { .label = help_surface_label, .title = "Mirevan Help", .page = "help.html",
        .width = 460, .height = 480, .min_width = 360, .min_height = 320 },
    { .label = about_surface_label, .title = "Mirevan About", .page = "about.html",
        .width = 400, .height = 270, .min_width = 340, .min_height = 240},
    { .label = notifications_surface_label, .title = "Mirevan Notifications", .page = "notifications.html",
        .width = 480, .height = 520, .min_width = 380, .min_height = 360 },
} };

// The table entry with this label, or null.
SurfaceWindowSpec const* find_surface_window_spec(std::string_view label);

// The table entry of a label known to be in the table.
SurfaceWindowSpec const& surface_window_spec(std::string_view label);

}
