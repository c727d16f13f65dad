#pragma once

// The monitors and the pointer of the display in physical pixels, for the
// desktop queries, the placement of surface windows and the input listener
// alike.

#include "core/geometry.hpp"

#include <optional>
#include <vector>

// Xlib's connection type, without the macros of its header.
typedef struct _XDisplay Display;

namespace mirevan::platform {

// Every monitor in GDK's order, none when there is no display. When the X
// server designates no primary output, the first monitor is the primary one,
// as the desktop places new windows there.
// Main thread only.
std::optional<std::vector<Monitor>> read_gdk_monitors();

// The pointer on the default GDK display's root window, none when it is on
// another screen or cannot be read. Main thread only.
std::optional<PhysicalPoint> read_gdk_pointer();

// The same on any Xlib connection (one thread at a time); X errors are left
// to the connection's handler.
std::optional<PhysicalPoint> query_root_pointer(Display* display);

}
