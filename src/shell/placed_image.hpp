#pragma once

// A box of a frame that shows one image and nothing else, filled with plain
// copies: the image's rows where it lies, clear pixels around it. Over clear
// pixels a premultiplied image composes to itself, so this is what clearing
// the box and composing the image over it gives, without the compositing:
// a falling token's box is its image and the few rows it moved, at every
// frame.

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace mirevan::shell {

// Fills `box` (`width` x `height` 32-bit pixels, `stride` bytes a row) with
// `image` (`image_width` x `image_height` pixels, `image_stride` bytes a row)
// with its top-left corner at (`x`, `y`) of the box, where it may reach past
// the box's edges or lie wholly outside it; every other pixel is cleared.
inline void fill_with_placed_image(unsigned char* box, int width, int height, int stride, unsigned char const* image, int image_width,
    int image_height, int image_stride, int x, int y)
{
    // The part of the box the image covers: columns [left, right), rows
    // [top, bottom), empty when it lies outside.
    int const left = std::clamp(x, 0, width);
    int const right = std::clamp(x + image_width, left, width);
    int const top = std::clamp(y, 0, height);
    int const bottom = std::clamp(y + image_height, top, height);
    for (int row = 0; row < height; ++row) {
        auto* out = box + std::size_t(row) * std::size_t(stride);
        if (row < top || row >= bottom || left == right) {
            std::memset(out, 0, std::size_t(width) * 4);
            continue;
        }
        auto const* in = image + std::size_t(row - y) * std::size_t(image_stride) + std::size_t(left - x) * 4;
        std::memset(out, 0, std::size_t(left) * 4);
        std::memcpy(out + std::size_t(left) * 4, in, std::size_t(right - left) * 4);
        std::memset(out + std::size_t(right) * 4, 0, std::size_t(width - right) * 4);
    }
}

}
