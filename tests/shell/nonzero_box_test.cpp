// The box of an image's non-zero pixels, over 32-bit pixels and 8-bit
// alpha planes alike.

#include "shell/nonzero_box.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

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
        PixelBox box;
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
