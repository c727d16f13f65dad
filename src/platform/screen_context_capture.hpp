#pragma once

// Screen images of other windows for the context capture, over an X
// connection of the capture's own (XCB, never GDK's), so that a capture runs
// on any thread and a slow grab never holds up the main loop. One connection
// is kept and reused; captures take turns on it.
//
// - The window list comes from EWMH: _NET_CLIENT_LIST_STACKING (front-most
//   first) with each client's properties, all requested at once.
// - A window's image is its composite pixmap while a compositing manager
//   runs (a covered window still shows whole), else what the root window
//   shows in its place. Images come through shared memory where the server
//   offers it.
// - 24-bit images carry no alpha: it is set opaque, so that the blank test
//   does not see every pixel as transparent.

#include "screen_capture/capture.hpp"

#include <memory>
#include <string>

namespace mirevan::platform {

// `display_name` as X names displays (empty: $DISPLAY); `scale_factor` is
// the number of device pixels per logical point.
std::shared_ptr<screen_context_capture::ScreenCaptureBackend> make_x11_capture_backend(std::string display_name, int scale_factor);

}
