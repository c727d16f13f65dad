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

}
