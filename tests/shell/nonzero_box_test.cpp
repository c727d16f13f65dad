// The box of an image's non-zero pixels, over 32-bit pixels and 8-bit
// alpha planes alike.

#include "shell/nonzero_box.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

using namespace mirevan;
using namespace mirevan::shell;

namespace {

// A 6 x 4 image with a stride of 8 pixels; the padding past the width is
// filled so that a scan reading past a row's end would be seen.
template<typename Pixel>
std::vector<Pixel> image(std::initializer_list<std::pair<int, int>> lit, Pixel faint, Pixel padding)
{
    std::vector<Pixel> pixels(8 * 4, 0);
    for (int y = 0; y < 4; ++y)
        pixels[std::size_t(y * 8 + 6)] = pixels[std::size_t(y * 8 + 7)] = padding;
    for (auto [x, y] : lit)
        pixels[std::size_t(y * 8 + x)] = faint;
    return pixels;
}

}

TEST(NonzeroBox, finds_the_box_of_the_pixels_that_show)
{
    struct Case {
        std::initializer_list<std::pair<int, int>> lit;
        PixelRect box;
    } const cases[] = {
        { {}, { 0, 0, 0, 0 } },
        { { { 0, 0 } }, { 0, 0, 1, 1 } },
        { { { 5, 3 } }, { 5, 3, 1, 1 } },
        // A glow's faint corners count: the box spans from the leftmost
        // to the rightmost pixel on any row.
        { { { 4, 0 }, { 1, 2 } }, { 1, 0, 4, 3 } },
        { { { 0, 1 }, { 5, 1 } }, { 0, 1, 6, 1 } },
    };
    for (auto const& c : cases) {
        auto const pixels = image<std::uint32_t>(c.lit, 0x01000000, 0xff000000);
        EXPECT_EQ(nonzero_box(pixels.data(), 6, 4, 8), c.box);
        auto const alpha = image<std::uint8_t>(c.lit, 1, 0xff);
        EXPECT_EQ(nonzero_box(alpha.data(), 6, 4, 8), c.box);
    }
}

TEST(NonzeroBox, leaves_out_the_faintest_pixels_when_asked)
{
    // A faint ring (alpha 3, premultiplied colour under it) around a pixel
    // at alpha 4: only the latter counts; alpha is the top byte, whatever
    // the colour bytes below it hold.
    std::vector<std::uint32_t> pixels(8 * 4, 0);
    for (int y = 0; y < 4; ++y)
        pixels[std::size_t(y * 8 + 6)] = pixels[std::size_t(y * 8 + 7)] = 0xff000000;
    for (auto [x, y] : { std::pair { 1, 1 }, { 3, 1 }, { 2, 0 }, { 2, 2 } })
        pixels[std::size_t(y * 8 + x)] = 0x03030303;
    pixels[1 * 8 + 2] = 0x04040404;
    EXPECT_EQ(box_of_alpha_at_least(pixels.data(), 6, 4, 8, 4), (PixelRect { 2, 1, 1, 1 }));
    EXPECT_EQ(box_of_alpha_at_least(pixels.data(), 6, 4, 8, 1), (PixelRect { 1, 0, 3, 3 }));
    pixels[1 * 8 + 2] = 0x03ffffff;
    EXPECT_EQ(box_of_alpha_at_least(pixels.data(), 6, 4, 8, 4), PixelRect {});
}
