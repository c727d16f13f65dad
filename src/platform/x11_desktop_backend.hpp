#pragma once

#include "desktop/desktop_backend.hpp"

#include <memory>

namespace mirevan::platform {

// The desktop as GDK and the X server report it: monitors and their work
// areas, the pointer, and the EWMH window list. Needs GTK initialised on an
// X11 display; every call on the main thread.
std::shared_ptr<desktop::DesktopBackend> make_x11_desktop_backend();

}
