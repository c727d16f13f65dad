/*
 * Draws a countdown bar with its glow at a given fill while blurring as little as it can.
 * BarGlow's constructor blurs the full-length bar once and keeps the alpha; mask() then copies it,
 * joins two parts of it for a shorter bar, or blurs that bar afresh. CountdownBar colours one such
 * glow inside its track at construction, and draw() shifts that picture or composes a new glow
 * through glow_at() before painting the fill on top. made_of_parts() decides in both classes
 * whether joining is allowed.
 */
#include "shell/bar_glow.hpp"

#include "shell/blur.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace mirevan::shell {

void rounded_rect(cairo_t* cr, double x, double y, double width, double height, double radius)
{
    // A radius larger than half a side is cut down, so a bar 4 wide and 10 high asked for radius 5
    // gets 2; a negative size ends at 0 instead of reaching cairo_arc.
    double const r = std::max(0.0, std::min({ radius, width / 2, height / 2 }));
    // Without a new sub-path the first arc would be joined by a line to whatever point the context
    // was last at.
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
    // Rows are packed without the surface's stride padding, so m_whole is indexed by plane_width()
    // and the surface by its stride; mixing the two would skew the picture.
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
    // Cairo must finish its drawing before the blur touches the bytes directly, and must be told
    // afterwards that they changed, or it may go on using stale pixels.
    cairo_surface_flush(plane);
    gaussian_blur_around(cairo_image_surface_get_data(plane), cairo_image_surface_get_width(plane), cairo_image_surface_get_height(plane),
        cairo_image_surface_get_stride(plane), deviation);
    cairo_surface_mark_dirty(plane);
}

bool BarGlow::made_of_parts(int fill) const
{
    // Columns up to `same_start` (exclusive) lie in a fill's start or middle,
    // columns from `moved_from` on in its end or middle, with a pixel to
    // spare on each side for the smoothed curve. A bar too short for the two
    // parts to meet is blurred on its own.
    double const radius = m_height / 2;
    // With height 10, pad 16, deviation 4 (reach 10) and fill 100 this is floor(16 + 100 - 5) - 1
    // = 110. split() is 32 and 110 - 10 = 100, so the parts meet; under these sizes the shortest
    // fill that passes is 32.
    int const same_start = int(std::floor(m_pad + fill - radius)) - 1;
    return fill < m_track && fill >= 2 * radius && split() <= same_start - gaussian_blur_reach(m_deviation);
}

int BarGlow::split() const
{
    // Left of it the blur saw only the start, from it on only the end.
    int const moved_from = int(std::ceil(m_pad + m_height / 2)) + 1;
    // For height 10, pad 16 and reach 10 this is 22 + 10 = 32. It doesn't depend on the fill,
    // which is why every joined length can share the same left part.
    return moved_from + gaussian_blur_reach(m_deviation);
}

void BarGlow::mask(int fill, cairo_surface_t* plane) const
{
    int const width = plane_width();
    int const height = plane_height();
    int const stride = cairo_image_surface_get_stride(plane);
    cairo_surface_flush(plane);
    auto* data = cairo_image_surface_get_data(plane);
    if (fill == m_track) {
        for (int y = 0; y < height; ++y)
            std::memcpy(data + std::size_t(y) * std::size_t(stride), m_whole.data() + std::size_t(y) * std::size_t(width), std::size_t(width));
        cairo_surface_mark_dirty(plane);
        return;
    }
    // The plane may still hold an earlier mask, and blur_bar() needs it clear, so it is zeroed
    // first. A fill of 0 or less stops there and leaves an empty mask.
    if (!made_of_parts(fill)) {
        for (int y = 0; y < height; ++y)
            std::memset(data + std::size_t(y) * std::size_t(stride), 0, std::size_t(width));
        cairo_surface_mark_dirty(plane);
        if (fill > 0)
            blur_bar(plane, m_pad, fill, m_height, m_deviation);
        return;
    }
    int const split = this->split();
    int const shift = m_track - fill;
    for (int y = 0; y < height; ++y) {
        auto* out = data + std::size_t(y) * std::size_t(stride);
        auto const* in = m_whole.data() + std::size_t(y) * std::size_t(width);
        // Track 200, height 10, pad 16 and fill 100 give width 232, split 32 and shift 100:
        // columns 0 to 31 are copied as they are, columns 132 to 231 land at 32 to 131, and the
        // last 100 are zeroed. The three lengths add up to the width, so each row is fully
        // overwritten.
        std::memcpy(out, in, std::size_t(split));
        // The end moved back; past the whole plane nothing reaches.
        int const moved = std::max(0, std::min(width, width - shift) - split);
        std::memcpy(out + split, in + split + shift, std::size_t(moved));
        std::memset(out + split + moved, 0, std::size_t(width - split - moved));
    }
    cairo_surface_mark_dirty(plane);
}

