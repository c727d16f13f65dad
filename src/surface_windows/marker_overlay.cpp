/*
 * Works out where a marker's parts lie, how they look at a given millisecond and which whole
 * pixels they cover, without drawing anything. layout_marker fixes the geometry around a rounded
 * anchor point; marker_ring_at and marker_pop_at derive scale and opacity from elapsed time alone.
 * Only LayerFade keeps state between calls: the two ends of its fade and the time it began.
 * marker_solid_region takes a finished layout and the ring's current look, collects rectangles
 * through the row helpers and clips them to the window. Those helpers share one rule: a pixel
 * belongs to a shape when its centre, at index + 0.5, does.
 */
#include "surface_windows/marker_overlay.hpp"

#include <algorithm>
#include <cmath>

namespace mirevan::surface_windows {

namespace {

// A CSS cubic Bézier timing curve through (0, 0), (x1, y1), (x2, y2), (1, 1):
// the curve's parameter for the time part is found by halving (the x of the
// curve grows with its parameter), then its y is the eased part.
double cubic_bezier(double x1, double y1, double x2, double y2, double part)
{
    // Parts outside 0..1 settle on the ends here, which LayerFade::opacity_at relies on, since it
    // passes its part on unclamped.
    if (part <= 0)
        return 0;
    if (part >= 1)
        return 1;
    // One coordinate of the curve. The end points are 0 and 1, so the first term of the cubic
    // vanishes and the last is plain t cubed.
    auto along = [](double a, double b, double t) { return 3 * (1 - t) * (1 - t) * t * a + 3 * (1 - t) * t * t * b + t * t * t; };
    double low = 0, high = 1;
    // Forty halvings narrow the parameter to about 1e-12, far finer than any visible step, at a
    // fixed cost.
    for (int i = 0; i < 40; ++i) {
        double const middle = (low + high) / 2;
        (along(x1, x2, middle) < part ? low : high) = middle;
    }
    return along(y1, y2, (low + high) / 2);
}

// The smallest whole rectangle that covers the given edges: 0.2 to 2.1 gives x 0 and width 3.
// Rounding the edges rather than the width keeps both partly covered pixels.
PixelRect outward(double left, double top, double right, double bottom)
{
    int const x = int(std::floor(left));
    int const y = int(std::floor(top));
    return { x, y, int(std::ceil(right)) - x, int(std::ceil(bottom)) - y };
}

// The whole points of one row whose centres lie in [left, right].
void add_span(std::vector<PixelRect>& out, int row, double left, double right)
{
    // Both ends are inclusive: left 1.5 and right 3.5 give first 1 and end 4, so pixels 1, 2 and
    // 3. A span that holds no centre adds nothing.
    int const first = int(std::ceil(left - 0.5));
    int const end = int(std::floor(right - 0.5)) + 1;
    if (end > first)
        out.push_back({ first, row, end - first, 1 });
}

// Unlike add_span, a centre exactly on the right or bottom edge is left out. The crosshair needs
// this: with the anchor at 100 its line runs from 99.5 to 100.5 and covers column 99 alone, where
// inclusive ends would make it two pixels wide.
void add_rect_rows(std::vector<PixelRect>& out, LogicalRect const& rect)
{
    int const first = int(std::ceil(rect.x - 0.5));
    int const end = int(std::ceil(rect.x + rect.width - 0.5));
    int const top = int(std::ceil(rect.y - 0.5));
    int const bottom = int(std::ceil(rect.y + rect.height - 0.5));
    if (end > first && bottom > top)
        out.push_back({ first, top, end - first, bottom - top });
}

}

double ease_out(double part) { return cubic_bezier(0, 0, 0.58, 1, part); }

double ease_in_out(double part) { return cubic_bezier(0.4, 0, 0.2, 1, part); }

MarkerLook marker_ring_at(double ms)
{
    // Negative times count as 0, and at exactly 1450 ms the remainder is 0 again, so the ring
    // jumps back to its small, opaque start.
    double const into = std::fmod(std::max(0.0, ms), marker_ring_loop_ms) / marker_ring_loop_ms;
    double const eased = ease_out(into);
    return { 0.66 + (marker_ring_largest_scale - 0.66) * eased, 0.85 * (1 - eased) };
}

MarkerLook marker_pop_at(double ms)
{
    // The clamp holds the disc at its start before time 0 and at scale 1 and opacity 1 once the
    // pop is over.
    double const eased = ease_out(std::clamp(ms / marker_pop_ms, 0.0, 1.0));
    return { 0.82 + 0.18 * eased, eased };
}

double LayerFade::opacity_at(double ms) const
{
    double const part = (ms - m_start) / marker_fade_ms;
    return m_from + (m_to - m_from) * ease_in_out(part);
}

bool LayerFade::settled_at(double ms) const { return ms - m_start >= marker_fade_ms; }

void LayerFade::start(double ms, double to)
{
    // The current opacity must be read before the other two fields change, as it depends on both.
    // A fade turned round at opacity 0.6 then starts from 0.6 without a jump, and still takes the
    // full 150 ms.
    m_from = opacity_at(ms);
    m_to = to;
    m_start = ms;
}

void LayerFade::set(double value)
{
    // With both ends equal, opacity_at gives this value at any time, whatever the start is.
    m_from = m_to = value;
    m_start = 0;
}

MarkerLayout layout_marker(ScreenOsdPoint const& point, double origin_x, double origin_y, double label_text_width,
    double label_text_height, PixelRect const& window)
{
    MarkerLayout marker;
    marker.n = point.n;
    marker.label = point.label;
    // On a whole point: the disc and the crosshair then fall on whole pixels.
    double const x = std::round(point.x - origin_x);
    double const y = std::round(point.y - origin_y);
    marker.anchor_x = x;
    marker.anchor_y = y;
    double const half = marker_square / 2;
    marker.square = { x - half, y - half, marker_square, marker_square };
    // For an anchor at (100, 100) the badge starts at (124, 52) and its right edge is 148, 16
    // beyond the square's edge at 132.
    marker.badge = { x + half + marker_badge_overhang - marker_badge_diameter, y - half - marker_badge_overhang, marker_badge_diameter,
        marker_badge_diameter };
    // The pill: the text, its padding and a 1-point border, at most 200 wide.
    double const width = std::min(marker_label_max_width, std::max(0.0, label_text_width) + 2 * (marker_label_padding_x + 1));
    // Negative measurements count as 0, so the pill is at least 22 wide and 10 high. Only the
    // width has an upper limit, reached at a text width of 178.
    double const height = std::max(0.0, label_text_height) + 2 * (marker_label_padding_y + 1);
    marker.label_box = { x - width / 2, y + marker_label_top, width, height };

    // The ring at its largest and the disc's glow; one point more for the
    // smoothed edges.
    double const reach = std::max(marker_ring_diameter / 2 * marker_ring_largest_scale, half + marker_disc_glow_reach) + 1;
    // The glow decides the reach: 32 + 28 = 60 against about 59 for the ring, so with the extra
    // point this is a square of 122 around the anchor.
    auto const animated = outward(x - reach, y - reach, x + reach, y + reach);
    // The badge's white ring and shadow (0 2 8), the pill's shadow (0 12 28).
    auto const& badge = marker.badge;
    // Ten points hold the 2-point ring and the 8-point blur; the 2 more below are the shadow's
    // downward offset.
    auto const badge_reach = outward(badge.x - 10, badge.y - 10, badge.x + badge.width + 10, badge.y + badge.height + 12);
    auto const& box = marker.label_box;
    double const shadow = marker_label_shadow_reach + 1;
    auto const label_reach = outward(box.x - shadow, box.y - shadow + marker_label_shadow_offset, box.x + box.width + shadow,
        box.y + box.height + shadow + marker_label_shadow_offset);
    marker.animated = animated.intersected(window);
    marker.extent = animated.united(badge_reach).united(label_reach).intersected(window);
    return marker;
}

// Each row is cut at its centre line, and Pythagoras gives half the chord of either circle there.
// With cy 100 and outer radius 5, row 96 lies 3.5 away, so the half chord is about 3.57 and, for
// cx 100, pixels 96 to 103 are added.
void add_ring_rows(std::vector<PixelRect>& out, double cx, double cy, double inner, double outer)
{
    if (outer <= 0)
        return;
    int const top = int(std::floor(cy - outer));
    int const bottom = int(std::ceil(cy + outer));
    for (int row = top; row <= bottom; ++row) {
        double const dy = std::abs(row + 0.5 - cy);
        // The row range is rounded outwards, so its first and last rows can miss the circle;
        // skipping them also keeps the square root's argument from going negative.
        if (dy > outer)
            continue;
        double const outer_x = std::sqrt(outer * outer - dy * dy);
        // A row that crosses the hole gives a left and a right piece. With inner radius 0 this is
        // never true, which makes the shape a full disc.
        if (dy < inner) {
            double const inner_x = std::sqrt(inner * inner - dy * dy);
            add_span(out, row, cx - outer_x, cx - inner_x);
            add_span(out, row, cx + inner_x, cx + outer_x);
        } else {
            add_span(out, row, cx - outer_x, cx + outer_x);
        }
    }
}

void add_rounded_rows(std::vector<PixelRect>& out, LogicalRect const& rect, double radius)
{
    // Corners may take at most half of either side, so opposite corners cannot overlap.
    double const r = std::max(0.0, std::min({ radius, rect.width / 2, rect.height / 2 }));
    int const top = int(std::ceil(rect.y - 0.5));
    int const bottom = int(std::ceil(rect.y + rect.height - 0.5));
    for (int row = top; row < bottom; ++row) {
        double const centre = row + 0.5;
        // How far into a corner's height the row lies.
        double const into = std::max({ 0.0, rect.y + r - centre, centre - (rect.y + rect.height - r) });
        // With radius 8, the first row of a box at y 0 lies 7.5 into the corner and is inset by 8
        // - sqrt(64 - 56.25), about 5.2 points at each end.
        double const inset = into > 0 ? r - std::sqrt(std::max(0.0, r * r - into * into)) : 0;
        add_span(out, row, rect.x + inset, rect.x + rect.width - inset);
    }
}

// The parts are added independently, so the returned rectangles can overlap, as the crosshair and
// the centre dot do, and they are not merged.
std::vector<PixelRect> marker_solid_region(MarkerLayout const& marker, MarkerLook const& ring, PixelRect const& window)
{
    std::vector<PixelRect> rows;
    double const x = marker.anchor_x;
    double const y = marker.anchor_y;
    double const half = marker_square / 2;
    // The ring's 1-point line, while it would show at least half.
    if (ring.opacity >= 0.5) {
        // The scale moves the middle of the line but leaves its width at 1 point: from 49 to 50 at
        // scale 1, from about 32.2 to 33.2 at scale 0.66.
        double const middle = (marker_ring_diameter / 2 - 0.5) * ring.scale;
        add_ring_rows(rows, x, y, middle - 0.5, middle + 0.5);
    }
    add_ring_rows(rows, x, y, half - marker_disc_border, half);
    add_rect_rows(rows, { x - 0.5, y - half, 1, marker_square });
    add_rect_rows(rows, { x - half, y - 0.5, marker_square, 1 });
    add_ring_rows(rows, x, y, 0, marker_dot_diameter / 2);
    auto const& badge = marker.badge;
    // The badge and its 2-point white ring (55 % white: drawn white).
    add_ring_rows(rows, badge.x + badge.width / 2, badge.y + badge.height / 2, 0, badge.width / 2 + 2);
    add_rounded_rows(rows, marker.label_box, marker_label_radius);

    std::vector<PixelRect> out;
    out.reserve(rows.size());
    for (auto const& row : rows) {
        if (auto kept = row.intersected(window); !kept.empty())
            out.push_back(kept);
    }
    return out;
}

}
