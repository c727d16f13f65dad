/*
 * Judges whether a captured RGBA image shows anything, and turns such an image into a JPEG of
 * limited size. The two paths are independent: image_diagnostic samples the pixels and counts,
 * while encode_for_ai picks a target size, resizes only when the image is too large, and hands the
 * rows to libjpeg. The resize works on packed RGB in two passes, one per axis, sharing the weights
 * code. libjpeg's errors come back by a long jump into encode_pixels, which turns them into a
 * false return and a message.
 */
#include "screen_capture/image.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace mirevan::screen_context_capture {

namespace {

// Alpha 0 to 4 counts as transparent.
constexpr std::uint8_t transparent_alpha_below = 5;
// 248 to 255 in all three channels counts as near-white, 0 to 7 in all three as near-black.
constexpr std::uint8_t near_white_from = 248;
constexpr std::uint8_t near_black_below = 8;
// A stride of bytes / 16384 pixels keeps between 4096 and 6144 samples for
// any image of 8192 pixels or more; smaller images are tested whole.
constexpr std::size_t stride_divisor = 16384;
constexpr int jpeg_quality = 85;

// One output pixel of a resize along one axis: the first source pixel it
// reads and the weights of that and the following ones.
struct Contribution {
    std::uint32_t first { 0 };
    // They sum to 1 up to float rounding, so a flat area keeps its brightness.
    std::vector<float> weights;
};

// Triangle-filter weights for scaling a row of `from` pixels to `to` pixels.
// When shrinking, the filter is stretched by the ratio so that it averages
// over every source pixel instead of skipping some.
std::vector<Contribution> contributions(std::uint32_t from, std::uint32_t to)
{
    // Both sizes must be nonzero, which resize_rgb checks first. Example for 4 to 2 pixels: ratio
    // and spread are 2, and output 0 has its centre at 1.0. It reads source pixels 0 to 2 with raw
    // weights 0.75, 0.75 and 0.25, which become about 0.43, 0.43 and 0.14 once divided by their
    // sum of 1.75.
    double ratio = static_cast<double>(from) / static_cast<double>(to);
    // When enlarging, the reach stays at one source pixel to each side, which gives plain linear
    // interpolation.
    double spread = std::max(ratio, 1.0);
    std::vector<Contribution> list(to);
    for (std::uint32_t out = 0; out < to; ++out) {
        double centre = (out + 0.5) * ratio;
        // Signed, because near the left or top edge the filter starts before pixel 0.
        auto first = static_cast<std::int64_t>(std::floor(centre - spread));
        auto end = static_cast<std::int64_t>(std::ceil(centre + spread));
        first = std::clamp<std::int64_t>(first, 0, from - 1);
        // At least first + 1, so each entry has one weight or more and stays inside the source.
        end = std::clamp<std::int64_t>(end, first + 1, from);
        auto& entry = list[out];
        entry.first = static_cast<std::uint32_t>(first);
        double sum = 0;
        for (auto i = first; i < end; ++i) {
            // Distance between the source pixel's centre and the sample point.
            double distance = std::abs((static_cast<double>(i) + 0.5 - centre) / spread);
            double weight = std::max(0.0, 1.0 - distance);
            entry.weights.push_back(static_cast<float>(weight));
            sum += weight;
        }
        // A filter cut off at the image's edge has a smaller sum; without this division the border
        // pixels would come out darker.
        if (sum > 0) {
            for (auto& weight : entry.weights)
                weight = static_cast<float>(weight / sum);
        } else {
            entry.weights.assign(entry.weights.size(), 1.0f / static_cast<float>(entry.weights.size()));
        }
    }
    return list;
}

// Clamps before narrowing, since a sum rounded to 256 would otherwise wrap to 0.
std::uint8_t to_byte(float value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0l, 255l)); }

// Copies the colours as they are, without blending by alpha. The buffer must hold width * height *
// 4 bytes, which encode_for_ai has checked.
std::vector<std::uint8_t> drop_alpha(RgbaImage const& image)
{
    std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    std::vector<std::uint8_t> rgb(count * 3);
    auto const* in = image.pixels.data();
    auto* out = rgb.data();
    for (std::size_t i = 0; i < count; ++i, in += 4, out += 3) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
    }
    return rgb;
}

// libjpeg reports errors through a callback that must not return: it jumps
// back to the encoder with the library's message.
struct JpegErrors {
    // Has to stay the first member: the error callback gets only a pointer to this manager and
    // casts it back to the whole struct.
    jpeg_error_mgr manager {};
    std::jmp_buf jump {};
    char message[JMSG_LENGTH_MAX] {};
};

void jpeg_error_exit_cb(j_common_ptr info)
{
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    // Lands at the setjmp in encode_pixels, which then returns 1 instead of 0.
    std::longjmp(errors->jump, 1);
}

// Replaces libjpeg's default, which prints its messages to stderr.
void jpeg_output_message_cb(j_common_ptr) { }

