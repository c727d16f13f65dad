#pragma once

// The images of the context capture: the blank test, the size an image is
// scaled to for the AI, the triangle-filter resize and the JPEG encoding.
// Pure: images come in as plain RGBA buffers.

#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace mirevan::screen_context_capture {

// 8 bits per channel, R G B A in that order, rows from the top, no padding.
struct RgbaImage {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::vector<std::uint8_t> pixels;
};

// The verdict of the blank test on one image.
struct ScreenCaptureImageDiagnostic {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    bool blank { true };
    double transparent_percent { 100 };
    double near_white_percent { 0 };
    double near_black_percent { 0 };
    std::uint8_t color_range { 0 };
};

Json to_json(ScreenCaptureImageDiagnostic const& diagnostic);

// Whether the image shows anything: blank when almost every sampled pixel is
// transparent, near-white or near-black, or when no colour channel varies by
// 4 or more. Looks at no more than 8191 pixels, evenly spread.
ScreenCaptureImageDiagnostic image_diagnostic(RgbaImage const& image);

// The longest side of an image handed to the AI.
inline constexpr std::uint32_t ai_image_side_limit = 1568;

struct ImageSize {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };

    bool operator==(ImageSize const&) const = default;
};

// The size within limit x limit with the same aspect ratio: unchanged when it
// fits, otherwise the longer side becomes the limit and the other side is
// rounded to the nearest pixel (at least 1).
ImageSize fitted_size(ImageSize size, std::uint32_t limit = ai_image_side_limit);

// Scales a packed RGB image (3 bytes a pixel) with a linear (triangle)
// filter whose reach grows with the reduction, so every source pixel counts.
std::vector<std::uint8_t> resize_rgb(std::vector<std::uint8_t> const& rgb, ImageSize from, ImageSize to);

struct EncodedJpeg {
    std::string bytes;
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
};

// Scales the image to fit the AI's limit, drops its alpha channel and
// encodes it as a baseline JPEG: quality 85, no chroma subsampling, the
// standard Huffman tables, a JFIF header.
Result<EncodedJpeg> encode_for_ai(RgbaImage const& image);

}
