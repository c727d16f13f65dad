#pragma once

// The screen tutor's markers as the shell draws them: where each part of a
// marker lies in the overlay window, how the parts move over time (the ping
// ring's loop, the disc's pop, the whole layer's fade) and, for a desktop
// without a compositing manager, the whole pixels the window is cut down to.
// Everything here is in window points, with the marker's point as the
// anchor; nothing draws.

#include "core/geometry.hpp"
#include "core/pixel_rect.hpp"
#include "surface_windows/screen_osd.hpp"

#include <optional>
#include <string>
#include <vector>

namespace mirevan::surface_windows {

// The parts' sizes, in points.
inline constexpr double marker_square = 64;
// The ping ring's circle (its 1-point border included) before its scale.
inline constexpr double marker_ring_diameter = 100;
inline constexpr double marker_ring_largest_scale = 1.18;
inline constexpr double marker_disc_border = 2;
inline constexpr double marker_dot_diameter = 10;
inline constexpr double marker_badge_diameter = 24;
// The badge's top-right corner lies this far beyond the square's.
inline constexpr double marker_badge_overhang = 16;
inline constexpr double marker_label_top = 34;
inline constexpr double marker_label_max_width = 200;
inline constexpr double marker_label_padding_x = 10;
inline constexpr double marker_label_padding_y = 4;
inline constexpr double marker_label_radius = 8;
inline constexpr double marker_label_font = 12;
// How far the soft parts (glows, shadows) reach past what casts them.
inline constexpr double marker_disc_glow_reach = 28;
inline constexpr double marker_label_shadow_offset = 12;
inline constexpr double marker_label_shadow_reach = 28;

// The timing: the ring loops, the disc pops once, the layer fades in and out.
inline constexpr double marker_ring_loop_ms = 1450;
inline constexpr double marker_pop_ms = 180;
inline constexpr double marker_fade_ms = 150;

// CSS's `ease-out` and the fade's `cubic-bezier(0.4, 0, 0.2, 1)`, at a
// part (0..1) of their time.
double ease_out(double part);
double ease_in_out(double part);

struct MarkerLook {
    double scale { 1 };
    double opacity { 1 };
};

// The ping ring `ms` after the marker appeared: from opacity 0.85 at scale
// 0.66 to opacity 0 at scale 1.18, eased out, again every 1.45 s.
MarkerLook marker_ring_at(double ms);
// The disc `ms` after the marker appeared: from opacity 0 at scale 0.82 to
// its full look in 180 ms, eased out; then it stays.
MarkerLook marker_pop_at(double ms);

// The whole layer's opacity: it moves from where it was towards 1 on a show
// and towards 0 on a hide, over 150 ms, as a CSS transition does (a show
// during a fade-out turns back from where the fade had come).
class LayerFade {
public:
    double opacity_at(double ms) const;
    // Whether it has reached its target at `ms`.
    bool settled_at(double ms) const;
    double target() const { return m_to; }
    void fade_in(double ms) { start(ms, 1); }
    void fade_out(double ms) { start(ms, 0); }
    // Jumps to the value (a desktop without a compositor shows no fade).
    void set(double value);

private:
    void start(double ms, double to);
    double m_from { 0 };
    double m_to { 0 };
    double m_start { 0 };
};

// One marker in the window. The label's width is what its text takes at
// 12 points, measured by the shell; the pill is at most 200 wide (the text
// is cut with an ellipsis).
struct MarkerLayout {
    std::uint32_t n { 1 };
    std::string label;
    // The point, in window points.
    double anchor_x { 0 };
    double anchor_y { 0 };
    LogicalRect square;
    LogicalRect badge;
    LogicalRect label_box;
    // Where the ring and the disc ever draw (their loop and pop repaint
    // only this), and where the whole marker ever draws, with its glows and
    // shadows; both in whole points, clipped to the window.
    PixelRect animated;
    PixelRect extent;
};

MarkerLayout layout_marker(ScreenOsdPoint const& point, double origin_x, double origin_y, double label_text_width,
    double label_text_height, PixelRect const& window);

// The markers of a payload, in order. `label_size` answers the width and
// height of a label's text.
template<typename Measure>
std::vector<MarkerLayout> layout_markers(ScreenOsdPayload const& payload, PixelRect const& window, Measure const& label_size)
{
    std::vector<MarkerLayout> out;
    for (auto const& point : payload.points) {
        auto [width, height] = label_size(point.label);
        out.push_back(layout_marker(point, payload.origin_x, payload.origin_y, width, height, window));
    }
    return out;
}

// The whole points a marker shows without a compositing manager, where a
// half-transparent pixel would show dark: the label's pill, the badge with
// its white ring, the disc's border, the crosshair, the centre dot, and the
// ping ring while it is at least half opaque (the disc's see-through fill,
// the glows and the shadows are left out). Each point is in when its centre
// lies inside the part. Clipped to the window.
std::vector<PixelRect> marker_solid_region(MarkerLayout const& marker, MarkerLook const& ring, PixelRect const& window);

// Rows of whole points whose centres lie between two circles around
// (cx, cy): inner radius 0 gives a disc.
void add_ring_rows(std::vector<PixelRect>& out, double cx, double cy, double inner, double outer);

// A rounded rectangle as rows of whole points whose centres lie inside it.
void add_rounded_rows(std::vector<PixelRect>& out, LogicalRect const& rect, double radius);

}
