// The screen tutor's markers as the shell lays them out, animates them and
// shapes their window without a compositor.

#include "surface_windows/marker_overlay.hpp"

#include <gtest/gtest.h>

namespace mirevan::surface_windows {
namespace {

bool covers(std::vector<PixelRect> const& rows, int x, int y)
{
    for (auto const& r : rows) {
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height)
            return true;
    }
    return false;
}

ScreenOsdPoint point(double x, double y, std::uint32_t n = 1, std::string label = "Here") { return { n, x, y, std::move(label) }; }

PixelRect const monitor { 0, 0, 1440, 900 };

TEST(MarkerTiming, the_ring_loops_from_small_and_strong_to_large_and_gone)
{
    auto start = marker_ring_at(0);
    EXPECT_DOUBLE_EQ(start.scale, 0.66);
    EXPECT_DOUBLE_EQ(start.opacity, 0.85);
    auto end = marker_ring_at(1449.99);
    EXPECT_NEAR(end.scale, 1.18, 1e-3);
    EXPECT_NEAR(end.opacity, 0, 1e-3);
    // Again from the start after each 1.45 s.
    EXPECT_DOUBLE_EQ(marker_ring_at(2 * 1450).scale, 0.66);
    EXPECT_NEAR(marker_ring_at(1450 + 300).scale, marker_ring_at(300).scale, 1e-9);
    // Eased out: past half its way at half its time, and never back.
    EXPECT_GT(marker_ring_at(725).scale, (0.66 + 1.18) / 2);
    double last = 0;
    for (double ms = 0; ms < 1450; ms += 10) {
        EXPECT_GE(marker_ring_at(ms).scale, last) << ms;
        last = marker_ring_at(ms).scale;
    }
}

TEST(MarkerTiming, the_disc_pops_in_180_ms_and_stays)
{
    EXPECT_DOUBLE_EQ(marker_pop_at(0).scale, 0.82);
    EXPECT_DOUBLE_EQ(marker_pop_at(0).opacity, 0);
    EXPECT_NEAR(marker_pop_at(180).scale, 1, 1e-9);
    EXPECT_NEAR(marker_pop_at(180).opacity, 1, 1e-9);
    EXPECT_NEAR(marker_pop_at(5000).opacity, 1, 1e-9);
    EXPECT_GT(marker_pop_at(90).opacity, 0.5);
}

TEST(MarkerTiming, the_layer_fades_in_and_out_in_150_ms_and_turns_back_from_where_it_was)
{
    LayerFade fade;
    EXPECT_EQ(fade.opacity_at(0), 0);
    fade.fade_in(1000);
    EXPECT_EQ(fade.opacity_at(1000), 0);
    EXPECT_FALSE(fade.settled_at(1100));
    EXPECT_NEAR(fade.opacity_at(1150), 1, 1e-9);
    EXPECT_TRUE(fade.settled_at(1150));

    fade.fade_out(4000);
    EXPECT_NEAR(fade.opacity_at(4000), 1, 1e-9);
    double const halfway = fade.opacity_at(4075);
    EXPECT_GT(halfway, 0);
    EXPECT_LT(halfway, 1);
    EXPECT_NEAR(fade.opacity_at(4150), 0, 1e-9);

    // A show halfway through the fade-out turns back without a jump.
    LayerFade back;
    back.fade_in(0);
    back.fade_out(1000);
    back.fade_in(1075);
    EXPECT_NEAR(back.opacity_at(1075), halfway, 1e-9);
    EXPECT_NEAR(back.opacity_at(1225), 1, 1e-9);

    // Without a compositor it jumps.
    back.set(0);
    EXPECT_EQ(back.opacity_at(1100), 0);
    EXPECT_TRUE(back.settled_at(1100));
}

TEST(MarkerLayout, parts_sit_around_the_point_in_window_points)
{
    // A point on the second monitor (origin 1440, 0) at (1540.4, 300).
    auto marker = layout_marker(point(1540.4, 300, 2, "Save"), 1440, 0, 60, 15, monitor);
    EXPECT_EQ(marker.n, 2u);
    // On a whole point.
    EXPECT_EQ(marker.anchor_x, 100);
    EXPECT_EQ(marker.anchor_y, 300);
    EXPECT_EQ(marker.square, (LogicalRect { 68, 268, 64, 64 }));
    // The badge's top-right corner 16 beyond the square's (132, 268).
    EXPECT_EQ(marker.badge, (LogicalRect { 124, 252, 24, 24 }));
    // 60 of text, 10 of padding and 1 of border each side; 15 + 4 + 4 + 1 + 1 high; 34 below the point.
    EXPECT_EQ(marker.label_box, (LogicalRect { 59, 334, 82, 25 }));
    // The ring at its largest reaches 59, the disc's glow 60: 61 with the edge.
    EXPECT_EQ(marker.animated, (PixelRect { 39, 239, 122, 122 }));
    // The pill's shadow reaches 29 beyond it (12 lower): past the ring's
    // reach sideways and below.
    EXPECT_EQ(marker.extent, (PixelRect { 59 - 29, 239, 82 + 2 * 29, 334 + 25 + 12 + 29 - 239 }));

    // A long label is held at 200 wide, centred.
    auto wide = layout_marker(point(700, 400), 0, 0, 640, 15, monitor);
    EXPECT_EQ(wide.label_box.width, 200);
    EXPECT_EQ(wide.label_box.x, 600);
}

TEST(MarkerLayout, what_lies_outside_the_monitor_is_clipped)
{
    // Near the right edge: the marker keeps its place and is cut.
    auto edge = layout_marker(point(1430, 890), 0, 0, 40, 15, monitor);
    EXPECT_EQ(edge.anchor_x, 1430);
    EXPECT_EQ(edge.extent.x + edge.extent.width, 1440);
    EXPECT_EQ(edge.extent.y + edge.extent.height, 900);
    EXPECT_EQ(edge.animated.x + edge.animated.width, 1440);
    // Left of the window: nothing of it is drawn.
    auto outside = layout_marker(point(-500, 300), 0, 0, 40, 15, monitor);
    EXPECT_TRUE(outside.extent.empty());
    EXPECT_TRUE(outside.animated.empty());
    EXPECT_TRUE(marker_solid_region(outside, marker_ring_at(0), monitor).empty());

    ScreenOsdPayload payload { { point(1500, 100), point(1600, 200, 3, "Two words") }, 1440, 0, 2800 };
    std::vector<std::string> measured;
    auto markers = layout_markers(payload, monitor, [&](std::string const& label) {
        measured.push_back(label);
        return std::pair { 50.0, 15.0 };
    });
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[1].anchor_x, 160);
    EXPECT_EQ(markers[1].label, "Two words");
    EXPECT_EQ(measured, (std::vector<std::string> { "Here", "Two words" }));
}

