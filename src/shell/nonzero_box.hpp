#pragma once

// The smallest box of an image's pixels that are not zero: a glow's blur
// works only around it, and a piece's image is cut to it.

#include <algorithm>
#include <cstddef>

namespace mirevan::shell {

// A box of whole pixels.
struct PixelBox {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };

    bool operator==(PixelBox const&) const = default;
};

// The smallest box holding every non-zero pixel of an image `stride` pixels
// a row: 32-bit premultiplied pixels (a fully transparent pixel is all zero)
// or an 8-bit alpha plane. Empty (0 x 0) when every pixel is zero.
template<typename Pixel>
PixelBox nonzero_box(Pixel const* pixels, int width, int height, int stride)
{
    int left = width, right = -1, top = -1, bottom = -1;
    for (int y = 0; y < height; ++y) {
        auto const* row = pixels + std::size_t(y) * std::size_t(stride);
        int first = 0;
        while (first < width && row[first] == 0)
            ++first;
        if (first == width)
            continue;
        int last = width - 1;
        while (row[last] == 0)
            --last;
        left = std::min(left, first);
        right = std::max(right, last);
        if (top < 0)
            top = y;
        bottom = y;
    }
    if (top < 0)
        return {};
    return { left, top, right - left + 1, bottom - top + 1 };
}

}
