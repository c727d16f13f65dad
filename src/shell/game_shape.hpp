#pragma once

// The play game window's shape without a compositing manager: the solid
// parts of its pieces as whole-pixel bands, each a point inside the drawn
// edge (an edge's smoothed pixels are partly transparent and would show
// dark).

#include "desktop/game_layer.hpp"

#include <cairo.h>

#include <vector>

namespace mirevan::shell {

// A rounded rectangle as whole-pixel bands that stay inside the curve and
// tile without gaps: one band per pixel row of the corners (rows with the
// same span merged), one for the straight middle.
void add_rounded_bands(std::vector<cairo_rectangle_int_t>& out, double x, double y, double width, double height, double radius);

// A triangle as whole-pixel bands inside its edges: each row takes the
// triangle's span at the row's narrower end, a point in from each side
// (its smoothed edge is partly transparent).
void add_triangle_bands(std::vector<cairo_rectangle_int_t>& out, desktop::GameBubbleTriangle const& t);

}
