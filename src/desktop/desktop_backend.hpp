#pragma once

// What the desktop commands need from the display server. Start-up builds
// the X11 one as the `desktop` service; without it (the headless command
// runner, tests) the commands give their "unavailable" answers.
// Every method is called on the main thread.

#include "desktop/desktop_geometry.hpp"
#include "desktop/platform_window_selection.hpp"

#include <optional>
#include <vector>

namespace mirevan::desktop {

class DesktopBackend {
public:
    virtual ~DesktopBackend() = default;

    // The pointer in physical pixels of the root window, or none when it
    // cannot be read.
    virtual std::optional<PhysicalPoint> cursor_position() = 0;
    // Every monitor, physical pixels; empty when they cannot be read.
    virtual std::vector<Monitor> monitors() = 0;
    // The on-screen windows of the desktop, front-most first, with the
    // process of the active window; none when the list cannot be had.
    virtual std::optional<WindowList> window_list() = 0;
};

}
