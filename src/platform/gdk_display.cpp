#include "platform/gdk_display.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace mirevan::platform {

namespace {

// GDK gives monitor rectangles in its logical pixels; physical pixels are
// those times the monitor's scale.
PhysicalRect physical(GdkRectangle const& rect, int scale)
{
    return { std::int64_t(rect.x) * scale, std::int64_t(rect.y) * scale, std::int64_t(std::max(rect.width, 0)) * scale,
        std::int64_t(std::max(rect.height, 0)) * scale };
}

// GDK reads a monitor's work area from the root window's properties at
// every call: two atoms looked up and two properties read, four round trips
// to the X server. The lure game asks for the pointer (and with it the
// monitors) about fourteen times a second, so each answer kept the main
// thread and the server waiting on each other four times for the same
// rectangles. They are kept until a property of the root window changes
// (the work area, the current desktop, the window manager's per-desktop
// areas) or the monitors change.
struct WorkAreas {
    GdkDisplay* display { nullptr };
    bool known { false };
    // By monitor, in GDK's order: the geometry it was read for and the area.
    std::vector<std::optional<std::pair<GdkRectangle, GdkRectangle>>> areas;

    static GdkFilterReturn root_changed_cb(GdkXEvent* native, GdkEvent*, gpointer data)
    {
        if (static_cast<XEvent*>(native)->type == PropertyNotify)
            static_cast<WorkAreas*>(data)->known = false;
        return GDK_FILTER_CONTINUE;
    }

    static void monitors_changed_cb(GdkScreen*, gpointer data) { static_cast<WorkAreas*>(data)->known = false; }

    // Watches the display's root window and monitors once; false off X11,
    // where nothing tells of a change and every read goes to GDK.
    bool watch(GdkDisplay* watched)
    {
        if (display)
            return display == watched;
        if (!GDK_IS_X11_DISPLAY(watched))
            return false;
        auto* screen = gdk_display_get_default_screen(watched);
        auto* root = gdk_screen_get_root_window(screen);
        display = watched;
        gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
        gdk_window_add_filter(root, root_changed_cb, this);
        g_signal_connect(screen, "monitors-changed", G_CALLBACK(monitors_changed_cb), this);
        return true;
    }

    GdkRectangle of(GdkDisplay* from, int index, GdkMonitor* monitor, GdkRectangle const& geometry)
    {
        GdkRectangle work_area {};
        if (!watch(from)) {
            gdk_monitor_get_workarea(monitor, &work_area);
            return work_area;
        }
        auto const count = std::size_t(gdk_display_get_n_monitors(from));
        auto const at = std::size_t(index);
        if (!known || areas.size() != count) {
            areas.assign(count, {});
            known = true;
        } else if (areas[at] && gdk_rectangle_equal(&areas[at]->first, &geometry)) {
            return areas[at]->second;
        }
        gdk_monitor_get_workarea(monitor, &work_area);
        areas[at] = { geometry, work_area };
        return work_area;
    }
};

WorkAreas& work_areas()
{
    // Lives as long as the display it watches: the program's.
    static auto* kept = new WorkAreas;
    return *kept;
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
        gdk_monitor_get_geometry(monitor, &geometry);
        auto const work_area = work_areas().of(display, i, monitor, geometry);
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
