#pragma once

// Which window the context capture takes: the capture facility's windows are
// filtered (our own windows, system bars, minimised or small ones are left
// out), ordered front to back by the on-screen stacking list, and the first
// one under one of five probe points around the pet wins; failing that, the
// first one that overlaps the pet at all. Pure: tests hand in lists.

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "desktop/platform_window_selection.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirevan::screen_context_capture {

// A screen area in logical desktop points.
using ScreenContextRect = LogicalRect;

Json to_json(ScreenContextRect const& rect);

// The pet's rectangle as the capture commands take it: positions that are
// not finite become 0 and are held within +-100000, sizes that are not
// finite become 1 and are held within 1..4096.
ScreenContextRect clamp_context_rect(double x, double y, double width, double height);

// A window's position and size in logical points, as the capture facility
// reports them.
struct WindowGeometry {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
};

// One window of the capture facility's list. A field is missing when the
// window does not say (or vanished while it was read).
struct CaptureWindow {
    std::uint32_t id { 0 };
    std::optional<std::int64_t> pid;
    std::optional<std::string> app_name;
    std::optional<std::string> title;
    std::optional<bool> minimized;
    std::optional<WindowGeometry> geometry;
};

// A window the capture may take, with its rectangle.
struct CaptureCandidate {
    CaptureWindow window;
    desktop::PlatformWindow rect;
};

// True for this application's windows: by process, or by a title or
// application name that names the product.
bool is_self_window(CaptureWindow const& window, std::uint32_t own_pid);

// True for the desktop's own bars and docks, by name.
bool is_system_surface(CaptureWindow const& window);

// The candidates, front-most first. `on_screen` is the desktop's stacking
// list, front-most first; when given, only normal-layer, visible windows in it
// are kept and they take its order; without it the facility's order stays.
std::vector<CaptureCandidate> candidate_windows(std::vector<CaptureWindow> windows,
    std::optional<std::vector<desktop::WindowRecord>> const& on_screen, std::uint32_t own_pid);

// The candidate under the pet, or null.
CaptureCandidate const* select_window(std::vector<CaptureCandidate> const& candidates, ScreenContextRect const& rect);

}