TEST(MarkerShape, without_a_compositor_only_the_solid_parts_show_never_a_square)
{
    auto marker = layout_marker(point(300, 300), 0, 0, 60, 15, monitor);
    auto const faded = marker_solid_region(marker, { 1.1, 0.2 }, monitor);
    struct Case {
        char const* what;
        int x, y;
        bool shown;
    } const cases[] = {
        { "the disc's border", 300 + 31, 300, true },
        { "the crosshair's vertical line", 299, 300 - 20, true },
        { "the crosshair's horizontal line", 300 + 20, 299, true },
        { "the centre dot", 302, 302, true },
        { "the badge", 336, 264, true },
        { "the badge's white ring", 336 + 13, 264, true },
        { "the label's pill", 300, 346, true },
        { "the pill's corner stays rounded", 259, 334, false },
        { "the disc's see-through fill", 315, 315, false },
        { "the square's corner", 300 - 31, 300 - 31, false },
        { "the glow beyond the disc", 300 + 40, 300, false },
        { "the pill's shadow", 300, 334 + 25 + 8, false },
        { "a faint ring", 300 + 60, 300, false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(covers(faded, c.x, c.y), c.shown) << c.what;

    // The ring shows while it is at least half opaque, one point wide.
    auto const strong = marker_solid_region(marker, { 1, 0.6 }, monitor);
    EXPECT_TRUE(covers(strong, 300 + 49, 300));
    EXPECT_TRUE(covers(strong, 300 - 50, 300));
    EXPECT_FALSE(covers(strong, 300 + 47, 300));
    EXPECT_FALSE(covers(faded, 300 + 49, 300));
    // At its smallest (0.66, just outside the disc) it still leaves no gap:
    // each of its rows gains a point on the right.
    auto const small = marker_solid_region(marker, marker_ring_at(0), monitor);
    for (int row = 300 - 32; row < 300 + 32; ++row) {
        bool gained = false;
        for (int x = 300; x < 340 && !gained; ++x)
            gained = covers(small, x, row) && !covers(faded, x, row);
        EXPECT_TRUE(gained) << row;
    }

    // Rows never leave the window.
    auto corner = layout_marker(point(5, 5), 0, 0, 60, 15, monitor);
    for (auto const& row : marker_solid_region(corner, { 1, 1 }, monitor))
        EXPECT_TRUE(row.x >= 0 && row.y >= 0 && row.x + row.width <= 1440 && row.y + row.height <= 900);
}

}
}
