#pragma once

// The blurred alpha of a countdown bar's glow (a bar with rounded ends, as
// long as its fill) at any length, from one blur of the bar at its track's
// whole length. The blur reaches only a few pixels: past the ends' reach a
// shorter bar's columns are the whole bar's, and near its end they are the
// whole bar's end moved back by the difference, so the bar made from those
// two parts has the same pixels as the bar blurred on its own. The bar loses
// a point of fill many times a second; its glow was blurred at each one.

#include <cairo.h>

#include <cstdint>
#include <vector>

namespace mirevan::shell {

// A rounded rectangle's path (the radius at most half its sides).
void rounded_rect(cairo_t* cr, double x, double y, double width, double height, double radius);

class BarGlow {
public:
    // A track `track` pixels long and `height` high, `pad` pixels inside a
    // plane of track + 2 pad by ceil(height) + 2 pad pixels; the blur is
    // a Gaussian of `deviation`.
    BarGlow(int track, double height, int pad, double deviation);

    bool fits(int track, double height, int pad, double deviation) const
    {
        return track == m_track && height == m_height && pad == m_pad && deviation == m_deviation;
    }
    int plane_width() const { return m_track + 2 * m_pad; }
    int plane_height() const;

    // Whether a bar `fill` pixels long is made of the whole bar's two parts
    // (else it is the whole bar, or blurred on its own): its columns left of
    // split() are the whole bar's, from split() on the whole bar's moved
    // back by the difference in length.
    bool made_of_parts(int fill) const;
    int split() const;

    // Writes the blurred alpha of a bar `fill` pixels long, its top-left
    // corner at (pad, pad), into `plane` (an A8 surface of the plane's
    // size).
    void mask(int fill, cairo_surface_t* plane) const;

    // The bar drawn and blurred on its own, into `plane` (A8, clear).
    static void blur_bar(cairo_surface_t* plane, int pad, double fill, double height, double deviation);

private:
    int m_track { 0 };
    double m_height { 0 };
    int m_pad { 0 };
    double m_deviation { 0 };
    // The whole bar's blurred alpha, row after row.
    std::vector<std::uint8_t> m_whole;
};

// The countdown bar in its track, as a game bubble shows it: inside the
// track's rounded ends, the fill's glow (a CSS blur of 8, translucent cyan)
// under the fill's own cyan to pink gradient. The glow inside the track is
// kept at one fill: a shorter bar made of the glow's two parts has the
// same glow pixels as that one's, moved back by the difference past the
// split, as long as its end stays clear of the track's rounded end. The
// bar loses a point many times a second; its glow was composed through
// three images at each one.
class CountdownBar {
public:
    CountdownBar(double track, double height);

    bool fits(double track, double height) const { return track == m_track && height == m_height; }
    // The image's size: the track's, in whole pixels.
    int width() const;
    int height() const;

    // Draws the bar `fill` pixels long into `image` (a clear ARGB32 surface
    // of width() x height()).
    void draw(int fill, cairo_surface_t* image) const;

    // The glow from its blurred alpha `mask` (A8, the track `glow_pad`
    // pixels inside it), composed through `cr`'s clip.
    static void compose_glow(cairo_t* cr, cairo_surface_t* mask);
    // The fill over what is drawn, `fill` pixels long and `height` high
    // from the origin, through `cr`'s clip.
    static void paint_fill(cairo_t* cr, int fill, double height);

    // How far the glow's plane reaches past the track, and its blur (a CSS
    // blur of 8).
    static constexpr int glow_pad = 16;
    static constexpr double glow_deviation = 4;

private:
    // The glow of a bar `fill` pixels long inside the track, composed from
    // its blurred alpha.
    void glow_at(int fill, cairo_surface_t* image) const;

    double m_track { 0 };
    double m_height { 0 };
    BarGlow m_glow;
    // The glow inside the track at m_kept_fill (0: none kept), row after row.
    int m_kept_fill { 0 };
    std::vector<std::uint32_t> m_kept;
};

}
