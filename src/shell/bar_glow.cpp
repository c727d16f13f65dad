#include "shell/bar_glow.hpp"

#include "shell/blur.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace mirevan::shell {

void rounded_rect(cairo_t* cr, double x, double y, double width, double height, double radius)
{
    double const r = std::max(0.0, std::min({ radius, width / 2, height / 2 }));
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - r, y + r, r, -std::numbers::pi / 2, 0);
    cairo_arc(cr, x + width - r, y + height - r, r, 0, std::numbers::pi / 2);
    cairo_arc(cr, x + r, y + height - r, r, std::numbers::pi / 2, std::numbers::pi);
    cairo_arc(cr, x + r, y + r, r, std::numbers::pi, 3 * std::numbers::pi / 2);
    cairo_close_path(cr);
}

BarGlow::BarGlow(int track, double height, int pad, double deviation)
    : m_track(std::max(1, track))
    , m_height(height)
    , m_pad(pad)
    , m_deviation(deviation)
{
    auto* plane = cairo_image_surface_create(CAIRO_FORMAT_A8, plane_width(), plane_height());
    blur_bar(plane, m_pad, m_track, m_height, m_deviation);
    int const stride = cairo_image_surface_get_stride(plane);
    auto const* data = cairo_image_surface_get_data(plane);
    m_whole.resize(std::size_t(plane_width()) * std::size_t(plane_height()));
    for (int y = 0; y < plane_height(); ++y)
        std::memcpy(m_whole.data() + std::size_t(y) * std::size_t(plane_width()), data + std::size_t(y) * std::size_t(stride), std::size_t(plane_width()));
    cairo_surface_destroy(plane);
}

int BarGlow::plane_height() const { return int(std::ceil(m_height)) + 2 * m_pad; }

void BarGlow::blur_bar(cairo_surface_t* plane, int pad, double fill, double height, double deviation)
{
    auto* cr = cairo_create(plane);
    rounded_rect(cr, pad, pad, fill, height, height / 2);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(plane);
    gaussian_blur_around(cairo_image_surface_get_data(plane), cairo_image_surface_get_width(plane), cairo_image_surface_get_height(plane),
        cairo_image_surface_get_stride(plane), deviation);
    cairo_surface_mark_dirty(plane);
}

void BarGlow::mask(int fill, cairo_surface_t* plane) const
{
    int const width = plane_width();
    int const height = plane_height();
    int const stride = cairo_image_surface_get_stride(plane);
    cairo_surface_flush(plane);
    auto* data = cairo_image_surface_get_data(plane);
    int const reach = gaussian_blur_reach(m_deviation);
    double const radius = m_height / 2;
    // Columns up to `same_start` (exclusive) lie in a fill's start or middle,
    // columns from `moved_from` on in its end or middle, with a pixel to
    // spare on each side for the smoothed curve.
    int const same_start = int(std::floor(m_pad + fill - radius)) - 1;
    int const moved_from = int(std::ceil(m_pad + radius)) + 1;
    // The split: left of it the blur saw only the start, from it on only the end.
    int const split = moved_from + reach;
    if (fill == m_track) {
        for (int y = 0; y < height; ++y)
            std::memcpy(data + std::size_t(y) * std::size_t(stride), m_whole.data() + std::size_t(y) * std::size_t(width), std::size_t(width));
        cairo_surface_mark_dirty(plane);
        return;
    }
    // A bar too short for the two parts to meet is blurred on its own.
    if (fill > m_track || fill < 2 * radius || split > same_start - reach) {
        for (int y = 0; y < height; ++y)
            std::memset(data + std::size_t(y) * std::size_t(stride), 0, std::size_t(width));
        cairo_surface_mark_dirty(plane);
        if (fill > 0)
            blur_bar(plane, m_pad, fill, m_height, m_deviation);
        return;
    }
    int const shift = m_track - fill;
    for (int y = 0; y < height; ++y) {
        auto* out = data + std::size_t(y) * std::size_t(stride);
        auto const* in = m_whole.data() + std::size_t(y) * std::size_t(width);
        std::memcpy(out, in, std::size_t(split));
        // The end moved back; past the whole plane nothing reaches.
        int const moved = std::max(0, std::min(width, width - shift) - split);
        std::memcpy(out + split, in + split + shift, std::size_t(moved));
        std::memset(out + split + moved, 0, std::size_t(width - split - moved));
    }
    cairo_surface_mark_dirty(plane);
}

}
