// A glow blurred over less of its plane, or made from a kept blur, has the
// same pixels as the glow blurred whole.

#include "shell/bar_glow.hpp"
#include "shell/blur.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace mirevan::shell;

namespace {

std::vector<uint8_t> pixels(cairo_surface_t* plane)
{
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

cairo_surface_t* drawn(int width, int height, std::function<void(cairo_t*)> const& shape)
{
    auto* plane = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    auto* cr = cairo_create(plane);
    shape(cr);
    cairo_destroy(cr);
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
    auto disc = [](double x, double y, double r) {
        return [=](cairo_t* cr) {
            cairo_arc(cr, x, y, r, 0, 7);
            cairo_fill(cr);
        };
    };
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
        auto* made = cairo_image_surface_create(CAIRO_FORMAT_A8, glow.plane_width(), glow.plane_height());
        for (int fill = 0; fill <= c.track; ++fill) {
            // The bar drawn and blurred whole, as each fill was before.
            auto* alone = drawn(glow.plane_width(), glow.plane_height(), [&](cairo_t* cr) {
                rounded_rect(cr, pad, pad, fill, c.height, c.height / 2);
                cairo_fill(cr);
            });
            gaussian_blur(cairo_image_surface_get_data(alone), glow.plane_width(), glow.plane_height(), cairo_image_surface_get_stride(alone), c.deviation);
            glow.mask(fill, made);
            ASSERT_EQ(pixels(alone), pixels(made)) << "track " << c.track << " height " << c.height << " fill " << fill;
            cairo_surface_destroy(alone);
        }
        cairo_surface_destroy(made);
    }
}
