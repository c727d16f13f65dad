#include "platform/gdk_display.hpp"

#include <gdk/gdkx.h>

#include <algorithm>

namespace mirevan::platform {

namespace {

// GDK gives monitor rectangles in its logical pixels; physical pixels are
// those times the monitor's scale.
PhysicalRect physical(GdkRectangle const& rect, int scale)
{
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
    if (!primary_monitor(list) && !list.empty())
        list.front().primary = true;
    return list;
}

std::optional<PhysicalPoint> query_root_pointer(Display* display)
{
    Window root = None;
    Window child = None;
    int root_x = 0;
    int root_y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned int mask = 0;
    // False when the pointer is on another screen of the display.
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &window_x, &window_y, &mask))
        return std::nullopt;
    return PhysicalPoint { static_cast<double>(root_x), static_cast<double>(root_y) };
}

std::optional<PhysicalPoint> read_gdk_pointer()
{
    auto* gdk_display = gdk_display_get_default();
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display))
        return std::nullopt;
    gdk_x11_display_error_trap_push(gdk_display);
    auto pointer = query_root_pointer(GDK_DISPLAY_XDISPLAY(gdk_display));
    if (gdk_x11_display_error_trap_pop(gdk_display) != 0)
        return std::nullopt;
    return pointer;
}

}
