/*
 * Reads the monitors afresh on each call, scales each one's geometry and work area by that
 * monitor's own factor, and then makes sure a non-empty list has a primary.
 */
#include "platform/gdk_monitors.hpp"

#include <gdk/gdk.h>

#include <algorithm>

namespace mirevan::platform {

namespace {

// GDK gives monitor rectangles in its logical pixels; physical pixels are
// those times the monitor's scale.
PhysicalRect physical(GdkRectangle const& rect, int scale)
{
    // Widening to 64 bits before multiplying avoids int overflow. Negative sizes become 0, but
    // positions keep their sign: at scale 2, x -1920 becomes -3840.
    return { std::int64_t(rect.x) * scale, std::int64_t(rect.y) * scale, std::int64_t(std::max(rect.width, 0)) * scale,
        std::int64_t(std::max(rect.height, 0)) * scale };
}

}

std::optional<std::vector<Monitor>> read_gdk_monitors()
{
    auto* display = gdk_display_get_default();
    if (!display)
        return std::nullopt;
    std::vector<Monitor> list;
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        auto* monitor = gdk_display_get_monitor(display, i);
        if (!monitor)
            continue;
        int scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
        GdkRectangle geometry {};
        GdkRectangle work_area {};
        gdk_monitor_get_geometry(monitor, &geometry);
        gdk_monitor_get_workarea(monitor, &work_area);
        list.push_back({ physical(geometry, scale), physical(work_area, scale), double(scale), gdk_monitor_is_primary(monitor) != FALSE });
    }
    // A display without monitors yields an empty list, not nullopt, so front() needs the emptiness
    // check.
    if (!primary_monitor(list) && !list.empty())
        list.front().primary = true;
    return list;
}

}
