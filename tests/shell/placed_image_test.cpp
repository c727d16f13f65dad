// A box filled with one placed image by plain copies holds the same pixels
// as the box cleared and the image composed over it with cairo, wherever
// the image lies, and nothing is written past the box's rows.

#include "shell/placed_image.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace mirevan::shell;

namespace {

constexpr int box_width = 9;
constexpr int box_height = 7;
// Wider than the box's rows: the padding must stay as it was.
constexpr int box_stride = 12 * 4;
constexpr std::uint32_t padding = 0xdeadbeef;

// A 5 x 4 premultiplied image, every pixel different and some translucent,
// with a stride wider than its rows.
cairo_surface_t* test_image()
{
    auto* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 5, 4);
    auto* data = cairo_image_surface_get_data(image);
    int const stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            std::uint32_t const alpha = std::uint32_t(40 + 50 * ((x + y) % 5));
            std::uint32_t const value = alpha * std::uint32_t(1 + x + 5 * y) / 21;
            std::uint32_t const pixel = (alpha << 24) | (value << 16) | ((alpha - value) << 8) | (alpha / 2);
            std::memcpy(data + y * stride + x * 4, &pixel, 4);
        }
    }
    cairo_surface_mark_dirty(image);
    return image;
}

// A box whose every pixel, padding included, holds a value a frame before
// may have left there.
std::vector<std::uint32_t> stale_box()
{
    std::vector<std::uint32_t> box(std::size_t(box_stride / 4 * box_height), padding);
    for (int y = 0; y < box_height; ++y)
        for (int x = 0; x < box_width; ++x)
            box[std::size_t(y * box_stride / 4 + x)] = 0x80402010u + std::uint32_t(x + y);
    return box;
}

// The box as cairo composes it: cleared, then the image over it at (x, y).
std::vector<std::uint32_t> composed(cairo_surface_t* image, int x, int y)
{
    auto box = stale_box();
    auto* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(box.data()), CAIRO_FORMAT_ARGB32, box_width, box_height, box_stride);
    auto* cr = cairo_create(surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_surface(cr, image, x, y);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return box;
}

}

TEST(PlacedImage, fills_the_box_as_composing_the_image_over_a_clear_box_would)
{
    auto* image = test_image();
    struct Case {
        int x, y;
        char const* where;
    } const cases[] = {
        { 2, 1, "inside" },
        { 0, 0, "at the top-left corner" },
        { 4, 3, "at the bottom-right corner" },
        { -2, 2, "past the left edge" },
        { 6, 1, "past the right edge" },
        { 3, -3, "past the top edge" },
        { 1, 5, "past the bottom edge" },
        { -3, -2, "past two edges" },
        { -5, 2, "just outside on the left" },
        { 9, 0, "just outside on the right" },
        { 2, 7, "just outside below" },
        { -40, 30, "far outside" },
    };
    for (auto const& c : cases) {
        auto filled = stale_box();
        fill_with_placed_image(reinterpret_cast<unsigned char*>(filled.data()), box_width, box_height, box_stride, cairo_image_surface_get_data(image),
            cairo_image_surface_get_width(image), cairo_image_surface_get_height(image), cairo_image_surface_get_stride(image), c.x, c.y);
        EXPECT_EQ(filled, composed(image, c.x, c.y)) << c.where;
    }
    cairo_surface_destroy(image);
}

TEST(PlacedImage, an_image_larger_than_the_box_fills_it_with_its_middle)
{
    auto* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 12);
    auto* cr = cairo_create(image);
    auto* pattern = cairo_pattern_create_linear(0, 0, 20, 12);
    cairo_pattern_add_color_stop_rgba(pattern, 0, 1, 0.2, 0.4, 0.3);
    cairo_pattern_add_color_stop_rgba(pattern, 1, 0.1, 0.9, 0.5, 1);
    cairo_set_source(cr, pattern);
    cairo_paint(cr);
    cairo_pattern_destroy(pattern);
    cairo_destroy(cr);
    cairo_surface_flush(image);
    auto filled = stale_box();
    fill_with_placed_image(reinterpret_cast<unsigned char*>(filled.data()), box_width, box_height, box_stride, cairo_image_surface_get_data(image), 20, 12,
        cairo_image_surface_get_stride(image), -6, -3);
    EXPECT_EQ(filled, composed(image, -6, -3));
    cairo_surface_destroy(image);
}
