/*
 * Approximates a Gaussian blur of an 8-bit plane with three running-sum box blurs, each along rows
 * and then columns. box_sizes() picks the widths, gaussian_blur_reach() adds up how far they
 * spread, and gaussian_blur_around() uses that reach to blur just the area around the nonzero
 * pixels.
 */
#include "shell/blur.hpp"

#include "shell/nonzero_box.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace mirevan::shell {

namespace {

// Three box blurs whose sizes approximate a Gaussian of this deviation,
// over an 8-bit alpha plane, in place.
std::array<int, 3> box_sizes(double deviation)
{
    // Sizes are odd so that each box has a centre pixel. Deviation 4 gives sqrt(65), about 8.06,
    // so lower is 7 and upper 9; m_ideal is 1.5, rounded to 2, and the sizes are 7, 7, 9.
    // Deviation 0 gives three boxes of 1, which change nothing.
    double const ideal = std::sqrt(12 * deviation * deviation / 3 + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    int const upper = lower + 2;
    double const m_ideal = (12 * deviation * deviation - 3.0 * lower * lower - 12.0 * lower - 9) / (-4.0 * lower - 4);
    int const m = int(std::lround(m_ideal));
    std::array<int, 3> sizes {};
    for (int i = 0; i < 3; ++i)
        sizes[i] = i < m ? lower : upper;
    return sizes;
}

void box_blur_line(uint8_t* line, std::ptrdiff_t step, int count, int radius, std::vector<uint8_t>& scratch)
{
    // The line is overwritten as it is read, so the sums come from this copy. Pixels beyond either
    // end count as zero.
    scratch.resize(std::size_t(count));
    for (int i = 0; i < count; ++i)
        scratch[std::size_t(i)] = line[i * step];
    int const width = 2 * radius + 1;
    int sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += (i >= 0 && i < count) ? scratch[std::size_t(i)] : 0;
    for (int i = 0; i < count; ++i) {
        // Adding half the width rounds to nearest instead of down.
        line[i * step] = uint8_t((sum + width / 2) / width);
        int const out = i - radius;
        int const in = i + radius + 1;
        if (out >= 0)
            sum -= scratch[std::size_t(out)];
        if (in < count)
            sum += scratch[std::size_t(in)];
    }
}

}

void gaussian_blur(uint8_t* plane, int width, int height, int stride, double deviation)
{
    std::vector<uint8_t> scratch;
    for (int size : box_sizes(deviation)) {
        int const radius = (size - 1) / 2;
        for (int y = 0; y < height; ++y)
            box_blur_line(plane + std::size_t(y) * stride, 1, width, radius, scratch);
        for (int x = 0; x < width; ++x)
            box_blur_line(plane + x, stride, height, radius, scratch);
    }
}

int gaussian_blur_reach(double deviation)
{
    int reach = 0;
    // Sizes 7, 7, 9 reach 3 + 3 + 4 = 10 pixels.
    for (int size : box_sizes(deviation))
        reach += (size - 1) / 2;
    return reach;
}

void gaussian_blur_around(uint8_t* plane, int width, int height, int stride, double deviation)
{
    auto const box = nonzero_box(plane, width, height, stride);
    if (box.width == 0)
        return;
    int const reach = gaussian_blur_reach(deviation);
    // Widening the box by the full reach, cut at the plane's edges, leaves room for all the
    // spread, so blurring the crop matches blurring the whole plane.
    int const left = std::max(0, box.x - reach);
    int const top = std::max(0, box.y - reach);
    int const right = std::min(width, box.x + box.width + reach);
    int const bottom = std::min(height, box.y + box.height + reach);
    gaussian_blur(plane + std::size_t(top) * std::size_t(stride) + std::size_t(left), right - left, bottom - top, stride, deviation);
}

}
