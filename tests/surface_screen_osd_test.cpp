// Cleaning the screen tutor's points and choosing the overlay's monitor.

#include "surface_windows/placement.hpp"
#include "surface_windows/screen_osd.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mirevan::surface_windows {
namespace {

// Without n the cleaning numbers the point by position, and without a label it becomes "Here".
ScreenOsdPointArg point(double x, double y, std::optional<std::uint32_t> n = std::nullopt, std::optional<std::string> label = std::nullopt)
{
    return { n, x, y, std::move(label) };
}

std::vector<std::uint32_t> numbers(std::vector<ScreenOsdPoint> const& points)
{
    std::vector<std::uint32_t> result;
    for (auto const& p : points)
        result.push_back(p.n);
    return result;
}

// Counts the bytes that do not continue a UTF-8 sequence (10xxxxxx). A three-byte Chinese
// character therefore counts once.
std::size_t characters(std::string const& text)
{
    std::size_t count = 0;
    for (unsigned char byte : text)
        count += (byte & 0xC0) != 0x80;
    return count;
}

// Points with a coordinate that is not finite go first, then the rest are numbered and cut at
// five. A requested number from 1 to 5 stays; others give way to the position among the kept
// points. Requests 0, 6 and 5 thus become 1, 2 and 5.
TEST(ScreenOsdPoints, keep_five_finite_points_numbered_by_request_or_position)
{
    double const nan = std::nan("");
    double const inf = std::numeric_limits<double>::infinity();
    struct Case {
        char const* what;
        std::vector<ScreenOsdPointArg> points;
        std::vector<std::uint32_t> numbers;
    } const cases[] = {
        { "seven points give the first five", { point(1, 1), point(2, 2), point(3, 3), point(4, 4), point(5, 5), point(6, 6), point(7, 7) }, { 1, 2, 3, 4, 5 } },
        { "a skipped point uses up no number", { point(nan, 1), point(2, 2) }, { 1 } },
        { "an infinite coordinate is skipped", { point(1, inf), point(2, 2), point(3, 3) }, { 1, 2 } },
        { "0 and 6 become the position", { point(1, 1, 0), point(2, 2, 6), point(3, 3, 5) }, { 1, 2, 5 } },
        { "a requested 4 on the first point stays", { point(1, 1, 4) }, { 4 } },
        { "numbers are not made unique", { point(1, 1, 2), point(2, 2, 2) }, { 2, 2 } },
        { "skipped points do not count towards five", { point(nan, 0), point(1, 1), point(2, 2), point(3, 3), point(4, 4), point(5, 5), point(6, 6) }, { 1, 2, 3, 4, 5 } },
        { "nothing usable", { point(nan, nan) }, {} },
    };
    for (auto const& c : cases)
        EXPECT_EQ(numbers(clean_screen_osd_points(c.points)), c.numbers) << c.what;

    // Finite coordinates that are too large are held at 100000 either way, not dropped as infinite
    // ones are.
    auto cleaned = clean_screen_osd_points({ point(2000000, -2000000) });
    EXPECT_EQ(cleaned[0].x, 100000);
    EXPECT_EQ(cleaned[0].y, -100000);
    EXPECT_EQ(cleaned[0].label, "Here");
}

TEST(ScreenOsdPoints, the_anchor_is_the_first_point_numbered_one_else_the_first)
{
    // Each point's x is its index, so the x of the anchor tells which point was chosen: 1 for { 3,
    // 1, 1 }, and 0 for { 2, 3 }, which has no point numbered one.
    auto first_of = [](std::vector<std::uint32_t> const& ns) {
        std::vector<ScreenOsdPointArg> args;
        for (std::size_t i = 0; i < ns.size(); ++i)
            args.push_back(point(double(i), 0, ns[i]));
        return screen_osd_anchor(clean_screen_osd_points(args)).x;
    };
    EXPECT_EQ(first_of({ 3, 1, 1 }), 1);
    EXPECT_EQ(first_of({ 2, 3 }), 0);
}

// White space is collapsed and trimmed before the default applies, so a label of nothing but
// spaces counts as absent. The ideographic and the no-break space count as white space too.
TEST(ScreenOsdPoints, labels_are_collapsed_cut_at_48_characters_and_default_to_here)
{
    struct Case {
        char const* what;
        std::optional<std::string> label;
        std::string expected;
    } const cases[] = {
        { "white space runs", std::string(" \t Save \n  file\r\n "), "Save file" },
        { "absent", std::nullopt, "Here" },
        { "empty", std::string(""), "Here" },
        { "only white space, Unicode included", std::string(" \u3000\u00a0\n"), "Here" },
        { "ideographic space between words", std::string("保存\u3000文件"), "保存 文件" },
        { "60 characters keep 48", std::string(60, 'a'), std::string(48, 'a') },
    };
    for (auto const& c : cases)
        EXPECT_EQ(sanitize_screen_osd_label(c.label), c.expected) << c.what;

    // Chinese text is cut by characters, never inside one.
    std::string chinese;
    for (int i = 0; i < 60; ++i)
        chinese += "点";
    auto cut = sanitize_screen_osd_label(chinese);
    EXPECT_EQ(characters(cut), 48u);
    // 48 characters of three bytes each make 144 bytes, so the limit is not one of bytes.
    EXPECT_EQ(cut.size(), 48u * 3);
    // An emoji outside the basic plane counts as one character.
    auto emoji = sanitize_screen_osd_label(std::string(47, 'a') + "\U0001F600tail");
    // 47 letters and the emoji fill the 48 places and "tail" is cut. Counting UTF-16 units would
    // make the emoji two and lose it.
    EXPECT_EQ(emoji, std::string(47, 'a') + "\U0001F600");
    // Broken UTF-8 from an internal caller stays valid text.
    EXPECT_EQ(sanitize_screen_osd_label(std::string("a\xff" "b")), "a\uFFFDb");
}

// An absent time and a time of 0 differ: the first takes the default 2800 ms, the second is raised
// to the minimum of 800 ms.
TEST(ScreenOsdPoints, display_time_defaults_and_clamps)
{
    EXPECT_EQ(screen_osd_duration(std::nullopt), 2800u);
    EXPECT_EQ(screen_osd_duration(0), 800u);
    EXPECT_EQ(screen_osd_duration(100000), 8000u);
    EXPECT_EQ(screen_osd_duration(5000), 5000u);
}

// Anchors are in logical points, so monitor bounds are divided by their scale before the search:
// at scale 2 the first monitor ends at 1440 and x 1500 is on the second. A right edge belongs to
// the neighbour. With no usable monitor, a 1280 × 800 area is centred on the anchor, 700 - 640 =
// 60 and 500 - 400 = 100, and its corner is held at -100000.
TEST(ScreenOsdPlacement, covers_the_whole_monitor_holding_the_anchor)
{
    // The work area starts 30 lower than the monitor, so an expected y of 0 shows that the full
    // bounds were used.
    Monitor left { { 0, 0, 1920, 1080 }, { 0, 30, 1920, 1050 }, 1, true };
    Monitor right { { 1920, 0, 1280, 1024 }, { 1920, 0, 1280, 1024 }, 1, false };
    Monitor retina_right { { 2880, 0, 2880, 1800 }, { 2880, 0, 2880, 1800 }, 2, false };
    Monitors pair = std::vector<Monitor> { left, right };
    struct Case {
        char const* what;
        Monitors monitors;
        double x, y;
        LogicalRect expected;
    } const cases[] = {
        // The whole monitor, not its work area.
        { "inside the left monitor", pair, 100, 100, { 0, 0, 1920, 1080 } },
        { "exactly on the left monitor's right edge", pair, 1920, 10, { 1920, 0, 1280, 1024 } },
        { "on no monitor: the primary", pair, 5000, 5000, { 0, 0, 1920, 1080 } },
        { "scale 2: physical pixels halved", std::vector<Monitor> { { { 0, 0, 2880, 1800 }, {}, 2, true }, retina_right }, 1500, 10, { 1440, 0, 1440, 900 } },
        { "no monitor information", std::nullopt, 700, 500, { 60, 100, 1280, 800 } },
        { "an empty monitor", std::vector<Monitor> { { { 0, 0, 0, 0 }, {}, 1, true } }, -99999, 0, { -100000, -400, 1280, 800 } },
    };
    for (auto const& c : cases) {
        auto placement = screen_osd_fullscreen_placement_for(c.monitors, c.x, c.y);
        EXPECT_EQ(placement.x, c.expected.x) << c.what;
        EXPECT_EQ(placement.y, c.expected.y) << c.what;
        EXPECT_EQ(placement.width, c.expected.width) << c.what;
        EXPECT_EQ(placement.height, c.expected.height) << c.what;
    }
}

}
}
