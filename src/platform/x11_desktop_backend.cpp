#include "platform/x11_desktop_backend.hpp"

#include "platform/gdk_monitors.hpp"
#include "platform/platform_windows.hpp"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

namespace mirevan::platform {

namespace {

class X11DesktopBackend final : public desktop::DesktopBackend {
public:
    std::optional<PhysicalPoint> cursor_position() override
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
        return PhysicalPoint { static_cast<double>(root_x), static_cast<double>(root_y) };
    }

    std::vector<Monitor> monitors() override { return read_gdk_monitors().value_or(std::vector<Monitor> {}); }

    std::optional<desktop::WindowList> window_list() override { return platform_windows::read_window_list(); }
};

}

std::shared_ptr<desktop::DesktopBackend> make_x11_desktop_backend() { return std::make_shared<X11DesktopBackend>(); }

}
