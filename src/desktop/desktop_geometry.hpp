#pragma once

// The work area and cursor answers of the desktop queries, computed from the
// monitors and the cursor as the display server reports them (physical
// pixels) and turned into logical points.

#include "core/geometry.hpp"
#include "core/json.hpp"
#include "ipc/shape.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace mirevan::desktop {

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
// What to_json writes of a cursor position, for the pages' types.
ipc::ShapeRef cursor_position_shape();

// The work area of the monitor under the cursor (the primary monitor when the
// cursor is unknown or over no monitor), in logical points.
DisplayBounds display_bounds_for(std::vector<Monitor> const& monitors, std::optional<PhysicalPoint> cursor);

// The cursor in logical points, scaled by the monitor under it (else the
// primary monitor's scale, else 1).
CursorPosition cursor_position_for(std::vector<Monitor> const& monitors, std::optional<PhysicalPoint> cursor);

}
