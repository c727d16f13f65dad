/*
 * Turns what EWMH says about client windows into records, and picks from a front-to-back list of
 * records the one window the pet can stand on. window_record_from drops windows that are off
 * screen or part of the desktop, and fills in the layer and visible frame. select_platform_windows
 * then walks such records and stops at the first that passes its tests. Records stay in physical
 * pixels; the conversion to logical points happens during selection.
 */
#include "desktop/platform_window_selection.hpp"

#include "desktop/desktop_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mirevan::desktop {

namespace {

// Exclusive bound: a window at exactly 0.05 is skipped.
constexpr double minimum_visible_alpha = 0.05;
// _NET_WM_WINDOW_OPACITY of a fully opaque window.
constexpr double fully_opaque = 4294967295.0;

bool contains(std::vector<std::string> const& list, std::string_view name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Layers in the spirit of the window levels of other desktops: what counts
// is that only normal windows get 0.
constexpr std::int64_t desktop_layer = -1000;
constexpr std::int64_t below_layer = -1;
constexpr std::int64_t normal_layer = 0;
constexpr std::int64_t floating_layer = 3;
constexpr std::int64_t dock_layer = 20;
constexpr std::int64_t popup_layer = 101;

// No value means the type is unknown, which lets ewmh_window_layer try the next one in the
// window's list.
std::optional<std::int64_t> layer_of_type(std::string_view type)
{
    if (type == "_NET_WM_WINDOW_TYPE_NORMAL" || type == "_NET_WM_WINDOW_TYPE_DIALOG")
        return normal_layer;
    if (type == "_NET_WM_WINDOW_TYPE_DESKTOP")
        return desktop_layer;
    if (type == "_NET_WM_WINDOW_TYPE_DOCK")
        return dock_layer;
    if (type == "_NET_WM_WINDOW_TYPE_TOOLBAR" || type == "_NET_WM_WINDOW_TYPE_MENU"
        || type == "_NET_WM_WINDOW_TYPE_UTILITY" || type == "_NET_WM_WINDOW_TYPE_SPLASH")
        return floating_layer;
    if (type == "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU" || type == "_NET_WM_WINDOW_TYPE_POPUP_MENU"
        || type == "_NET_WM_WINDOW_TYPE_TOOLTIP" || type == "_NET_WM_WINDOW_TYPE_NOTIFICATION"
        || type == "_NET_WM_WINDOW_TYPE_COMBO" || type == "_NET_WM_WINDOW_TYPE_DND")
        return popup_layer;
    return std::nullopt;
}

}

Json to_json(PlatformWindow const& window)
{
    Json json = Json::object();
    json["id"] = window.id;
    json["x"] = window.x;
    json["y"] = window.y;
    json["width"] = window.width;
    json["height"] = window.height;
    return json;
}

std::vector<PlatformWindow> select_platform_windows(std::int64_t own_pid, WindowList const& list, MinimumPlatformSize minimum)
{
    // An unknown front process gives no platform, just as our own process does.
    if (!list.front_pid || *list.front_pid == own_pid)
        return {};
    // Bounds are in physical pixels and the minimum in logical points, so they are divided before
    // comparing. With a divisor of 2, a window 320 pixels wide becomes 160 points and just meets a
    // minimum of 160.
    double scale = usable_scale(list.scale_factor);
    for (auto const& record : list.windows) {
        if (!record.layer || *record.layer != normal_layer)
            continue;
        if (!record.owner_pid || *record.owner_pid != *list.front_pid)
            continue;
        // A window without an opacity value passes, as it is taken to be visible.
        if (record.alpha && *record.alpha <= minimum_visible_alpha)
            continue;
        if (!record.bounds)
            continue;
        double x = record.bounds->x / scale;
        double y = record.bounds->y / scale;
        double width = record.bounds->width / scale;
        double height = record.bounds->height / scale;
        // A NaN size would slip through the minimum test below, since comparisons with NaN are
        // false.
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height))
            continue;
        if (width < minimum.width || height < minimum.height)
            continue;
        // The id must fit the 32 bits of PlatformWindow::id. A record that fails is passed over
        // and the walk goes on to the window behind it.
        if (!record.number || *record.number < 0 || *record.number > std::numeric_limits<std::uint32_t>::max())
            continue;
        return { PlatformWindow { static_cast<std::uint32_t>(*record.number), x, y, width, height } };
    }
    return {};
}

std::int64_t ewmh_window_layer(std::vector<std::string> const& types, std::vector<std::string> const& states)
{
    // The first type we know wins, as the window lists them by preference; a
    // window without a known type is a normal one.
    std::int64_t layer = normal_layer;
    for (auto const& type : types) {
        if (auto known = layer_of_type(type)) {
            layer = *known;
            break;
        }
    }
    // A special type outranks the states: a dock that is also kept above stays on the dock layer.
    // The states only move normal windows, and above wins over below when both are set.
    if (layer != normal_layer)
        return layer;
    if (contains(states, "_NET_WM_STATE_ABOVE"))
        return floating_layer;
    if (contains(states, "_NET_WM_STATE_BELOW"))
        return below_layer;
    return normal_layer;
}

std::optional<WindowBounds> visible_frame(EwmhWindow const& window)
{
    if (!window.client)
        return std::nullopt;
    auto frame = *window.client;
    if (auto const& extents = window.frame_extents) {
        // The origin moves by the left and top edges, the size by both sides. A client at x 100,
        // 800 wide, with 4 on each side becomes x 96, 808 wide.
        frame.x -= static_cast<double>(extents->left);
        frame.y -= static_cast<double>(extents->top);
        frame.width += static_cast<double>(extents->left + extents->right);
        frame.height += static_cast<double>(extents->top + extents->bottom);
    }
    if (auto const& shadows = window.gtk_frame_extents) {
        // Shadows lie inside the client area, so the signs are reversed: x 100 and width 800 with
        // shadows of 26 on each side give x 126 and width 748.
        frame.x += static_cast<double>(shadows->left);
        frame.y += static_cast<double>(shadows->top);
        frame.width -= static_cast<double>(shadows->left + shadows->right);
        frame.height -= static_cast<double>(shadows->top + shadows->bottom);
    }
    // Shadows larger than the client would otherwise give a negative size.
    frame.width = std::max(frame.width, 0.0);
    frame.height = std::max(frame.height, 0.0);
    return frame;
}

std::optional<WindowRecord> window_record_from(EwmhWindow const& window, std::optional<std::uint32_t> current_desktop)
{
    if (!window.viewable || contains(window.states, "_NET_WM_STATE_HIDDEN"))
        return std::nullopt;
    // Dropped only when both desktops are known and differ; if either is unknown, the window stays
    // in.
    if (window.desktop && *window.desktop != every_desktop && current_desktop && *window.desktop != *current_desktop)
        return std::nullopt;
    auto layer = ewmh_window_layer(window.types, window.states);
    if (layer == desktop_layer || layer == dock_layer)
        return std::nullopt;

    WindowRecord record;
    // Capped so that a huge unsigned id can't turn negative in the cast; select_platform_windows
    // later refuses ids beyond 32 bits.
    record.number = static_cast<std::int64_t>(std::min<std::uint64_t>(window.id, std::numeric_limits<std::int64_t>::max()));
    record.layer = layer;
    record.owner_pid = window.pid;
    if (window.opacity)
        record.alpha = static_cast<double>(*window.opacity) / fully_opaque;
    record.bounds = visible_frame(window);
    return record;
}

}
