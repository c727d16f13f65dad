/*
 * Tells which monitor a desktop point falls on and turns monitor rectangles from physical pixels
 * into logical points. Lookups rest on one containment test, and both conversions share a helper
 * that divides position and size alike by a checked scale. No state is kept between calls.
 */
#include "core/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace mirevan {

bool PhysicalRect::contains(PhysicalPoint point) const
{
    // NaN compares false everywhere and so lies in no rectangle.
    auto left = static_cast<double>(x);
    auto top = static_cast<double>(y);
    // Right and bottom edges are excluded, so monitors side by side never both claim a point: with
    // x 0 and width 1920, 1920 belongs to the neighbour.
    return point.x >= left && point.y >= top && point.x < left + static_cast<double>(width) && point.y < top + static_cast<double>(height);
}

PhysicalRect PhysicalRect::intersected(PhysicalRect const& other) const
{
    auto left = std::max(x, other.x);
    auto top = std::max(y, other.y);
    auto right = std::min(x + width, other.x + other.width);
    auto bottom = std::min(y + height, other.y + other.height);
    // Rectangles that do not meet give a negative difference: x 0 width 100 against x 150 width 50
    // has left 150 and right 100, so -50 becomes 0.
    return { left, top, std::max<std::int64_t>(0, right - left), std::max<std::int64_t>(0, bottom - top) };
}

double usable_scale(double scale_factor)
{
    if (std::isfinite(scale_factor) && scale_factor > 0)
        return scale_factor;
    return 1;
}

namespace {

LogicalRect logical(PhysicalRect const& rect, double scale_factor)
{
    double scale = usable_scale(scale_factor);
    return { static_cast<double>(rect.x) / scale, static_cast<double>(rect.y) / scale, static_cast<double>(rect.width) / scale,
        static_cast<double>(rect.height) / scale };
}

}

LogicalRect Monitor::logical_bounds() const { return logical(bounds, scale_factor); }

LogicalRect Monitor::logical_work_area() const { return logical(work_area, scale_factor); }

Monitor const* monitor_containing(std::vector<Monitor> const& monitors, PhysicalPoint point)
{
    auto it = std::find_if(monitors.begin(), monitors.end(), [&](Monitor const& monitor) { return monitor.contains(point); });
    // Points into the caller's vector, so it lasts only until that vector changes.
    return it == monitors.end() ? nullptr : &*it;
}

Monitor const* primary_monitor(std::vector<Monitor> const& monitors)
{
    auto it = std::find_if(monitors.begin(), monitors.end(), [](Monitor const& monitor) { return monitor.primary; });
    return it == monitors.end() ? nullptr : &*it;
}

Monitor const* monitor_at_or_primary(std::vector<Monitor> const& monitors, PhysicalPoint point)
{
    if (auto const* monitor = monitor_containing(monitors, point))
        return monitor;
    return primary_monitor(monitors);
}

}