CountdownBar::CountdownBar(double track, double height)
    : m_track(track)
    , m_height(height)
    , m_glow(std::max(1, int(std::ceil(track))), height, glow_pad, glow_deviation)
{
    // The kept glow's end (the fill, the blur's reach and a pixel of
    // smoothing) stays clear of the track's rounded end, where the track
    // cuts columns differently.
    int const kept = int(std::floor(track - height / 2)) - gaussian_blur_reach(glow_deviation) - 3;
    // Track 200 and height 10 keep a fill of 195 - 10 - 3 = 182. A short track can make this zero
    // or negative; m_kept_fill then stays 0 and draw() composes the glow on each call.
    if (kept <= 0 || !m_glow.made_of_parts(kept))
        return;
    auto* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width(), this->height());
    glow_at(kept, image);
    cairo_surface_flush(image);
    int const stride = cairo_image_surface_get_stride(image);
    auto const* data = cairo_image_surface_get_data(image);
    m_kept.resize(std::size_t(width()) * std::size_t(this->height()));
    for (int y = 0; y < this->height(); ++y)
        std::memcpy(m_kept.data() + std::size_t(y) * std::size_t(width()), data + std::size_t(y) * std::size_t(stride), std::size_t(width()) * 4);
    cairo_surface_destroy(image);
    m_kept_fill = kept;
}

int CountdownBar::width() const { return std::max(1, int(std::ceil(m_track))); }

int CountdownBar::height() const { return std::max(1, int(std::ceil(m_height))); }

void CountdownBar::glow_at(int fill, cairo_surface_t* image) const
{
    auto* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, m_glow.plane_width(), m_glow.plane_height());
    m_glow.mask(fill, mask);
    auto* cr = cairo_create(image);
    rounded_rect(cr, 0, 0, m_track, m_height, m_height / 2);
    cairo_clip(cr);
    // The clip set just above cuts off the glow outside the track, including the plane's padding,
    // so the image needs no margin.
    compose_glow(cr, mask);
    cairo_destroy(cr);
    cairo_surface_destroy(mask);
}

void CountdownBar::compose_glow(cairo_t* cr, cairo_surface_t* mask)
{
    auto* around = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(mask), cairo_image_surface_get_height(mask));
    auto* gcr = cairo_create(around);
    cairo_set_source_rgba(gcr, 80 / 255.0, 226 / 255.0, 1, 0.45);
    cairo_mask_surface(gcr, mask, 0, 0);
    cairo_destroy(gcr);
    cairo_surface_flush(around);
    // The negative offset puts the mask's bar corner, at (glow_pad, glow_pad), on the origin of
    // `cr`. The context holds its own reference to the surface, so it can be released right after
    // painting.
    cairo_set_source_surface(cr, around, -glow_pad, -glow_pad);
    cairo_paint(cr);
    cairo_surface_destroy(around);
}

void CountdownBar::paint_fill(cairo_t* cr, int fill, double height)
{
    auto* pattern = cairo_pattern_create_linear(0, 0, fill, 0);
    cairo_pattern_add_color_stop_rgba(pattern, 0, 132 / 255.0, 234 / 255.0, 1, 0.96);
    cairo_pattern_add_color_stop_rgba(pattern, 1, 1, 126 / 255.0, 219 / 255.0, 0.9);
    // SOURCE replaces the glow under the fill instead of blending with it, so the fill keeps its
    // own alpha of 0.96 to 0.9. The operator stays set on `cr` when this returns.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    rounded_rect(cr, 0, 0, fill, height, std::min(double(fill) / 2, height / 2));
    cairo_set_source(cr, pattern);
    cairo_fill(cr);
    cairo_pattern_destroy(pattern);
}

void CountdownBar::draw(int fill, cairo_surface_t* image) const
{
    if (fill <= 0)
        return;
    if (m_kept_fill > 0 && fill <= m_kept_fill && m_glow.made_of_parts(fill)) {
        // The kept glow, its end moved back: columns are whole pixels of
        // the image (the plane's minus its pad).
        int const width = this->width();
        // The kept image has no padding, so the plane's split moves left by glow_pad: 32 becomes
        // 16. With width 200, kept fill 182 and fill 100 the shift is 82, so columns 98 to 199
        // land at 16 to 117 and the remaining 82 are cleared.
        int const split = std::clamp(m_glow.split() - glow_pad, 0, width);
        int const shift = m_kept_fill - fill;
        int const stride = cairo_image_surface_get_stride(image);
        cairo_surface_flush(image);
        auto* data = cairo_image_surface_get_data(image);
        for (int y = 0; y < height(); ++y) {
            auto* out = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
            auto const* in = m_kept.data() + std::size_t(y) * std::size_t(width);
            std::memcpy(out, in, std::size_t(split) * 4);
            int const moved = std::max(0, width - split - shift);
            std::memcpy(out + split, in + split + shift, std::size_t(moved) * 4);
            std::memset(out + split + moved, 0, std::size_t(width - split - moved) * 4);
        }
        cairo_surface_mark_dirty(image);
    } else {
        glow_at(fill, image);
    }
    // The fill: its own width's cyan to pink gradient, inside the track.
    auto* cr = cairo_create(image);
    // Both branches leave only the glow in the image, so the fill has to come last; the clip trims
    // its end to the track's rounded corners.
    rounded_rect(cr, 0, 0, m_track, m_height, m_height / 2);
    cairo_clip(cr);
    paint_fill(cr, fill, m_height);
    cairo_destroy(cr);
}

}
