#pragma once

// The smallest box of an image's pixels that show: a glow's blur works only
// around its non-zero pixels, and a piece's image is cut to the pixels that
// change what lies below it by a visible amount.

#include "core/pixel_rect.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace mirevan::shell {

// The smallest box holding every pixel for which `shows(pixel)` holds, of
// an image `stride` pixels a row. Empty (0 x 0) when none does.
template<typename Pixel, typename Shows>
PixelRect box_where(Pixel const* pixels, int width, int height, int stride, Shows shows)
{
    int left = width, right = -1, top = -1, bottom = -1;
    for (int y = 0; y < height; ++y) {
        auto const* row = pixels + std::size_t(y) * std::size_t(stride);
        int first = 0;
        while (first < width && !shows(row[first]))
            ++first;
        if (first == width)
            continue;
        int last = width - 1;
        while (!shows(row[last]))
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

// The smallest box holding every non-zero pixel: 32-bit premultiplied
// pixels (a fully transparent pixel is all zero) or an 8-bit alpha plane.
template<typename Pixel>
PixelRect nonzero_box(Pixel const* pixels, int width, int height, int stride)
{
    return box_where(pixels, width, height, stride, [](Pixel pixel) { return pixel != 0; });
}

// The smallest box of a 32-bit premultiplied image's pixels whose alpha is
// at least `least_alpha`. A premultiplied pixel's colour is at most its
// alpha, so one left out changes what lies below it by less than
// `least_alpha` of 255 in any channel.
inline PixelRect box_of_alpha_at_least(std::uint32_t const* pixels, int width, int height, int stride, std::uint32_t least_alpha)
{
    return box_where(pixels, width, height, stride, [least_alpha](std::uint32_t pixel) { return (pixel >> 24) >= least_alpha; });
}

}
