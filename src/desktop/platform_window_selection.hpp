#pragma once

// Picks the window the pet may stand on: the front-most suitable window of the
// front-most other application. The display server's window list is first
// turned into plain records (what EWMH says about each client window), then
// walked front to back with the skip rules below. Pure: tests hand in lists.

#include "core/json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirevan::desktop {

// Another application's window usable as a platform, in logical points.
struct PlatformWindow {
    std::uint32_t id { 0 };
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };

    bool operator==(PlatformWindow const&) const = default;
};

Json to_json(PlatformWindow const& window);

struct WindowBounds {
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };
};

// One entry of the window list. Every field may be missing, as it may be for
// a window that vanished or never set the property.
struct WindowRecord {
    std::optional<std::int64_t> number;
    // 0 for normal application windows; other values for desktop elements,
    // docks, floating panels, menus and the like.
    std::optional<std::int64_t> layer;
    std::optional<std::int64_t> owner_pid;
    // 0..1; missing when the window sets no opacity.
    std::optional<double> alpha;
    // The visible frame in physical pixels.
    std::optional<WindowBounds> bounds;
};

// The window list of the whole desktop, front-most window first.
struct WindowList {
    // The process of the active window; missing when no window is active or
    // its process is unknown.
    std::optional<std::int64_t> front_pid;
    std::vector<WindowRecord> windows;
    // Physical pixels per logical point.
    double scale_factor { 1 };
};

// The platform size minimum from the configuration, in logical points.
struct MinimumPlatformSize {
    double width { 160 };
    double height { 120 };
};

// No or one window: the first window of the front application that passes
// every rule. Our own process in front gives none.
std::vector<PlatformWindow> select_platform_windows(std::int64_t own_pid, WindowList const& list, MinimumPlatformSize minimum);

// --- From EWMH properties to records ------------------------------------------

// Left, right, top, bottom, as _NET_FRAME_EXTENTS and _GTK_FRAME_EXTENTS give them.
struct FrameExtents {
    std::int64_t left { 0 };
    std::int64_t right { 0 };
    std::int64_t top { 0 };
    std::int64_t bottom { 0 };
};

// What the display server says about one client window.
struct EwmhWindow {
    std::uint64_t id { 0 };
    // Mapped and all its ancestors mapped.
    bool viewable { false };
    // _NET_WM_DESKTOP; 0xFFFFFFFF means every desktop.
    std::optional<std::uint32_t> desktop;
    // Atom names of _NET_WM_WINDOW_TYPE in the window's order of preference.
    std::vector<std::string> types;
    // Atom names of _NET_WM_STATE.
    std::vector<std::string> states;
    std::optional<std::int64_t> pid;
    // _NET_WM_WINDOW_OPACITY: 0 transparent .. 0xFFFFFFFF opaque.
    std::optional<std::uint32_t> opacity;
    // The client area in root coordinates (physical pixels).
    std::optional<WindowBounds> client;
    // Decorations the window manager draws around the client.
    std::optional<FrameExtents> frame_extents;
    // Client-side shadows inside the client area.
    std::optional<FrameExtents> gtk_frame_extents;
};

inline constexpr std::uint32_t every_desktop = 0xFFFFFFFFu;

// The window types and states the records distinguish; other atoms are
// left out of the records, which treats them as unknown.
inline constexpr std::array ewmh_known_atom_names {
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_BELOW",
    "_NET_WM_STATE_HIDDEN",
};

// The layer of a window from its types and states: 0 for normal windows and
// dialogs, another value for everything else (desktop, dock, floating or
// kept-above windows, menus, tooltips, notifications).
std::int64_t ewmh_window_layer(std::vector<std::string> const& types, std::vector<std::string> const& states);

// The visible frame: the client area grown by the window manager's frame and
// shrunk by client-side shadows.
std::optional<WindowBounds> visible_frame(EwmhWindow const& window);

// The record of one window, or none when the window is not on screen (not
// viewable, minimised, on another desktop) or is a desktop element (the
// desktop or a dock).
std::optional<WindowRecord> window_record_from(EwmhWindow const& window, std::optional<std::uint32_t> current_desktop);

}
