/*
 * Turns the monitors and the pointer, given in physical pixels, into the logical answers the page
 * reads as JSON. Both queries pick a monitor first and then apply that monitor's scale, and a
 * default-built answer, with `available` false, stands for nothing known.
 */
#include "desktop/desktop_geometry.hpp"

#include <cmath>

namespace mirevan::desktop {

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

ipc::ShapeRef cursor_position_shape()
{
    using namespace ipc::shape;
    static ipc::ShapeRef const shape = named("CursorPosition", object({ required("available", boolean()), required("x", number()), required("y", number()) }));
    return shape;
}

Json to_json(CursorPosition const& position)
{
    Json json = Json::object();
    json["available"] = position.available;
    json["x"] = position.x;
    json["y"] = position.y;
    return json;
}

DisplayBounds display_bounds_for(std::vector<Monitor> const& monitors, std::optional<PhysicalPoint> cursor)
{
    Monitor const* monitor = cursor ? monitor_at_or_primary(monitors, *cursor) : primary_monitor(monitors);
    if (!monitor)
        return {};
    auto area = monitor->logical_work_area();
    // A monitor with an empty work area still gives its numbers, but marked as not available.
    return { !monitor->work_area.empty(), area.x, area.y, area.width, area.height };
}

CursorPosition cursor_position_for(std::vector<Monitor> const& monitors, std::optional<PhysicalPoint> cursor)
{
    // A coordinate that is not finite counts as an unknown pointer, so no NaN or infinity reaches
    // the answer.
    if (!cursor || !std::isfinite(cursor->x) || !std::isfinite(cursor->y))
        return {};
    Monitor const* monitor = monitor_at_or_primary(monitors, *cursor);
    double scale = monitor ? usable_scale(monitor->scale_factor) : 1;
    // At a usable scale of 2, a pointer at 300, 100 becomes 150, 50.
    return { true, cursor->x / scale, cursor->y / scale };
}

}
