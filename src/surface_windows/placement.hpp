#pragma once

// Where surfaces go, in logical desktop points: beside the pointer (the two
// menus), centred on the monitor under the pointer (the document windows),
// anchored to another window (the chat surface), or over a whole monitor
// (the marker overlay). Physical pixels become logical points when divided
// by the scale factor of the monitor they are measured on.

#include "core/app_handle.hpp"
#include "surface_windows/backend.hpp"
#include "surface_windows/specs.hpp"

#include <optional>
#include <vector>

namespace mirevan::surface_windows {

inline constexpr double position_limit = 100000;
inline constexpr double size_min = 1;
inline constexpr double size_max = 4096;
inline constexpr double menu_assumed_width = 520;
inline constexpr double menu_pointer_distance = 12;
inline constexpr double work_area_margin = 8;
inline constexpr LogicalPoint fallback_position { 96, 96 };

using Monitors = std::optional<std::vector<Monitor>>;

// A position clamped to ±100000; a value that is not finite becomes 0.
double clamp_position(double value);
// A size clamped to 1..4096; a value that is not finite becomes `fallback`.
double clamp_size(double value, double fallback);

// The top-left corner of a 520-point-wide menu of height `menu_height` at
// the pointer: 12 points right of and below it, held 8 points inside the
// work area of the monitor under it (else of the primary monitor).
LogicalPoint cursor_menu_position_for(std::optional<PhysicalPoint> cursor, Monitors const& monitors, double menu_height);

// The top-left corner of a window of that size centred on the work area of
// the monitor under the pointer (else the primary monitor), at least 8
// points inside its left and top edges.
LogicalPoint centered_window_position_for(std::optional<PhysicalPoint> cursor, Monitors const& monitors, double width, double height);

// Where an anchored surface of its table size (width, height) goes next to the
// anchor rectangle.
LogicalPoint anchored_surface_position(SurfaceAnchor const& anchor, double width, double height, LogicalRect const& anchor_rect);

// The same, kept inside the work area of the monitor under the anchor's
// centre (else the primary monitor), 8 points from its edges: a surface
// that does not fit on its side of the anchor goes to the other side
// (below a pet at the top of the screen instead of above it), and one that
// fits on neither is shifted in. Without monitors it is not moved.
LogicalPoint anchored_surface_position_for(SurfaceAnchor const& anchor, double width, double height, LogicalRect const& anchor_rect,
    Monitors const& monitors);

// A rectangle shifted into the work area of the monitor under its centre
// (else the primary monitor), 8 points from the edges where it fits; its
// top-left corner when it is larger than the area.
LogicalPoint fit_in_work_area(Monitors const& monitors, LogicalRect const& rect);

// The whole monitor (not its work area) whose logical rectangle holds the
// point, else the primary monitor; without either a 1280 × 800 rectangle
// around the point.
LogicalRect screen_osd_fullscreen_placement_for(Monitors const& monitors, double x, double y);

// The same answers, asking the registered backend for the pointer and the
// monitors. They never fail: without a backend they take their fallbacks.
LogicalPoint cursor_menu_position(AppHandle& app, double menu_height);
LogicalPoint centered_window_position(AppHandle& app, double width, double height);
LogicalRect screen_osd_fullscreen_placement(AppHandle& app, double x, double y);
LogicalPoint anchored_surface_position(AppHandle& app, SurfaceAnchor const& anchor, double width, double height, LogicalRect const& anchor_rect);
LogicalPoint fit_in_work_area(AppHandle& app, LogicalRect const& rect);

}