// Encodes packed RGB (3 bytes a pixel) or RGBA (4, the alpha byte
// skipped). Kept free of objects with destructors, which the error jump
// would skip.
bool encode_pixels(std::uint8_t const* pixels, int components, std::uint32_t width, std::uint32_t height, unsigned char** buffer,
    unsigned long* size, JpegErrors& errors)
{
    jpeg_compress_struct info {};
    // Set before jpeg_create_compress, which can itself report an error. jpeg_std_error fills in
    // the default callbacks, so our own are assigned after it.
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpeg_error_exit_cb;
    errors.manager.output_message = jpeg_output_message_cb;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    // *buffer comes in null, so libjpeg allocates the output and enlarges it as needed; the
    // finished buffer belongs to the caller.
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    // JCS_EXT_RGBX, an extension of libjpeg-turbo, reads four bytes a pixel and ignores the
    // fourth. The colour space must be set before jpeg_set_defaults, which derives the JPEG's own
    // colour space from it.
    info.in_color_space = components == 4 ? JCS_EXT_RGBX : JCS_RGB;
    jpeg_set_defaults(&info);
    // Baseline tables: the quality scaling keeps every entry within 1..255.
    jpeg_set_quality(&info, jpeg_quality, TRUE);
    // Full-resolution colour: small text stays legible.
    for (int i = 0; i < info.num_components; ++i) {
        // Comes after jpeg_set_defaults, which would put the luma factors back to 2 and so halve
        // the colour resolution.
        info.comp_info[i].h_samp_factor = 1;
        info.comp_info[i].v_samp_factor = 1;
    }
    info.optimize_coding = FALSE;
    info.write_JFIF_header = TRUE;
    jpeg_start_compress(&info, TRUE);
    std::size_t stride = static_cast<std::size_t>(width) * components;
    // jpeg_write_scanlines advances next_scanline itself, which is what ends the loop.
    while (info.next_scanline < info.image_height) {
        // The library's row type is not const, but compression only reads the row.
        auto* row = const_cast<JSAMPROW>(pixels + static_cast<std::size_t>(info.next_scanline) * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Writes out the remaining data and stores the final pointer and length in *buffer and *size.
    // Destroying the compressor afterwards leaves that output in place.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}

Json to_json(ScreenCaptureImageDiagnostic const& diagnostic)
{
    Json json = Json::object();
    json["width"] = diagnostic.width;
    json["height"] = diagnostic.height;
    json["blank"] = diagnostic.blank;
    json["transparentPercent"] = diagnostic.transparent_percent;
    json["nearWhitePercent"] = diagnostic.near_white_percent;
    json["nearBlackPercent"] = diagnostic.near_black_percent;
    json["colorRange"] = diagnostic.color_range;
    return json;
}

ScreenCaptureImageDiagnostic image_diagnostic(RgbaImage const& image)
{
    // The defaults already say blank and 100 percent transparent, so an image without pixels
    // returns as blank.
    ScreenCaptureImageDiagnostic result;
    result.width = image.width;
    result.height = image.height;
    std::size_t bytes = image.pixels.size();
    // Counted from the buffer rather than from width * height, so the sampling stays within the
    // bytes that exist.
    std::size_t pixel_count = bytes / 4;
    if (image.width == 0 || image.height == 0 || pixel_count == 0)
        return result;

    // Example: 1920 x 1080 has 8294400 bytes, so the stride is 506 pixels and 4099 of the 2073600
    // pixels are looked at.
    std::size_t stride = std::max<std::size_t>(1, bytes / stride_divisor);
    std::uint64_t samples = 0;
    std::uint64_t transparent = 0;
    std::uint64_t near_white = 0;
    std::uint64_t near_black = 0;
    // Opposite extremes, so the first sample sets both ends; with at least one sample, high is
    // never below low.
    std::uint8_t low[3] = { 255, 255, 255 };
    std::uint8_t high[3] = { 0, 0, 0 };
    auto const* data = image.pixels.data();
    for (std::size_t index = 0; index < pixel_count; index += stride) {
        auto const* pixel = data + index * 4;
        ++samples;
        // A transparent sample is not also counted as white or black, whatever colour it carries.
        if (pixel[3] < transparent_alpha_below) {
            ++transparent;
        } else {
            if (pixel[0] >= near_white_from && pixel[1] >= near_white_from && pixel[2] >= near_white_from)
                ++near_white;
            if (pixel[0] < near_black_below && pixel[1] < near_black_below && pixel[2] < near_black_below)
                ++near_black;
        }
        // Transparent samples count towards the colour spread too.
        for (int channel = 0; channel < 3; ++channel) {
            low[channel] = std::min(low[channel], pixel[channel]);
            high[channel] = std::max(high[channel], pixel[channel]);
        }
    }
    std::uint8_t range = 0;
    for (int channel = 0; channel < 3; ++channel)
        range = std::max<std::uint8_t>(range, high[channel] - low[channel]);

    result.color_range = range;
    // Whole-number form of the 98 and 99 percent tests. With 4099 samples, 4018 transparent ones
    // make the image blank, or 4059 near-white ones. The range test catches a flat image of any
    // other colour.
    result.blank = 100 * transparent >= 98 * samples || 100 * near_white >= 99 * samples || 100 * near_black >= 99 * samples || range < 4;
    result.transparent_percent = 100.0 * static_cast<double>(transparent) / static_cast<double>(samples);
    result.near_white_percent = 100.0 * static_cast<double>(near_white) / static_cast<double>(samples);
    result.near_black_percent = 100.0 * static_cast<double>(near_black) / static_cast<double>(samples);
    return result;
}

ImageSize fitted_size(ImageSize size, std::uint32_t limit)
{
    auto longer = std::max(size.width, size.height);
    if (longer <= limit)
        return size;
    // Example: 3840 x 2160 with a limit of 1568 gives a factor of about 0.408 and the size 1568 x
    // 882. For 4000 x 1 the short side would round to 0 and is raised to 1.
    double factor = static_cast<double>(limit) / static_cast<double>(longer);
    auto scaled = [&](std::uint32_t side) {
        return static_cast<std::uint32_t>(std::max(1.0, std::round(static_cast<double>(side) * factor)));
    };
    return { scaled(size.width), scaled(size.height) };
}

std::vector<std::uint8_t> resize_rgb(std::vector<std::uint8_t> const& rgb, ImageSize from, ImageSize to)
{
    // Equal sizes give a copy. If a side is zero there is nothing to filter, and the result is a
    // black image of the target size.
    if (from == to || from.width == 0 || from.height == 0 || to.width == 0 || to.height == 0)
        return from == to ? rgb : std::vector<std::uint8_t>(static_cast<std::size_t>(to.width) * to.height * 3);

    // Rows first, into floats, then columns.
    auto across = contributions(from.width, to.width);
    // Has the new width but still the old height. Floats keep the fractions, so rounding happens
    // once, after the second pass.
    std::vector<float> rows(static_cast<std::size_t>(to.width) * from.height * 3);
    for (std::uint32_t y = 0; y < from.height; ++y) {
        auto const* in = rgb.data() + static_cast<std::size_t>(y) * from.width * 3;
        auto* out = rows.data() + static_cast<std::size_t>(y) * to.width * 3;
        for (std::uint32_t x = 0; x < to.width; ++x) {
            auto const& entry = across[x];
            float r = 0;
            float g = 0;
            float b = 0;
            auto const* source = in + static_cast<std::size_t>(entry.first) * 3;
            for (std::size_t i = 0; i < entry.weights.size(); ++i, source += 3) {
                float weight = entry.weights[i];
                r += weight * source[0];
                g += weight * source[1];
                b += weight * source[2];
            }
            out[x * 3] = r;
            out[x * 3 + 1] = g;
            out[x * 3 + 2] = b;
        }
    }

    auto down = contributions(from.height, to.height);
    std::size_t row_length = static_cast<std::size_t>(to.width) * 3;
    std::vector<std::uint8_t> result(row_length * to.height);
    // Collects one whole output row, adding source row after source row, so that memory is read in
    // order instead of jumping down each column.
    std::vector<float> sums(row_length);
    for (std::uint32_t y = 0; y < to.height; ++y) {
        auto const& entry = down[y];
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (std::size_t i = 0; i < entry.weights.size(); ++i) {
            float weight = entry.weights[i];
            auto const* source = rows.data() + (entry.first + i) * row_length;
            for (std::size_t k = 0; k < row_length; ++k)
                sums[k] += weight * source[k];
        }
        auto* out = result.data() + static_cast<std::size_t>(y) * row_length;
        for (std::size_t k = 0; k < row_length; ++k)
            out[k] = to_byte(sums[k]);
    }
    return result;
}

Result<EncodedJpeg> encode_for_ai(RgbaImage const& image)
{
    ImageSize size { image.width, image.height };
    if (image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 4)
        return make_error("jpeg encode failed: the image holds fewer pixels than its size");
    auto target = fitted_size(size);
    // The encoder skips the alpha byte itself; only a resize needs RGB.
    std::vector<std::uint8_t> rgb;
    // rgb stays empty when the size is unchanged, and that is how the call below chooses between
    // RGBA and RGB input.
    if (!(target == size))
        rgb = resize_rgb(drop_alpha(image), size, target);

    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    // Declared here because its message is read after encode_pixels has returned.
    JpegErrors errors;
    bool encoded = rgb.empty() ? encode_pixels(image.pixels.data(), 4, target.width, target.height, &buffer, &length, errors)
                               : encode_pixels(rgb.data(), 3, target.width, target.height, &buffer, &length, errors);
    EncodedJpeg result;
    if (encoded && buffer)
        result.bytes.assign(reinterpret_cast<char const*>(buffer), length);
    std::free(buffer);
    if (!encoded)
        return make_error(std::string("jpeg encode failed: ") + errors.message);
    result.width = target.width;
    result.height = target.height;
    return result;
}

}
