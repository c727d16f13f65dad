#include "platform/x11_desktop_backend.hpp"

#include "platform/platform_windows.hpp"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

namespace mirevan::platform {

namespace {

// GDK gives monitor rectangles in logical pixels; the desktop layer wants
// the device pixels of the X server, which are the logical ones times the
// monitor's scale.
desktop::PixelRect device_rect(GdkRectangle const& rect, int scale)
{
    auto width = rect.width > 0 ? static_cast<std::uint64_t>(rect.width) : 0;
    auto height = rect.height > 0 ? static_cast<std::uint64_t>(rect.height) : 0;
    return { static_cast<std::int64_t>(rect.x) * scale, static_cast<std::int64_t>(rect.y) * scale, width * scale, height * scale };
}

class X11DesktopBackend final : public desktop::DesktopBackend {
public:
    std::optional<desktop::PixelPoint> cursor_position() override
    {
        auto* gdk_display = gdk_display_get_default();
        if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display))
            return std::nullopt;
        auto* display = GDK_DISPLAY_XDISPLAY(gdk_display);
        Window root_return = None;
        Window child = None;
        int root_x = 0;
        int root_y = 0;
        int window_x = 0;
        int window_y = 0;
        unsigned int mask = 0;
        gdk_x11_display_error_trap_push(gdk_display);
        // False when the pointer is on another screen of the display.
        Bool same_screen = XQueryPointer(display, DefaultRootWindow(display), &root_return, &child, &root_x, &root_y, &window_x,
            &window_y, &mask);
        bool failed = gdk_x11_display_error_trap_pop(gdk_display) != 0;
        if (failed || !same_screen)
            return std::nullopt;
        return desktop::PixelPoint { static_cast<double>(root_x), static_cast<double>(root_y) };
    }

    std::vector<desktop::MonitorInfo> monitors() override
    {
        std::vector<desktop::MonitorInfo> list;
        auto* display = gdk_display_get_default();
        if (!display)
            return list;
        auto* primary = gdk_display_get_primary_monitor(display);
        int count = gdk_display_get_n_monitors(display);
        for (int i = 0; i < count; ++i) {
            auto* monitor = gdk_display_get_monitor(display, i);
            if (!monitor)
                continue;
            int scale = gdk_monitor_get_scale_factor(monitor);
            GdkRectangle geometry {};
            GdkRectangle work_area {};
            gdk_monitor_get_geometry(monitor, &geometry);
            gdk_monitor_get_workarea(monitor, &work_area);
            desktop::MonitorInfo info;
            info.geometry = device_rect(geometry, scale > 0 ? scale : 1);
            info.work_area = device_rect(work_area, scale > 0 ? scale : 1);
            info.scale_factor = scale;
            // Without a primary monitor the first one serves as such.
            info.primary = primary ? monitor == primary : i == 0;
            list.push_back(info);
        }
        return list;
    }

    std::optional<desktop::WindowList> window_list() override { return platform_windows::read_window_list(); }
};

}

std::shared_ptr<desktop::DesktopBackend> make_x11_desktop_backend() { return std::make_shared<X11DesktopBackend>(); }

}
