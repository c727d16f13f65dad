/*
 * Answers questions about the desktop by handing each one to the GDK or window-list reader that
 * knows it, and keeps no state between calls.
 */
#include "platform/x11_desktop_backend.hpp"

#include "platform/gdk_display.hpp"
#include "platform/platform_windows.hpp"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

namespace mirevan::platform {

namespace {

class X11DesktopBackend final : public desktop::DesktopBackend {
public:
    std::optional<PhysicalPoint> cursor_position() override { return read_gdk_pointer(); }

    // A reading that is absent becomes an empty list, so callers cannot tell it from a desktop
    // without monitors.
    std::vector<Monitor> monitors() override { return read_gdk_monitors().value_or(std::vector<Monitor> {}); }

    std::optional<desktop::WindowList> window_list() override { return platform_windows::read_window_list(); }
};

}

std::shared_ptr<desktop::DesktopBackend> make_x11_desktop_backend() { return std::make_shared<X11DesktopBackend>(); }

}
