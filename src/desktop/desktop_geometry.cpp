#include "desktop/desktop_geometry.hpp"

#include <cmath>

namespace mirevan::desktop {

bool PixelRect::contains(PixelPoint point) const
{
    if (!std::isfinite(point.x) || !std::isfinite(point.y))
        return false;
    auto left = static_cast<double>(x);
    auto top = static_cast<double>(y);
    return point.x >= left && point.y >= top && point.x < left + static_cast<double>(width)
        && point.y < top + static_cast<double>(height);
}

Json to_json(DisplayBounds const& bounds)
{
    Json json = Json::object();
    json["available"] = bounds.available;
    json["left"] = bounds.left;
    json["top"] = bounds.top;
    json["width"] = bounds.width;
    json["height"] = bounds.height;
    return json;
}

Json to_json(CursorPosition const& position)
{
    Json json = Json::object();
    json["available"] = position.available;
    json["x"] = position.x;
    json["y"] = position.y;
    return json;
}

double usable_scale(double scale_factor)
{
    if (std::isfinite(scale_factor) && scale_factor > 0)
        return scale_factor;
    return 1;
}

MonitorInfo const* monitor_containing(std::vector<MonitorInfo> const& monitors, PixelPoint point)
{
    for (auto const& monitor : monitors) {
        if (monitor.geometry.contains(point))
            return &monitor;
    }
    return nullptr;
}

MonitorInfo const* primary_monitor(std::vector<MonitorInfo> const& monitors)
{
    for (auto const& monitor : monitors) {
        if (monitor.primary)
            return &monitor;
    }
    return nullptr;
}

DisplayBounds display_bounds_for(std::vector<MonitorInfo> const& monitors, std::optional<PixelPoint> cursor)
{
    MonitorInfo const* monitor = cursor ? monitor_containing(monitors, *cursor) : nullptr;
    if (!monitor)
        monitor = primary_monitor(monitors);
    if (!monitor)
        return {};
    double scale = usable_scale(monitor->scale_factor);
    auto const& area = monitor->work_area;
    DisplayBounds bounds;
    bounds.available = area.width != 0 && area.height != 0;
    bounds.left = static_cast<double>(area.x) / scale;
    bounds.top = static_cast<double>(area.y) / scale;
    bounds.width = static_cast<double>(area.width) / scale;
    bounds.height = static_cast<double>(area.height) / scale;
    return bounds;
}

CursorPosition cursor_position_for(std::vector<MonitorInfo> const& monitors, std::optional<PixelPoint> cursor)
{
    if (!cursor || !std::isfinite(cursor->x) || !std::isfinite(cursor->y))
        return {};
    MonitorInfo const* monitor = monitor_containing(monitors, *cursor);
    if (!monitor)
        monitor = primary_monitor(monitors);
    double scale = monitor ? usable_scale(monitor->scale_factor) : 1;
    return { true, cursor->x / scale, cursor->y / scale };
}

}
