/*
 * Tests the way from raw key and pointer input to named events. HeldModifierKeys reduces single
 * keys to one held flag per modifier, and ShortcutStates turns that flag and a time into events,
 * filtering repeats and bounces and spotting double taps. A table of scenarios drives
 * ShortcutStates with made-up times, and one test chains both classes. PointerTracker works on its
 * own and names button presses, drags and releases. These objects remember earlier calls, so the
 * order of steps within a test matters.
 */
#include "desktop/global_input.hpp"
#include "desktop/shortcut_tracker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mirevan;
using namespace mirevan::desktop;

namespace {

constexpr auto Control = ShortcutModifier::Control;
constexpr auto Command = ShortcutModifier::Command;

struct Step {
    ShortcutModifier modifier;
    // The state being reported, not a change of state: the same value may come twice in a row.
    bool held;
    // Counted from one fixed origin, not from the previous step, so the gap between two presses is
    // the difference of their values.
    int at_ms;
    // The events this step must produce, written as "name" or "name=payload".
    std::vector<std::string> expected;
};

struct Scenario {
    std::string name;
    std::vector<Step> steps;
};

// The payload is written as JSON text, so a boolean true gives "pal-option-state=true". An event
// with a null payload is just its name.
std::string describe(ShortcutEvent const& event)
{
    if (event.payload.is_null())
        return event.name;
    return event.name + "=" + event.payload.dump();
}

ShortcutClock::time_point at(int ms)
{
    // Far from the clock's epoch so that "earlier" instants stay valid.
    return ShortcutClock::time_point {} + std::chrono::hours(1) + std::chrono::milliseconds(ms);
}

class ShortcutTimingTable : public ::testing::TestWithParam<Scenario> { };

TEST_P(ShortcutTimingTable, produces_the_expected_events_at_each_step)
{
    // Shared by all steps of a scenario, because a double tap exists only across steps, and
    // created anew for the next scenario.
    ShortcutStates states;
    auto const& scenario = GetParam();
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
        auto const& step = scenario.steps[i];
        std::vector<std::string> got;
        for (auto const& event : states.handle(step.modifier, step.held, at(step.at_ms)))
            got.push_back(describe(event));
        // Compares whole lists, so the order of events counts and an empty expectation means that
        // nothing may be sent. A failed step does not stop the later ones.
        EXPECT_EQ(got, step.expected) << "step " << i << " at " << step.at_ms << " ms";
    }
}

// Gaps run from press to press of the same modifier. Below 70 ms a press is a bounce and does not
// move the start: after presses at 0 and 69, one at 70 still completes the pair. From 70 to 340 ms
// it is a double tap; at 341 ms a new pair begins. A completed pair is used up, so presses at 0,
// 150, 300 and 450 give two double taps, not three. Command also reports its held state on each
// change, even during a bounce, and repeats it after the play toggle.
std::vector<Scenario> const scenarios {
    { "command_double_tap_200ms_apart",
        { { Command, true, 0, { "pal-option-state=true" } },
            { Command, false, 100, { "pal-option-state=false" } },
            { Command, true, 200, { "pal-option-state=true", "pal-play-toggle", "pal-option-state=true" } } } },
    { "command_taps_400ms_apart_start_a_new_pair",
        { { Command, true, 0, { "pal-option-state=true" } },
            { Command, false, 100, { "pal-option-state=false" } },
            { Command, true, 400, { "pal-option-state=true" } },
            { Command, false, 450, { "pal-option-state=false" } },
            { Command, true, 600, { "pal-option-state=true", "pal-play-toggle", "pal-option-state=true" } } } },
    { "a_bounce_50ms_after_a_press_is_no_tap",
        { { Command, true, 0, { "pal-option-state=true" } },
            { Command, false, 20, { "pal-option-state=false" } },
            { Command, true, 50, { "pal-option-state=true" } },
            { Command, false, 60, { "pal-option-state=false" } },
            { Command, true, 300, { "pal-option-state=true", "pal-play-toggle", "pal-option-state=true" } } } },
    { "debounce_ends_at_70ms",
        { { Control, true, 0, {} },
            { Control, false, 10, {} },
            { Control, true, 69, {} },
            { Control, false, 69, {} },
            { Control, true, 70, { "pal-control-double" } } } },
    { "double_tap_window_is_340ms_inclusive",
        { { Control, true, 0, {} },
            { Control, false, 100, {} },
            { Control, true, 340, { "pal-control-double" } },
            { Control, false, 400, {} },
            { Control, true, 1000, {} },
            { Control, false, 1100, {} },
            { Control, true, 1341, {} } } },
    { "a_held_modifier_reported_held_again_sends_nothing",
        { { Command, true, 0, { "pal-option-state=true" } }, { Command, true, 50, {} }, { Command, true, 200, {} } } },
    { "control_double_tap_sends_only_control_double",
        { { Control, true, 0, {} }, { Control, false, 80, {} }, { Control, true, 200, { "pal-control-double" } } } },
    { "a_third_quick_press_starts_a_new_pair",
        { { Control, true, 0, {} },
            { Control, false, 50, {} },
            { Control, true, 150, { "pal-control-double" } },
            { Control, false, 200, {} },
            { Control, true, 300, {} },
            { Control, false, 350, {} },
            { Control, true, 450, { "pal-control-double" } } } },
    { "the_two_modifiers_keep_separate_taps",
        { { Control, true, 0, {} },
            { Control, false, 50, {} },
            { Command, true, 150, { "pal-option-state=true" } },
            { Command, false, 200, { "pal-option-state=false" } },
            { Control, true, 250, { "pal-control-double" } } } },
    { "a_clock_going_backwards_counts_as_no_time",
        { { Control, true, 1000, {} }, { Control, false, 1010, {} }, { Control, true, 900, {} } } },
};

