// The pure parts of the context capture: the blank test, the size and
// filter of the resize, the JPEG's header, and the window selection on
// fake window lists.

#include "screen_capture/image.hpp"
#include "screen_capture/selection.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>

using namespace mirevan;
using namespace mirevan::screen_context_capture;

namespace {

using Pixel = std::array<std::uint8_t, 4>;

RgbaImage image_of(std::uint32_t width, std::uint32_t height, std::function<Pixel(std::size_t index)> const& pixel)
{
    RgbaImage image { width, height, {} };
    image.pixels.reserve(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < std::size_t(width) * height; ++i) {
        auto p = pixel(i);
        image.pixels.insert(image.pixels.end(), p.begin(), p.end());
    }
    return image;
}

// A colour that differs from pixel to pixel.
Pixel varied(std::size_t i) { return { std::uint8_t(i * 37 % 200 + 20), std::uint8_t(i * 11 % 180 + 30), std::uint8_t(i * 5 % 150), 255 }; }

} // namespace

TEST(BlankTest, judges_each_kind_of_image)
{
    struct Case {
        char const* name;
        RgbaImage image;
        bool blank;
    };
    Case const cases[] = {
        { "98 of 100 transparent", image_of(10, 10, [](std::size_t i) { return i < 98 ? Pixel { 0, 0, 0, 0 } : varied(i); }), true },
        { "97 of 100 transparent, varied colours", image_of(10, 10, [](std::size_t i) { return i < 97 ? Pixel { 0, 0, 0, 4 } : varied(i); }), false },
        { "alpha 5 is not transparent", image_of(10, 10, [](std::size_t i) { return i < 98 ? Pixel { 0, 0, 0, 5 } : varied(i); }), false },
        { "opaque white", image_of(20, 10, [](std::size_t) { return Pixel { 255, 255, 255, 255 }; }), true },
        { "99 of 100 near-white", image_of(10, 10, [](std::size_t i) { return i < 99 ? Pixel { 248, 250, 255, 255 } : Pixel { 0, 90, 0, 255 }; }), true },
        { "98 of 100 near-white, varied elsewhere", image_of(10, 10, [](std::size_t i) { return i < 98 ? Pixel { 250, 250, 250, 255 } : varied(i); }), false },
        { "99 of 100 near-black", image_of(10, 10, [](std::size_t i) { return i < 99 ? Pixel { 7, 0, 3, 255 } : Pixel { 200, 9, 9, 255 }; }), true },
        { "mid-grey", image_of(30, 30, [](std::size_t) { return Pixel { 128, 128, 128, 255 }; }), true },
        { "colour spread 3", image_of(10, 10, [](std::size_t i) { return Pixel { std::uint8_t(100 + i % 4), 50, 60, 255 }; }), true },
        { "colour spread 4", image_of(10, 10, [](std::size_t i) { return Pixel { std::uint8_t(100 + i % 5), 50, 60, 255 }; }), false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(image_diagnostic(c.image).blank, c.blank) << c.name;
}

TEST(BlankTest, reports_shares_and_spread)
{
    // 4 of 10 transparent (black), 3 near-white, 2 near-black, 1 red.
    auto image = image_of(5, 2, [](std::size_t i) -> Pixel {
        if (i < 4)
            return { 0, 0, 0, 0 };
        if (i < 7)
            return { 250, 250, 250, 255 };
        if (i < 9)
            return { 1, 2, 3, 255 };
        return { 200, 0, 0, 255 };
    });
    auto d = image_diagnostic(image);
    EXPECT_EQ(d.width, 5u);
    EXPECT_EQ(d.height, 2u);
    EXPECT_DOUBLE_EQ(d.transparent_percent, 40);
    EXPECT_DOUBLE_EQ(d.near_white_percent, 30);
    EXPECT_DOUBLE_EQ(d.near_black_percent, 20);
    // Transparent black counts for the spread: 250 - 0.
    EXPECT_EQ(d.color_range, 250);
    EXPECT_FALSE(d.blank);
    EXPECT_EQ(to_json(d).dump(),
        R"({"width":5,"height":2,"blank":false,"transparentPercent":40.0,"nearWhitePercent":30.0,"nearBlackPercent":20.0,"colorRange":250})");
}

TEST(BlankTest, an_empty_image_is_blank_and_fully_transparent)
{
    for (auto const& image : { RgbaImage { 0, 10, {} }, RgbaImage { 10, 0, {} }, RgbaImage { 10, 10, {} } }) {
        auto d = image_diagnostic(image);
        EXPECT_TRUE(d.blank);
        EXPECT_DOUBLE_EQ(d.transparent_percent, 100);
        EXPECT_EQ(d.color_range, 0);
    }
}

TEST(BlankTest, samples_large_images_with_a_stride)
{
    // 200 x 100 = 20000 pixels, 80000 bytes: stride 80000 / 16384 = 4, so
    // pixels 0, 4, 8, ... are looked at (5000 samples). Those are grey here
    // and every other pixel is red: the image tests as one colour.
    auto striped = image_of(200, 100, [](std::size_t i) { return i % 4 == 0 ? Pixel { 90, 90, 90, 255 } : Pixel { 255, 0, 0, 255 }; });
    auto d = image_diagnostic(striped);
    EXPECT_TRUE(d.blank);
    EXPECT_EQ(d.color_range, 0);

    // Below 8192 pixels every pixel counts: 90 x 90 = 8100.
    auto small = image_of(90, 90, [](std::size_t i) { return i % 4 == 0 ? Pixel { 90, 90, 90, 255 } : Pixel { 255, 0, 0, 255 }; });
    EXPECT_FALSE(image_diagnostic(small).blank);

    // Shares are of the samples: 1250 of the 5000 samples (every 16th pixel)
    // are transparent.
    auto holes = image_of(200, 100, [](std::size_t i) { return i % 16 == 0 ? Pixel { 0, 0, 0, 0 } : varied(i); });
    EXPECT_DOUBLE_EQ(image_diagnostic(holes).transparent_percent, 25);
}

TEST(Resize, fits_the_longer_side_into_1568)
{
    struct Case {
        ImageSize from;
        ImageSize to;
    };
    Case const cases[] = {
        { { 3000, 2000 }, { 1568, 1045 } }, // 2000 * 1568 / 3000 = 1045.33
        { { 2000, 3000 }, { 1045, 1568 } },
        { { 1568, 1000 }, { 1568, 1000 } },
        { { 1569, 1569 }, { 1568, 1568 } },
        { { 3136, 1001 }, { 1568, 501 } },  // 500.5 rounds away from zero
        { { 20000, 3 }, { 1568, 1 } },      // 0.24 is still one pixel
        { { 10, 10 }, { 10, 10 } },
    };
    for (auto const& c : cases) {
        auto got = fitted_size(c.from);
        EXPECT_EQ(got, c.to) << c.from.width << "x" << c.from.height << " gave " << got.width << "x" << got.height;
    }
}

TEST(Resize, averages_every_source_pixel_when_shrinking)
{
    // Alternating black and white columns: a filter that skipped pixels
    // would give black or white columns; the triangle filter gives grey.
    ImageSize from { 3000, 4 };
    ImageSize to { 1568, 2 };
    std::vector<std::uint8_t> rgb;
    for (std::uint32_t y = 0; y < from.height; ++y) {
        for (std::uint32_t x = 0; x < from.width; ++x)
            rgb.insert(rgb.end(), 3, x % 2 ? 255 : 0);
    }
    auto out = resize_rgb(rgb, from, to);
    ASSERT_EQ(out.size(), std::size_t(1568) * 2 * 3);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], 127.5, 40) << "at byte " << i;

    // A flat colour stays exactly that colour.
    std::vector<std::uint8_t> flat(std::size_t(300) * 200 * 3, 77);
    auto flat_out = resize_rgb(flat, { 300, 200 }, { 157, 105 });
    for (auto value : flat_out)
        ASSERT_EQ(value, 77);
}

