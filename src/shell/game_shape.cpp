/*
 * Both functions walk the whole pixel rows between a rounded-up top and a rounded-down bottom,
 * round each span inward and append to `out` without clearing it, so several pieces can gather in
 * one list. The rounded rectangle merges equal neighbouring rows through one open run; the
 * triangle appends row by row.
 */
#include "shell/game_shape.hpp"

#include <algorithm>
#include <cmath>

namespace mirevan::shell {

void add_rounded_bands(std::vector<cairo_rectangle_int_t>& out, double x, double y, double width, double height, double radius)
{
    double const r = std::max(0.0, std::min({ radius, width / 2, height / 2 }));
    int const top = int(std::ceil(y));
    int const bottom = int(std::floor(y + height));
    int start = -1, span_left = 0, span_right = 0;
    // Closes the open run at `end`, exclusive. A `start` of -1 means no run is open, so rows with
    // an empty span add no band.
    auto flush = [&](int end) {
        if (start >= 0 && span_right > span_left && end > start)
            out.push_back({ span_left, start, span_right - span_left, end - start });
        start = -1;
    };
    for (int row = top; row < bottom; ++row) {
        // The row's distance from the nearer straight part, at its outer edge.
        double const from_top = (y + r) - row;
        double const from_bottom = (row + 1) - (y + height - r);
        double const dy = std::max({ 0.0, from_top, from_bottom });
        // With x = y = 0, width and height 40 and radius 10, row 4 has dy 6, so the inset is 10 -
        // 8 = 2 and the span 2 to 38.
        double const inset = dy > 0 ? r - std::sqrt(std::max(0.0, r * r - dy * dy)) : 0;
        int const left = int(std::ceil(x + inset));
        int const right = int(std::floor(x + width - inset));
        if (start >= 0 && left == span_left && right == span_right)
            continue;
        flush(row);
        if (right > left) {
            start = row;
            span_left = left;
            span_right = right;
        }
    }
    flush(bottom);
}

void add_triangle_bands(std::vector<cairo_rectangle_int_t>& out, desktop::GameBubbleTriangle const& t)
{
    double const depth = t.tip_y - t.base_y;
    // This also keeps the division by `depth` below away from zero.
    if (std::abs(depth) < 1)
        return;
    int const top = int(std::ceil(std::min(t.base_y, t.tip_y)));
    int const bottom = int(std::floor(std::max(t.base_y, t.tip_y)));
    for (int row = top; row < bottom; ++row) {
        // The row's edge nearer the tip.
        double const edge = depth > 0 ? row + 1 : row;
        double const part = std::clamp((edge - t.base_y) / depth, 0.0, 1.0);
        int const left = int(std::ceil(t.left + (t.tip_x - t.left) * part + 1));
        int const right = int(std::floor(t.right + (t.tip_x - t.right) * part - 1));
        if (right > left)
            out.push_back({ left, row, right - left, 1 });
    }
}

}
