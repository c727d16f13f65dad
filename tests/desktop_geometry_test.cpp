/*
 * Checks how monitor rectangles and a cursor position in physical pixels become logical points.
 * The queries are given the monitors and the cursor as plain values, so no real display is needed
 * and the tests can run in any order. The cursor picks a monitor by its full geometry, that
 * monitor's scale divides the coordinates, and the primary monitor steps in when the cursor is
 * over none.
 */
#include "desktop/desktop_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace mirevan;
using namespace mirevan::desktop;

namespace {

Monitor monitor(PhysicalRect geometry, PhysicalRect work_area, double scale, bool primary)
{
    return { geometry, work_area, scale, primary };
}

// Two monitors side by side: a primary 1280x800 at scale 1 with a 30 pixel
// panel on top, and a 2880x1800 one at scale 2 to its right with a work area
// of 2880x1750 from y 50.
std::vector<Monitor> const two_monitors {
    monitor({ 0, 0, 1280, 800 }, { 0, 30, 1280, 770 }, 1, true),
    monitor({ 1280, 0, 2880, 1800 }, { 1280, 50, 2880, 1750 }, 2, false),
};

// Takes the numbers apart field by field so that each is compared with floating-point tolerance
// and a mismatch names its field.
void expect_bounds(DisplayBounds const& got, DisplayBounds const& want)
{
    EXPECT_EQ(got.available, want.available);
    EXPECT_DOUBLE_EQ(got.left, want.left);
    EXPECT_DOUBLE_EQ(got.top, want.top);
    EXPECT_DOUBLE_EQ(got.width, want.width);
    EXPECT_DOUBLE_EQ(got.height, want.height);
}

TEST(DisplayBoundsQuery, work_area_of_the_monitor_under_the_cursor_in_logical_points)
{
    // 1280/2 = 640, 50/2 = 25, 2880/2 = 1440, 1750/2 = 875.
    expect_bounds(display_bounds_for(two_monitors, PhysicalPoint { 2000, 900 }), { true, 640, 25, 1440, 875 });
    // This point lies in the panel strip above the work area, which starts at y 30, so the monitor
    // must be matched by its geometry and not by its work area.
    expect_bounds(display_bounds_for(two_monitors, PhysicalPoint { 10, 10 }), { true, 0, 30, 1280, 770 });
}

TEST(DisplayBoundsQuery, falls_back_to_the_primary_monitor)
{
    DisplayBounds primary { true, 0, 30, 1280, 770 };
    expect_bounds(display_bounds_for(two_monitors, std::nullopt), primary);
    expect_bounds(display_bounds_for(two_monitors, PhysicalPoint { -5, -5 }), primary);
    // Comparisons with NaN are false, so such a point lies in no monitor and takes the same
    // fallback as one off every screen.
    expect_bounds(display_bounds_for(two_monitors, PhysicalPoint { std::nan(""), 10 }), primary);
}

TEST(DisplayBoundsQuery, is_unavailable_without_monitors_or_with_an_empty_work_area)
{
    expect_bounds(display_bounds_for({}, PhysicalPoint { 1, 1 }), { false, 0, 0, 0, 0 });
    // No primary and the cursor over no monitor.
    expect_bounds(display_bounds_for({ monitor({ 0, 0, 100, 100 }, { 0, 0, 100, 100 }, 1, false) }, PhysicalPoint { 500, 500 }),
        { false, 0, 0, 0, 0 });
    // A monitor is found here, but its work area has no height: the answer is unavailable yet
    // still carries the rectangle's position and width.
    auto empty = display_bounds_for({ monitor({ 0, 0, 100, 100 }, { 0, 20, 100, 0 }, 1, true) }, PhysicalPoint { 1, 1 });
    expect_bounds(empty, { false, 0, 20, 100, 0 });
}

TEST(DisplayBoundsQuery, unusable_scale_factors_leave_pixels_unscaled)
{
    // Each of these counts as a scale of 1, so the top of 50 stays 50 instead of becoming
    // infinite, negative, NaN or zero.
    for (double scale : { 0.0, -2.0, std::nan(""), std::numeric_limits<double>::infinity() }) {
        std::vector<Monitor> monitors { monitor({ 0, 0, 2880, 1800 }, { 0, 50, 2880, 1750 }, scale, true) };
        expect_bounds(display_bounds_for(monitors, PhysicalPoint { 5, 5 }), { true, 0, 50, 2880, 1750 });
    }
}

TEST(CursorQuery, scales_by_the_monitor_under_the_cursor)
{
    // The whole desktop coordinate is divided by the scale, without first subtracting the
    // monitor's origin: 2000 / 2 = 1000, not (2000 - 1280) / 2 = 360.
    auto on_second = cursor_position_for(two_monitors, PhysicalPoint { 2000, 900 });
    EXPECT_TRUE(on_second.available);
    EXPECT_DOUBLE_EQ(on_second.x, 1000);
    EXPECT_DOUBLE_EQ(on_second.y, 450);

    // Over no monitor: the primary monitor's scale; without monitors: 1.
    std::vector<Monitor> hidpi_primary { monitor({ 0, 0, 100, 100 }, { 0, 0, 100, 100 }, 2, true) };
    auto outside = cursor_position_for(hidpi_primary, PhysicalPoint { 300, 400 });
    EXPECT_DOUBLE_EQ(outside.x, 150);
    EXPECT_DOUBLE_EQ(outside.y, 200);
    // Availability depends on the cursor having been read, not on a monitor being found.
    auto bare = cursor_position_for({}, PhysicalPoint { 300, 400 });
    EXPECT_TRUE(bare.available);
    EXPECT_DOUBLE_EQ(bare.x, 300);
}

TEST(CursorQuery, an_unreadable_cursor_is_unavailable_at_zero)
{
    auto unknown = cursor_position_for(two_monitors, std::nullopt);
    EXPECT_FALSE(unknown.available);
    EXPECT_EQ(unknown.x, 0);
    EXPECT_EQ(unknown.y, 0);
}

TEST(DesktopAnswers, keep_their_key_order)
{
    // Compared as text because comparing parsed objects could miss a change in key order; whole
    // doubles keep their ".0".
    EXPECT_EQ(to_json(DisplayBounds { true, 1, 2, 3, 4 }).dump(), R"({"available":true,"left":1.0,"top":2.0,"width":3.0,"height":4.0})");
    EXPECT_EQ(to_json(CursorPosition { false, 0, 0 }).dump(), R"({"available":false,"x":0.0,"y":0.0})");
}


TEST(Monitors, the_edges_and_the_overlap_of_physical_rectangles)
{
    // Spans x from -100 to 100 and y from 0 to 100. The left and top edges belong to it, the right
    // and bottom ones do not, so a point on the border of two adjoining monitors is in just one.
    PhysicalRect screen { -100, 0, 200, 100 };
    struct Case {
        PhysicalPoint point;
        bool inside;
    };
    for (auto [point, inside] : std::vector<Case> { { { -100, 0 }, true }, { { 99.5, 99.5 }, true }, { { 100, 50 }, false },
             { { 0, 100 }, false }, { { std::nan(""), 1 }, false }, { { -std::numeric_limits<double>::infinity(), 1 }, false } })
        EXPECT_EQ(screen.contains(point), inside) << point.x << "," << point.y;

    EXPECT_EQ(screen.intersected({ 50, 50, 200, 200 }), (PhysicalRect { 50, 50, 50, 50 }));
    // Subtracting the edges would give a width of 100 - 500 = -400; rectangles that do not meet
    // must report 0 instead.
    auto apart = screen.intersected({ 500, 500, 10, 10 });
    EXPECT_TRUE(apart.empty());
    EXPECT_EQ(apart.width, 0);
}

TEST(Monitors, the_one_under_a_point_else_the_primary_one)
{
    // The addresses are compared: the result points into the vector passed in, so it is valid only
    // as long as that vector is.
    EXPECT_EQ(monitor_at_or_primary(two_monitors, { 2000, 900 }), &two_monitors[1]);
    EXPECT_EQ(monitor_at_or_primary(two_monitors, { -5, -5 }), &two_monitors[0]);
    std::vector<Monitor> no_primary { monitor({ 0, 0, 10, 10 }, { 0, 0, 10, 10 }, 1, false) };
    EXPECT_EQ(monitor_at_or_primary(no_primary, { 50, 50 }), nullptr);
    EXPECT_EQ(two_monitors[1].logical_work_area(), (LogicalRect { 640, 25, 1440, 875 }));
}

}
