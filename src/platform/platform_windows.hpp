#pragma once

// The desktop's window list from EWMH: the client windows in stacking order
// (front-most first), each described by its properties, and the process of
// the active window. Read with the shared EWMH reader on GDK's connection
// to the display: main thread only.

#include "desktop/platform_window_selection.hpp"

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>

namespace mirevan::platform_windows {

// The process that owns a client window: _NET_WM_PID, else what the X-Resource
// extension knows of the window's client (for windows that set no pid).
std::optional<std::int64_t> window_pid(Display* display, Window window);

// What EWMH says about one client window; fields the window does not have
// (or lost by vanishing) stay empty.
desktop::EwmhWindow read_ewmh_window(Display* display, Window window);

// The window list of the default GDK display, or none when there is no
// EWMH window manager (no client list). Windows of processes other than the
// active window's are listed with their process only.
std::optional<desktop::WindowList> read_window_list();

}
