/*
 * Computes top-left corners and rectangles for surfaces, in logical points, from the pointer, an
 * anchor rectangle and the monitor list. The calculations ending in _for, and the overloads that
 * take monitors, depend on their arguments alone; the AppHandle versions near the end fetch the
 * pointer and monitors from the backend and pass them on. A monitor is chosen first, then its
 * logical area limits the result. An absent monitor list is an ordinary input, and each
 * calculation has its own answer for it.
 */
#include "surface_windows/placement.hpp"

#include <algorithm>
#include <cmath>

namespace mirevan::surface_windows {

double clamp_position(double value)
{
    // This test has to come first, because std::clamp hands a NaN back unchanged.
    if (!std::isfinite(value))
        return 0;
    return std::clamp(value, -position_limit, position_limit);
}

double clamp_size(double value, double fallback)
{
    if (!std::isfinite(value))
        return fallback;
    return std::clamp(value, size_min, size_max);
}

LogicalPoint cursor_menu_position_for(std::optional<PhysicalPoint> cursor, Monitors const& monitors, double menu_height)
{
    if (!cursor)
        return fallback_position;
    Monitor const* monitor = monitors ? monitor_at_or_primary(*monitors, *cursor) : nullptr;
    // Without a monitor there is no scale to divide by, so the physical position is used as if it
    // were logical: a pointer at (300, 200) gives (312, 212), with no edge to hold it.
    if (!monitor)
        return { cursor->x + menu_pointer_distance, cursor->y + menu_pointer_distance };

    double scale = usable_scale(monitor->scale_factor);
    auto area = monitor->logical_work_area();
    double left_edge = area.x + work_area_margin;
    // On an area too narrow for the menu the right edge would fall left of the left one: 500
    // points from x 0 give 500 - 520 - 8 = -28. Raising it to the left edge, 8, keeps the limits
    // in order and starts the menu at the margin.
    double right_edge = std::max(area.x + area.width - menu_assumed_width - work_area_margin, left_edge);
    double top_edge = area.y + work_area_margin;
    double bottom_edge = std::max(area.y + area.height - menu_height - work_area_margin, top_edge);
    // A NaN height leaves a NaN edge; fmin/fmax then keep the other operand.
    double x = std::fmax(std::fmin(cursor->x / scale + menu_pointer_distance, right_edge), left_edge);
    // The menu slides back rather than flipping over the pointer. At scale 2, a pointer at
    // physical y 1800 asks for 912; on a work area from 0 to 1040 with a menu 300 high the limit
    // is 732, so y becomes 732.
    double y = std::fmax(std::fmin(cursor->y / scale + menu_pointer_distance, bottom_edge), top_edge);
    return { x, y };
}

LogicalPoint centered_window_position_for(std::optional<PhysicalPoint> cursor, Monitors const& monitors, double width, double height)
{
    if (!monitors)
        return fallback_position;
    Monitor const* monitor = cursor ? monitor_at_or_primary(*monitors, *cursor) : primary_monitor(*monitors);
    if (!monitor)
        return fallback_position;
    auto area = monitor->logical_work_area();
    // An 800-point window on a 1920-point area starts at 560. One of 2000 would start at -40, so
    // the margin takes over and it begins at 8, running past the right edge.
    double x = area.x + std::max((area.width - width) / 2, work_area_margin);
    double y = area.y + std::max((area.height - height) / 2, work_area_margin);
    return { x, y };
}

// The surface touches the anchor before the offsets are added. These are plain screen distances,
// not distances away from the anchor, so a gap above it needs a negative offset_y. Centred above
// an anchor at x 100 and 50 wide, a surface of 200 starts at 25.
LogicalPoint anchored_surface_position(SurfaceAnchor const& anchor, double width, double height, LogicalRect const& rect)
{
    LogicalPoint target;
    switch (anchor.placement) {
    case SurfaceAnchorPlacement::Left:
        target = { rect.x - width, rect.y };
        break;
    case SurfaceAnchorPlacement::Right:
        target = { rect.x + rect.width, rect.y };
        break;
    case SurfaceAnchorPlacement::AboveCentered:
        target = { rect.x + (rect.width - width) * 0.5, rect.y - height };
        break;
    case SurfaceAnchorPlacement::BelowCentered:
        target = { rect.x + (rect.width - width) * 0.5, rect.y + rect.height };
        break;
    }
    return { target.x + anchor.offset_x, target.y + anchor.offset_y };
}

namespace {

struct Edges {
    double left, top, right, bottom;
};

// The work area, 8 points in, of the monitor whose logical bounds hold the
// point, else of the primary monitor.
std::optional<Edges> work_edges_at(Monitors const& monitors, double x, double y)
{
    if (!monitors)
        return std::nullopt;
    Monitor const* chosen = nullptr;
    for (auto const& monitor : *monitors) {
        double scale = usable_scale(monitor.scale_factor);
        // contains takes physical pixels, so the logical point is converted with the scale of the
        // very monitor being tested. The first match in list order wins.
        if (monitor.contains(PhysicalPoint { x * scale, y * scale })) {
            chosen = &monitor;
            break;
        }
    }
    if (!chosen)
        chosen = primary_monitor(*monitors);
    if (!chosen)
        return std::nullopt;
    auto area = chosen->logical_work_area();
    // On an area under 16 points wide or high these edges cross; hold_within then answers the left
    // or top one.
    return Edges { area.x + work_area_margin, area.y + work_area_margin, area.x + area.width - work_area_margin,
        area.y + area.height - work_area_margin };
}

// `start` held so that [start, start + length] lies within [low, high]; at
// `low` when it cannot.
double hold_within(double start, double length, double low, double high) { return std::max(low, std::min(start, high - length)); }

}

LogicalPoint anchored_surface_position_for(SurfaceAnchor const& anchor, double width, double height, LogicalRect const& rect,
    Monitors const& monitors)
{
    auto target = anchored_surface_position(anchor, width, height, rect);
    // The anchor's centre picks the monitor, not the surface's target, so a surface that would
    // spill onto a neighbouring screen is brought back to the anchor's own.
    auto edges = work_edges_at(monitors, rect.x + rect.width / 2, rect.y + rect.height / 2);
    if (!edges || !std::isfinite(target.x) || !std::isfinite(target.y))
        return target;
    // The other side of the anchor, at the same distance from it, when the
    // surface does not fit on its own side and does on the other.
    auto fits_y = [&](double y) { return y >= edges->top && y + height <= edges->bottom; };
    auto fits_x = [&](double x) { return x >= edges->left && x + width <= edges->right; };
    switch (anchor.placement) {
    case SurfaceAnchorPlacement::AboveCentered:
    case SurfaceAnchorPlacement::BelowCentered: {
        bool above = anchor.placement == SurfaceAnchorPlacement::AboveCentered;
        // The offset changes sign to keep the gap. For an anchor at y 20 and 100 high, a surface
        // 300 high with offset -8 would start at -288; flipped below, it starts at 20 + 100 + 8 =
        // 128.
        double flipped = above ? rect.y + rect.height - anchor.offset_y : rect.y - height - anchor.offset_y;
        // Flipping needs both conditions. When neither side fits, the surface keeps its own side
        // and the shift at the end may push it over the anchor.
        if (!fits_y(target.y) && fits_y(flipped))
            target.y = flipped;
        break;
    }
    case SurfaceAnchorPlacement::Left:
    case SurfaceAnchorPlacement::Right: {
        bool left = anchor.placement == SurfaceAnchorPlacement::Left;
        double flipped = left ? rect.x + rect.width - anchor.offset_x : rect.x - width - anchor.offset_x;
        if (!fits_x(target.x) && fits_x(flipped))
            target.x = flipped;
        break;
    }
    }
    // Both axes are held, although a flip changes only one: a surface centred above an anchor near
    // the left screen edge still has to move right.
    return { hold_within(target.x, width, edges->left, edges->right), hold_within(target.y, height, edges->top, edges->bottom) };
}

LogicalPoint fit_in_work_area(Monitors const& monitors, LogicalRect const& rect)
{
    // The centre decides, so a rectangle lying across two monitors moves wholly onto the one that
    // holds its middle.
    auto edges = work_edges_at(monitors, rect.x + rect.width / 2, rect.y + rect.height / 2);
    if (!edges || !std::isfinite(rect.x) || !std::isfinite(rect.y))
        return { rect.x, rect.y };
    return { hold_within(rect.x, rect.width, edges->left, edges->right), hold_within(rect.y, rect.height, edges->top, edges->bottom) };
}

LogicalRect screen_osd_fullscreen_placement_for(Monitors const& monitors, double x, double y)
{
    struct Area {
        double left, top, right, bottom;
    };
    auto area_of = [](Monitor const& monitor) {
        auto bounds = monitor.logical_bounds();
        return Area { bounds.x, bounds.y, bounds.x + bounds.width, bounds.y + bounds.height };
    };

    std::optional<Area> chosen;
    if (monitors) {
        for (auto const& monitor : *monitors) {
            auto area = area_of(monitor);
            // The right and bottom edges are exclusive, so a point on a shared border, such as x
            // 1920 between two screens, belongs to the monitor that begins there.
            if (area.left <= x && x < area.right && area.top <= y && y < area.bottom) {
                chosen = area;
                break;
            }
        }
        if (!chosen) {
            if (auto const* primary = primary_monitor(*monitors))
                chosen = area_of(*primary);
        }
    }
    // An area without width or height, or with a NaN edge, fails these comparisons and falls
    // through to the fixed rectangle.
    if (chosen && chosen->left < chosen->right && chosen->top < chosen->bottom)
        return { chosen->left, chosen->top, chosen->right - chosen->left, chosen->bottom - chosen->top };
    // Half of 1280 × 800 is taken off to centre the rectangle: the point (1000, 700) gives a
    // corner at (360, 300).
    return { clamp_position(x - 640), clamp_position(y - 400), 1280, 800 };
}

LogicalPoint cursor_menu_position(AppHandle& app, double menu_height)
{
    auto backend = surface_backend(app);
    if (!backend)
        return fallback_position;
    auto cursor = backend->cursor_position(app);
    if (!cursor)
        return fallback_position;
    return cursor_menu_position_for(cursor, backend->monitors(app), menu_height);
}

LogicalPoint centered_window_position(AppHandle& app, double width, double height)
{
    auto backend = surface_backend(app);
    if (!backend)
        return fallback_position;
    // An unknown pointer is passed on rather than answered with the fallback, so the window can
    // still be centred on the primary monitor.
    auto cursor = backend->cursor_position(app);
    return centered_window_position_for(cursor, backend->monitors(app), width, height);
}

namespace {

Monitors surface_monitors(AppHandle& app)
{
    // Without a backend the list is absent, which leaves anchored and fitted surfaces where they
    // were asked to go.
    auto backend = surface_backend(app);
    return backend ? backend->monitors(app) : Monitors {};
}

}

LogicalPoint anchored_surface_position(AppHandle& app, SurfaceAnchor const& anchor, double width, double height, LogicalRect const& anchor_rect)
{
    return anchored_surface_position_for(anchor, width, height, anchor_rect, surface_monitors(app));
}

LogicalPoint fit_in_work_area(AppHandle& app, LogicalRect const& rect) { return fit_in_work_area(surface_monitors(app), rect); }

LogicalRect screen_osd_fullscreen_placement(AppHandle& app, double x, double y)
{
    auto backend = surface_backend(app);
    Monitors monitors;
    if (backend)
        monitors = backend->monitors(app);
    return screen_osd_fullscreen_placement_for(monitors, x, y);
}

}