namespace {

// The marker segments of a JPEG up to the start of the scan.
std::vector<std::pair<std::uint8_t, std::string>> jpeg_segments(std::string const& bytes)
{
    std::vector<std::pair<std::uint8_t, std::string>> segments;
    std::size_t at = 2;
    while (at + 4 <= bytes.size() && std::uint8_t(bytes[at]) == 0xFF) {
        auto marker = std::uint8_t(bytes[at + 1]);
        std::size_t length = (std::uint8_t(bytes[at + 2]) << 8) | std::uint8_t(bytes[at + 3]);
        segments.emplace_back(marker, bytes.substr(at + 4, length - 2));
        if (marker == 0xDA)
            break;
        at += 2 + length;
    }
    return segments;
}

// The example tables of the JPEG standard, in natural (row) order.
constexpr std::array<int, 64> luminance_table {
    16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
    18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};
constexpr std::array<int, 64> chrominance_table {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};
// Where the k-th value of a stored table sits in natural order.
constexpr std::array<int, 64> zigzag {
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

} // namespace

TEST(Jpeg, is_baseline_444_with_the_quality_85_tables)
{
    auto image = image_of(3000, 2000, [](std::size_t i) { return varied(i); });
    auto encoded = encode_for_ai(image);
    ASSERT_TRUE(encoded) << encoded.error();
    EXPECT_EQ(encoded->width, 1568u);
    EXPECT_EQ(encoded->height, 1045u);
    auto const& bytes = encoded->bytes;
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");

    bool jfif = false;
    bool frame = false;
    std::vector<std::string> tables;
    for (auto const& [marker, body] : jpeg_segments(bytes)) {
        EXPECT_NE(marker, 0xC2) << "progressive frame";
        if (marker == 0xE0)
            jfif = body.substr(0, 5) == std::string("JFIF\0", 5);
        if (marker == 0xDB) {
            // One or more tables: precision/id byte, then 64 bytes.
            for (std::size_t at = 0; at + 65 <= body.size(); at += 65) {
                EXPECT_EQ(std::uint8_t(body[at]) >> 4, 0) << "8-bit tables";
                tables.push_back(body.substr(at + 1, 64));
            }
        }
        if (marker == 0xC0) {
            frame = true;
            // Precision, height, width, component count, then per component
            // id, sampling factors, table.
            EXPECT_EQ(std::uint8_t(body[0]), 8);
            EXPECT_EQ((std::uint8_t(body[1]) << 8) | std::uint8_t(body[2]), 1045);
            EXPECT_EQ((std::uint8_t(body[3]) << 8) | std::uint8_t(body[4]), 1568);
            ASSERT_EQ(std::uint8_t(body[5]), 3);
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(std::uint8_t(body[6 + c * 3 + 1]), 0x11) << "component " << c << " is subsampled";
        }
    }
    EXPECT_TRUE(jfif);
    EXPECT_TRUE(frame);
    ASSERT_EQ(tables.size(), 2u);
    // Quality 85 scales the example tables by 30 %: (q * 30 + 50) / 100.
    for (int k = 0; k < 64; ++k) {
        auto scaled = [&](std::array<int, 64> const& table) { return std::clamp((table[zigzag[k]] * 30 + 50) / 100, 1, 255); };
        EXPECT_EQ(std::uint8_t(tables[0][k]), scaled(luminance_table)) << "luminance " << k;
        EXPECT_EQ(std::uint8_t(tables[1][k]), scaled(chrominance_table)) << "chrominance " << k;
    }
}

TEST(Jpeg, keeps_small_images_and_reports_encoder_failures)
{
    auto small = encode_for_ai(image_of(1568, 1000, [](std::size_t i) { return varied(i); }));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 1568u);
    EXPECT_EQ(small->height, 1000u);

