/*
 * Checks the hold meter from the JSON a page sends to the value a window is told to draw. A reader
 * turns JSON into a meter or an error; pure functions of the elapsed milliseconds then give its
 * fill, its entrance and its flash, so no test here waits on a clock. The last test sends the same
 * JSON through the command table and looks at what reached the fake pet window.
 */
#include "desktop/hold_meter.hpp"
#include "support/invoke.hpp"
#include "desktop_fake_app.hpp"

#include <gtest/gtest.h>

using namespace mirevan;
using namespace mirevan::desktop;

namespace {

// A meter the reader accepts. The refusal loop changes one field of a new copy, so a refusal can
// come from that field alone.
Json filling_meter()
{
    return Json { { "visible", true }, { "x", 1042 }, { "y", 146 }, { "width", 214 }, { "height", 42 }, { "progress", 0.25 }, { "fullInMs", 2250 }, { "complete", false } };
}

}

TEST(HoldMeter, reads_a_meter_and_refuses_what_is_out_of_range)
{
    auto meter = read_hold_meter(filling_meter());
    ASSERT_TRUE(meter) << meter.error();
    EXPECT_TRUE(meter->visible);
    EXPECT_EQ(meter->rect.x, 1042);
    EXPECT_EQ(meter->rect.height, 42);
    EXPECT_EQ(meter->full_in_ms, 2250);
    // A hidden meter needs nothing else.
    auto hidden = read_hold_meter(Json { { "visible", false } });
    ASSERT_TRUE(hidden);
    EXPECT_FALSE(hidden->visible);
    // Progress must lie in 0 to 1, the time left may be neither negative nor huge, the width may
    // not be zero, and types are not converted: "12" is no number and 1 is no boolean.
    for (auto const& [key, value] : std::vector<std::pair<std::string, Json>> {
             { "progress", 1.5 }, { "progress", -0.1 }, { "fullInMs", -1 }, { "fullInMs", 1e9 }, { "width", 0 }, { "x", "12" }, { "complete", 1 } }) {
        auto bad = filling_meter();
        bad[key] = value;
        EXPECT_FALSE(read_hold_meter(bad)) << key << " " << value.dump();
    }
    EXPECT_FALSE(read_hold_meter(Json::array()));
}

TEST(HoldMeter, fills_from_the_progress_sent_to_full_in_the_time_left)
{
    auto meter = read_hold_meter(filling_meter()).value();
    // A quarter full with 2250 ms left: half of the rest after 1125 ms.
    EXPECT_DOUBLE_EQ(hold_meter_progress(meter, 0), 0.25);
    EXPECT_DOUBLE_EQ(hold_meter_progress(meter, 1125), 0.625);
    EXPECT_DOUBLE_EQ(hold_meter_progress(meter, 5000), 1);
    // With no time left there is nothing to fill over, so the meter stays at the progress sent,
    // however late it is drawn. Being complete is what shows it full.
    meter.full_in_ms = 0;
    EXPECT_DOUBLE_EQ(hold_meter_progress(meter, 1000), 0.25);
    meter.complete = true;
    EXPECT_DOUBLE_EQ(hold_meter_progress(meter, 0), 1);
}

TEST(HoldMeter, rises_in_and_flashes_as_the_stylesheet_animates_it)
{
    auto start = hold_meter_entrance(0);
    EXPECT_DOUBLE_EQ(start.opacity, 0);
    EXPECT_DOUBLE_EQ(start.dy, -8);
    // CSS's ease is past half way at half the time.
    auto middle = hold_meter_entrance(70);
    EXPECT_GT(middle.opacity, 0.6);
    EXPECT_LT(middle.opacity, 0.9);
    auto end = hold_meter_entrance(160);
    EXPECT_DOUBLE_EQ(end.opacity, 1);
    EXPECT_DOUBLE_EQ(end.dy, 0);
    // Brightness 1.9 at 45 % of 360 ms, none before and after.
    EXPECT_DOUBLE_EQ(hold_meter_flash(0), 1);
    EXPECT_NEAR(hold_meter_flash(162), 1.9, 1e-6);
    // 81 ms is half way to the peak, where a straight rise would give 1 + 0.9 / 2 = 1.45; the
    // eased curve must already be above that.
    EXPECT_GT(hold_meter_flash(81), 1.45);
    EXPECT_LT(hold_meter_flash(300), 1.45);
    EXPECT_DOUBLE_EQ(hold_meter_flash(360), 1);
}

TEST(HoldMeter, only_the_pet_window_draws_it)
{
    test::FakeApp app;
    auto& pet = app.add_window("main");
    ipc::CommandTable table;
    register_hold_meter_commands(table);
    auto const args = Json { { "meter", filling_meter() } }.dump();
    EXPECT_FALSE(test::invoke(table, app, "draw_hold_meter", args, "pal-menu"));
    ASSERT_TRUE(test::invoke(table, app, "draw_hold_meter", args));
    ASSERT_TRUE(pet.hold_meter);
    EXPECT_DOUBLE_EQ(pet.hold_meter->progress, 0.25);
}