INSTANTIATE_TEST_SUITE_P(Scenarios, ShortcutTimingTable, ::testing::ValuesIn(scenarios),
    [](auto const& info) { return info.param.name; });

TEST(ShortcutKeys, control_and_alt_keys_are_watched_but_altgr_and_others_are_not)
{
    EXPECT_EQ(modifier_for_keysym(0xffe3), Control); // Control_L
    EXPECT_EQ(modifier_for_keysym(0xffe4), Control); // Control_R
    EXPECT_EQ(modifier_for_keysym(0xffe9), Command); // Alt_L
    EXPECT_EQ(modifier_for_keysym(0xffea), Command); // Alt_R
    // AltGr is used to type characters on many layouts, so counting it as Alt would turn ordinary
    // typing into Command events.
    EXPECT_EQ(modifier_for_keysym(0xfe03), std::nullopt); // ISO_Level3_Shift (AltGr)
    EXPECT_EQ(modifier_for_keysym(0xffe7), std::nullopt); // Meta_L
    EXPECT_EQ(modifier_for_keysym(0xffeb), std::nullopt); // Super_L
    EXPECT_EQ(modifier_for_keysym(0xffe1), std::nullopt); // Shift_L
    // Keysyms of Latin-1 characters equal their character codes, so a plain letter can be passed
    // directly.
    EXPECT_EQ(modifier_for_keysym('a'), std::nullopt);
}

TEST(ShortcutKeys, a_modifier_stays_held_while_either_of_its_keys_is_down)
{
    // Both press and release return whether the modifier is still held afterwards. Key 108
    // therefore keeps Command held when 64 goes up, and only its own release gives false.
    HeldModifierKeys keys;
    EXPECT_TRUE(keys.press(Command, 64));
    EXPECT_TRUE(keys.press(Command, 108));
    EXPECT_TRUE(keys.release(Command, 64));
    EXPECT_FALSE(keys.release(Command, 108));
    EXPECT_FALSE(keys.held(Command));
    EXPECT_FALSE(keys.held(Control));
}

TEST(ShortcutKeys, a_release_without_its_press_changes_nothing)
{
    // Synthetic input sends extra releases; they must not end a hold of the
    // other key nor start a tap.
    HeldModifierKeys keys;
    keys.press(Control, 37);
    // Key 105 was never pressed, so the answer remains true on account of key 37.
    EXPECT_TRUE(keys.release(Control, 105));
    EXPECT_TRUE(keys.held(Control));
    EXPECT_FALSE(keys.release(Control, 37));
    // With no key left down, a further release reports false again and raises no error.
    EXPECT_FALSE(keys.release(Control, 37));
}

TEST(ShortcutKeys, extra_releases_from_synthetic_input_do_not_break_a_double_tap)
{
    // What the listener does with raw events: held state per key, then the tracker.
    HeldModifierKeys keys;
    ShortcutStates states;
    std::vector<std::string> sent;
    auto feed = [&](bool press, std::uint32_t keycode, int ms) {
        // The held flag is passed on even when it did not change. A second release thus reaches
        // the tracker as another "not held", which must leave the tap timing alone.
        bool held = press ? keys.press(Control, keycode) : keys.release(Control, keycode);
        for (auto const& event : states.handle(Control, held, at(ms)))
            sent.push_back(event.name);
    };
    feed(true, 37, 0);
    feed(false, 37, 30);
    feed(false, 37, 31);
    feed(true, 37, 200);
    feed(false, 37, 230);
    feed(false, 37, 231);
    // The presses at 0 and 200 are 200 ms apart, within the double tap window, and the doubled
    // releases at 31 and 231 add no event.
    EXPECT_EQ(sent, std::vector<std::string> { "pal-control-double" });
}

TEST(PointerEvents, left_press_drag_release_and_right_press_are_reported)
{
    PointerTracker pointer;
    // Motion is reported only between a left press and its release; before and after that it gives
    // nothing.
    EXPECT_EQ(pointer.motion(), std::nullopt);
    EXPECT_EQ(pointer.button_press(1), "left-down");
    EXPECT_EQ(pointer.motion(), "left-dragged");
    EXPECT_EQ(pointer.button_release(1), "left-up");
    EXPECT_EQ(pointer.motion(), std::nullopt);
    EXPECT_EQ(pointer.button_press(3), "right-down");
    // A right click is complete with its press, so its release has no event.
    EXPECT_EQ(pointer.button_release(3), std::nullopt);
}

TEST(PointerEvents, wheel_and_middle_buttons_and_unmatched_releases_are_ignored)
{
    PointerTracker pointer;
    // In X11 numbering 2 is the middle button and 4 to 7 are wheel steps, which arrive as button
    // presses too.
    for (std::uint32_t button : { 2u, 4u, 5u, 6u, 7u, 8u }) {
        EXPECT_EQ(pointer.button_press(button), std::nullopt) << button;
        EXPECT_EQ(pointer.button_release(button), std::nullopt) << button;
    }
    EXPECT_EQ(pointer.button_release(1), std::nullopt);
    EXPECT_EQ(pointer.button_press(1), "left-down");
    // A second press while the button is down is dropped, not counted, so a single release ends
    // the hold and the next release is unmatched.
    EXPECT_EQ(pointer.button_press(1), std::nullopt);
    EXPECT_EQ(pointer.button_release(1), "left-up");
    EXPECT_EQ(pointer.button_release(1), std::nullopt);
}

}