    auto empty = encode_for_ai(RgbaImage { 0, 0, {} });
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().starts_with("jpeg encode failed: ")) << empty.error();
}

// --- Selection -----------------------------------------------------------------

namespace {

constexpr std::uint32_t own_pid = 4242;

CaptureWindow window(std::uint32_t id, WindowGeometry geometry, std::int64_t pid = 100, std::string title = "Editor",
    std::string app_name = "editor")
{
    return { id, pid, app_name, title, false, geometry };
}

desktop::WindowRecord on_screen(std::int64_t number, std::int64_t layer = 0, std::optional<double> alpha = std::nullopt)
{
    desktop::WindowRecord record;
    record.number = number;
    record.layer = layer;
    record.alpha = alpha;
    return record;
}

std::vector<std::uint32_t> ids(std::vector<CaptureCandidate> const& candidates)
{
    std::vector<std::uint32_t> list;
    for (auto const& candidate : candidates)
        list.push_back(candidate.rect.id);
    return list;
}

} // namespace

TEST(CaptureSelection, keeps_only_other_applications_large_visible_windows)
{
    std::vector<CaptureWindow> windows {
        window(1, { 0, 0, 80, 60 }),
        window(2, { 0, 0, 79, 60 }),
        window(3, { 0, 0, 80, 59 }),
        window(4, { 0, 0, 500, 400 }, own_pid),
        window(5, { 0, 0, 500, 400 }, 100, "Notes about MiReVaN"),
        window(6, { 0, 0, 500, 400 }, 100, "x", "Dorvale helper"),
        window(7, { 0, 0, 500, 400 }, 100, "x", "Dock"),
        window(8, { 0, 0, 500, 400 }, 100, "MenuBar"),
        window(9, { 0, 0, 500, 400 }),
        window(10, { -50, -20, 500, 400 }),
    };
    windows[8].minimized = true;
    windows.push_back({ 11, std::nullopt, std::nullopt, std::nullopt, std::nullopt, WindowGeometry { 5, 5, 300, 300 } });
    windows.push_back({ 12, 100, "a", "b", false, std::nullopt });

    auto candidates = candidate_windows(windows, std::nullopt, own_pid);
    // Without a stacking list the facility's order stays.
    EXPECT_EQ(ids(candidates), (std::vector<std::uint32_t> { 1, 10, 11 }));
    EXPECT_EQ(candidates[1].rect, (desktop::PlatformWindow { 10, -50, -20, 500, 400 }));
}

