#pragma once

// The display's points, rectangles and monitors. The display server and the
// window system speak physical pixels; windows and pages speak logical
// points, which are physical pixels divided by the scale factor of the
// monitor they are measured on.

#include <cstdint>
#include <vector>

namespace mirevan {

// A point in physical pixels of the desktop.
struct PhysicalPoint {
    double x { 0 };
    double y { 0 };

    bool operator==(PhysicalPoint const&) const = default;
};

// A rectangle in physical pixels of the desktop. A width or height of 0 or
// less holds no point.
struct PhysicalRect {
    std::int64_t x { 0 };
    std::int64_t y { 0 };
    std::int64_t width { 0 };
    std::int64_t height { 0 };

    bool empty() const { return width <= 0 || height <= 0; }
    // Whether the point lies inside (left and top edges included); a point
    // that is not finite lies nowhere.
    bool contains(PhysicalPoint point) const;
    // The part shared with the other rectangle, of size 0 when none.
    PhysicalRect intersected(PhysicalRect const& other) const;

    bool operator==(PhysicalRect const&) const = default;
};

// A point in logical desktop points.
struct LogicalPoint {
    double x { 0 };
    double y { 0 };
};

// A rectangle in logical desktop points.
struct LogicalRect {
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };

    bool operator==(LogicalRect const&) const = default;
};

// The scale to divide by: the given one when finite and above 0, else 1.
double usable_scale(double scale_factor);

// One monitor, in physical pixels.
struct Monitor {
    PhysicalRect bounds;
    // The part of the monitor that windows may cover (without panels and docks).
    PhysicalRect work_area;
    double scale_factor { 1 };
    bool primary { false };

    bool contains(PhysicalPoint point) const { return bounds.contains(point); }
    LogicalRect logical_bounds() const;
    LogicalRect logical_work_area() const;
};

// The monitor whose bounds contain the point, else null.
Monitor const* monitor_containing(std::vector<Monitor> const& monitors, PhysicalPoint point);
// The primary monitor, else null.
Monitor const* primary_monitor(std::vector<Monitor> const& monitors);
// The monitor that contains the point, else the primary one, else null.
Monitor const* monitor_at_or_primary(std::vector<Monitor> const& monitors, PhysicalPoint point);

}
