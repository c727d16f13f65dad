// A glow blurred over less of its plane, or made from a kept blur, has the
// same pixels as the glow blurred whole.

#include "shell/bar_glow.hpp"
#include "shell/blur.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace mirevan::shell;

namespace {

// Copies the plane row by row without the stride's padding, so that two planes compare equal by
// their pixels alone. An A8 plane holds one byte a pixel, and cairo pads its rows: a plane 50 wide
// has a stride of 52, and the last two bytes of a row are left behind.
std::vector<uint8_t> pixels(cairo_surface_t* plane)
{
    // Pending drawing has to reach the image's memory before the bytes are read directly.
    cairo_surface_flush(plane);
    int const width = cairo_image_surface_get_width(plane);
    int const height = cairo_image_surface_get_height(plane);
    int const stride = cairo_image_surface_get_stride(plane);
    std::vector<uint8_t> out(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(out.data() + std::size_t(y) * std::size_t(width), cairo_image_surface_get_data(plane) + std::size_t(y) * std::size_t(stride),
            std::size_t(width));
    return out;
}

// Runs the shape on a new A8 plane, which cairo hands out fully clear. The caller owns the result
// and must destroy it.
cairo_surface_t* drawn(int width, int height, std::function<void(cairo_t*)> const& shape)
{
    auto* plane = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    auto* cr = cairo_create(plane);
    shape(cr);
    cairo_destroy(cr);
    // The blurs work on the raw bytes, behind cairo's back, so the drawing must be complete in
    // memory first.
    cairo_surface_flush(plane);
    return plane;
}

}

TEST(Glow, blurs_only_around_the_shape_with_the_same_pixels)
{
    struct Case {
        std::string name;
        int width, height;
        double deviation;
        std::function<void(cairo_t*)> shape;
    };
    // The inner lambda copies x, y and r because it is run long after this call has returned.
    // Seven radians is a little over a full turn (about 6.28), so the arc closes into a disc.
    auto disc = [](double x, double y, double r) {
        return [=](cairo_t* cr) {
            cairo_arc(cr, x, y, r, 0, 7);
            cairo_fill(cr);
        };
    };
    // The shapes differ in how much clear plane surrounds them. The disc at (3, 86) with radius 9
    // would reach from -6 across and down to 95 on a plane of 90 rows, so its blur meets two
    // edges; the last two cases have nothing to find and no clear margin at all.
    std::vector<Case> const cases {
        { "small disc in the middle", 120, 90, 5, disc(60.3, 44.6, 6) },
        { "disc cut by the corner", 120, 90, 5, disc(3, 86, 9) },
        { "two discs far apart", 200, 60, 4, [&](cairo_t* cr) {
             disc(20, 20, 4)(cr);
             disc(170.5, 41, 7)(cr);
         } },
        { "text", 160, 70, 5, [](cairo_t* cr) {
             cairo_set_font_size(cr, 26);
             cairo_move_to(cr, 40, 45.5);
             cairo_show_text(cr, "1280");
         } },
        { "nothing", 50, 50, 7, [](cairo_t*) {} },
        { "the whole plane", 40, 30, 4, [](cairo_t* cr) { cairo_paint(cr); } },
    };
    for (auto const& c : cases) {
        // Both blurs overwrite the plane they are given, so each needs its own drawing of the
        // shape.
        auto* whole = drawn(c.width, c.height, c.shape);
        auto* around = drawn(c.width, c.height, c.shape);
        gaussian_blur(cairo_image_surface_get_data(whole), c.width, c.height, cairo_image_surface_get_stride(whole), c.deviation);
        gaussian_blur_around(cairo_image_surface_get_data(around), c.width, c.height, cairo_image_surface_get_stride(around), c.deviation);
        EXPECT_EQ(pixels(whole), pixels(around)) << c.name;
        cairo_surface_destroy(whole);
        cairo_surface_destroy(around);
    }
}

TEST(Glow, makes_a_bars_glow_at_every_length_from_one_blur)
{
    struct Case {
        int track;
        double height;
        double deviation;
    };
    // The bubble's bar at scale 1 and 2, a track of odd length and a
    // fractional height, and one too short to ever be made of two parts.
    for (auto const& c : { Case { 150, 3, 4 }, Case { 300, 6, 4 }, Case { 171, 4.5, 4 }, Case { 197, 3, 6 }, Case { 20, 3, 4 } }) {
        int const pad = 16;
        BarGlow const glow(c.track, c.height, pad, c.deviation);
        // One plane takes the mask of every fill in turn, so pixels left over from the fill before
        // would show up as a difference.
        auto* made = cairo_image_surface_create(CAIRO_FORMAT_A8, glow.plane_width(), glow.plane_height());
        for (int fill = 0; fill <= c.track; ++fill) {
            // The bar drawn and blurred whole, as each fill was before.
            auto* alone = drawn(glow.plane_width(), glow.plane_height(), [&](cairo_t* cr) {
                // The bar starts pad pixels in from the left and top, the same margin the glow was
                // built with. Short fills matter here: a fill of 1 at height 3 is narrower than
                // its two end radii of 1.5 together.
                rounded_rect(cr, pad, pad, fill, c.height, c.height / 2);
                cairo_fill(cr);
            });
            gaussian_blur(cairo_image_surface_get_data(alone), glow.plane_width(), glow.plane_height(), cairo_image_surface_get_stride(alone), c.deviation);
            glow.mask(fill, made);
            // Fills are tried in rising order and the first mismatch ends the test, so the message
            // names the shortest fill that differs.
            ASSERT_EQ(pixels(alone), pixels(made)) << "track " << c.track << " height " << c.height << " fill " << fill;
            cairo_surface_destroy(alone);
        }
        cairo_surface_destroy(made);
    }
}

TEST(Glow, draws_a_countdown_bar_as_its_glow_composed_at_each_length)
{
    // Each length as the bar was drawn at each point: its glow blurred on
    // its own and composed through the track's rounded ends, then the fill
    // over it.
    auto composed = [](double track, double height, int fill) {
        int const pad = CountdownBar::glow_pad;
        // Fractional sizes round up to hold the partly covered last pixel: a track of 225.5 by
        // 3.75 gets an image of 226 by 4.
        int const width = std::max(1, int(std::ceil(track)));
        int const rows = std::max(1, int(std::ceil(height)));
        auto* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, rows);
        // An empty bar has no glow either, so the image stays clear.
        if (fill <= 0)
            return image;
        auto* cr = cairo_create(image);
        rounded_rect(cr, 0, 0, track, height, height / 2);
        // The clip follows the exact track, not the rounded-up image, and holds for both the glow
        // and the fill. A fill of 226 on a track of 225.5 is cut back to the track's end.
        cairo_clip(cr);
        auto* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width + 2 * pad, rows + 2 * pad);
        BarGlow::blur_bar(mask, pad, fill, height, CountdownBar::glow_deviation);
        CountdownBar::compose_glow(cr, mask);
        CountdownBar::paint_fill(cr, fill, height);
        cairo_destroy(cr);
        cairo_surface_destroy(mask);
        cairo_surface_flush(image);
        return image;
    };
    // Like pixels(), but with four bytes a pixel and no flush of its own, so an image that was
    // drawn on must be flushed before it comes here.
    auto bytes = [](cairo_surface_t* image) {
        int const width = cairo_image_surface_get_width(image);
        int const height = cairo_image_surface_get_height(image);
        int const stride = cairo_image_surface_get_stride(image);
        std::vector<uint8_t> out(std::size_t(width) * 4 * std::size_t(height));
        for (int y = 0; y < height; ++y)
            std::memcpy(out.data() + std::size_t(y) * std::size_t(width) * 4, cairo_image_surface_get_data(image) + std::size_t(y) * std::size_t(stride),
                std::size_t(width) * 4);
        return out;
    };
    struct Case {
        double track;
        double height;
    };
    // The bubble's bar at scales 1, 1.25, 0.8 and 2 (its track 3 points
    // high, at least 2), a track of fractional length, and tracks too
    // short for a kept glow or for two parts.
    for (auto const& c : { Case { 180, 3 }, Case { 225.5, 3.75 }, Case { 144.8, 2.4 }, Case { 360, 6 }, Case { 171.3, 2 }, Case { 24, 3 }, Case { 12, 3 } }) {
        // One bar serves all its lengths, so what it keeps from drawing one fill must not alter
        // the next.
        CountdownBar const bar(c.track, c.height);
        for (int fill = 0; fill <= bar.width(); ++fill) {
            auto* expected = composed(c.track, c.height, fill);
            // A new, clear image for each length, matching the clear one that composed() starts
            // from.
            auto* made = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bar.width(), bar.height());
            bar.draw(fill, made);
            cairo_surface_flush(made);
            ASSERT_EQ(bytes(expected), bytes(made)) << "track " << c.track << " height " << c.height << " fill " << fill;
            cairo_surface_destroy(expected);
            cairo_surface_destroy(made);
        }
    }
}
