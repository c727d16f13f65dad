#pragma once

// The work area and cursor answers of the desktop queries, computed from the
// monitors and the cursor as the display server reports them (physical
// pixels) and turned into logical points.

#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace mirevan::desktop {

struct PixelPoint {
    double x { 0 };
    double y { 0 };
};

struct PixelRect {
    std::int64_t x { 0 };
    std::int64_t y { 0 };
    std::uint64_t width { 0 };
    std::uint64_t height { 0 };

    bool contains(PixelPoint point) const;
};

// One monitor in physical pixels.
struct MonitorInfo {
    PixelRect geometry;
    // The part of the monitor not covered by panels and docks.
    PixelRect work_area;
    double scale_factor { 1 };
    bool primary { false };
};

struct DisplayBounds {
    bool available { false };
    double left { 0 };
    double top { 0 };
    double width { 0 };
    double height { 0 };
};

struct CursorPosition {
    bool available { false };
    double x { 0 };
    double y { 0 };
};

Json to_json(DisplayBounds const& bounds);
Json to_json(CursorPosition const& position);

// The scale factor to divide by: the monitor's when finite and positive, else 1.
double usable_scale(double scale_factor);

// The monitor that contains the point, else null.
MonitorInfo const* monitor_containing(std::vector<MonitorInfo> const& monitors, PixelPoint point);
// The primary monitor, else null.
MonitorInfo const* primary_monitor(std::vector<MonitorInfo> const& monitors);

// The work area of the monitor under the cursor (the primary monitor when the
// cursor is unknown or over no monitor), in logical points.
DisplayBounds display_bounds_for(std::vector<MonitorInfo> const& monitors, std::optional<PixelPoint> cursor);

// The cursor in logical points, scaled by the monitor under it (else the
// primary monitor's scale, else 1).
CursorPosition cursor_position_for(std::vector<MonitorInfo> const& monitors, std::optional<PixelPoint> cursor);

}