TEST(CaptureSelection, the_stacking_list_orders_and_filters)
{
    std::vector<CaptureWindow> windows {
        window(1, { 0, 0, 200, 200 }),
        window(2, { 0, 0, 200, 200 }),
        window(3, { 0, 0, 200, 200 }),
        window(4, { 0, 0, 200, 200 }),
        window(5, { 0, 0, 200, 200 }),
        window(6, { 0, 0, 200, 200 }),
    };
    std::vector<desktop::WindowRecord> stacking {
        on_screen(3),
        on_screen(1, 0, 0.06),
        on_screen(2, 0, 0.05), // faded out
        on_screen(4, 3),       // a floating layer
        on_screen(6),
        // 5 is not on screen.
    };
    stacking.push_back({}); // an entry without a layer or number
    EXPECT_EQ(ids(candidate_windows(windows, stacking, own_pid)), (std::vector<std::uint32_t> { 3, 1, 6 }));
}

TEST(CaptureSelection, picks_the_front_most_window_under_a_probe_point)
{
    // The pet at (100, 100), 100 x 100: probes at (150, 150), (150, 182),
    // (150, 208), (125, 170), (175, 170).
    ScreenContextRect pet { 100, 100, 100, 100 };
    auto pick = [&](std::vector<CaptureWindow> windows) -> std::optional<std::uint32_t> {
        static std::vector<CaptureCandidate> candidates;
        candidates = candidate_windows(std::move(windows), std::nullopt, own_pid);
        auto const* chosen = select_window(candidates, pet);
        return chosen ? std::optional(chosen->rect.id) : std::nullopt;
    };
    // Front-most wins, even when a window behind holds more probe points.
    EXPECT_EQ(pick({ window(1, { 170, 160, 100, 100 }), window(2, { 0, 0, 400, 400 }) }), 1u);
    // A probe on the left or top edge is inside; on the right or bottom edge outside.
    EXPECT_EQ(pick({ window(1, { 175, 0, 100, 169 }), window(2, { 0, 0, 400, 400 }) }), 2u);
    EXPECT_EQ(pick({ window(1, { 0, 0, 125, 170 }), window(2, { 0, 0, 400, 400 }) }), 2u);
    EXPECT_EQ(pick({ window(1, { 0, 0, 126, 171 }), window(2, { 0, 0, 400, 400 }) }), 1u);
    EXPECT_EQ(pick({ window(1, { 175, 170, 100, 100 }) }), 1u);
    // Standing on a window's top edge: the point 8 below the pet is on it.
    EXPECT_EQ(pick({ window(1, { 0, 205, 400, 200 }) }), 1u);
    // No probe inside: the front-most window that overlaps with some area.
    EXPECT_EQ(pick({ window(1, { 0, 0, 110, 110 }), window(2, { 190, 190, 100, 100 }) }), 1u);
    EXPECT_EQ(pick({ window(2, { 190, 190, 100, 100 }), window(1, { 0, 0, 110, 110 }) }), 2u);
    EXPECT_EQ(pick({ window(1, { 190, 100, 100, 100 }) }), 1u);
    // Touching edges only: nothing.
    EXPECT_EQ(pick({ window(1, { 200, 100, 100, 100 }), window(2, { 0, 0, 100, 100 }) }), std::nullopt);
    EXPECT_EQ(pick({}), std::nullopt);
}

TEST(CaptureSelection, clamps_the_pets_rectangle)
{
    auto const nan = std::nan("");
    auto const inf = HUGE_VAL;
    EXPECT_EQ(clamp_context_rect(250000, -250000, 0, -5), (ScreenContextRect { 100000, -100000, 1, 1 }));
    EXPECT_EQ(clamp_context_rect(nan, inf, nan, inf), (ScreenContextRect { 0, 0, 1, 1 }));
    EXPECT_EQ(clamp_context_rect(10.5, 20, 5000, 64), (ScreenContextRect { 10.5, 20, 4096, 64 }));
}
