/*
 * Tests how a platform window is picked from a list of window records, and how X11 client windows
 * are turned into such records. The selection tests build a WindowList with small helpers, run it
 * through pick and compare the result. The EWMH tests start from one acceptable client, change a
 * property or two and look at the layer, frame or record that comes out. The last test joins both
 * halves by feeding converted records into the selection. Helpers return fresh values, so no test
 * relies on what another one did.
 */
#include "desktop/platform_window_selection.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace mirevan::desktop;

namespace {

constexpr std::int64_t own_pid = 100;
constexpr std::int64_t front_pid = 200;

// Sets the fields a window needs to be accepted and leaves alpha unset, which counts as visible.
// The tests can then spoil one field at a time.
WindowRecord normal_window(std::int64_t number, WindowBounds bounds, std::int64_t pid = front_pid)
{
    WindowRecord record;
    record.number = number;
    record.layer = 0;
    record.owner_pid = pid;
    record.bounds = bounds;
    return record;
}

// By default the front application is the owner that normal_window assigns, and scale 1 means that
// bounds are already logical points.
WindowList list_of(std::vector<WindowRecord> windows, std::optional<std::int64_t> front = front_pid, double scale = 1)
{
    return { front, std::move(windows), scale };
}

std::vector<PlatformWindow> pick(WindowList const& list, MinimumPlatformSize minimum = {})
{
    return select_platform_windows(own_pid, list, minimum);
}

TEST(PlatformWindowSelection, the_first_suitable_window_of_the_front_application_wins)
{
    // List order decides, not size: window 1 fails on its width of 150, window 2 is taken, and the
    // larger window 3 is not considered.
    auto list = list_of({
        normal_window(1, { 10, 20, 150, 400 }), // too narrow for 160
        normal_window(2, { 30, 40, 800, 600 }),
        normal_window(3, { 0, 0, 1000, 1000 }),
    });
    EXPECT_EQ(pick(list), (std::vector<PlatformWindow> { { 2, 30, 40, 800, 600 } }));
}

TEST(PlatformWindowSelection, nothing_when_we_are_in_front_or_nobody_is)
{
    // The window belongs to our own process, so with own_pid in front the owner does match; the
    // empty answer must come from refusing ourselves.
    auto windows = std::vector { normal_window(1, { 0, 0, 800, 600 }, own_pid) };
    EXPECT_TRUE(pick(list_of(windows, own_pid)).empty());
    EXPECT_TRUE(pick(list_of(windows, std::nullopt)).empty());
    EXPECT_TRUE(pick(list_of({})).empty());
}

struct SkipCase {
    std::string name;
    // Edits a record that would otherwise be accepted, so the outcome of a case follows from this
    // change alone.
    std::function<void(WindowRecord&)> change;
    bool skipped;
};

class SkipRules : public ::testing::TestWithParam<SkipCase> { };

TEST_P(SkipRules, decide_whether_a_window_can_be_the_platform)
{
    auto candidate = normal_window(7, { 0, 0, 800, 600 });
    GetParam().change(candidate);
    // Large enough to pass, so a rejected candidate shows up as id 8. This also proves that the
    // search goes on after a bad window instead of giving up.
    auto fallback = normal_window(8, { 5, 5, 500, 500 });
    auto picked = pick(list_of({ candidate, fallback }), { 160, 120 });
    ASSERT_EQ(picked.size(), 1u);
    // Read after the change, because some cases replace the number. The 0 for a missing number is
    // never compared, as that case expects the fallback.
    auto candidate_id = static_cast<std::uint32_t>(candidate.number.value_or(0));
    EXPECT_EQ(picked[0].id, GetParam().skipped ? 8u : candidate_id);
}

// Variables at namespace scope can be used in the lambdas below without a capture, which keeps
// those convertible to a plain function type.
double const nan_value = std::nan("");
double const infinity = INFINITY;

// Most limits are tested from both sides: alpha 0.05 is skipped and 0.06 taken, width 159 is
// skipped and 160 taken, 0xFFFFFFFF still fits an id and 0x100000000 does not. A NaN alpha is
// taken, as with a skip test like alpha <= 0.05, which is false for NaN, whereas NaN or infinite
// bounds are refused.
std::vector<SkipCase> const skip_cases {
    { "a_normal_window_is_taken", [](WindowRecord&) {}, false },
    { "missing_layer", [](WindowRecord& w) { w.layer.reset(); }, true },
    { "floating_layer_3", [](WindowRecord& w) { w.layer = 3; }, true },
    { "missing_owner", [](WindowRecord& w) { w.owner_pid.reset(); }, true },
    { "another_process", [](WindowRecord& w) { w.owner_pid = 999; }, true },
    { "alpha_0_05", [](WindowRecord& w) { w.alpha = 0.05; }, true },
    { "alpha_0", [](WindowRecord& w) { w.alpha = 0.0; }, true },
    { "alpha_0_06", [](WindowRecord& w) { w.alpha = 0.06; }, false },
    { "alpha_not_a_number", [](WindowRecord& w) { w.alpha = nan_value; }, false },
    { "missing_bounds", [](WindowRecord& w) { w.bounds.reset(); }, true },
    { "infinite_x", [](WindowRecord& w) { w.bounds->x = infinity; }, true },
    { "nan_height", [](WindowRecord& w) { w.bounds->height = nan_value; }, true },
    { "width_159", [](WindowRecord& w) { w.bounds->width = 159; }, true },
    { "width_160", [](WindowRecord& w) { w.bounds->width = 160; }, false },
    { "height_119", [](WindowRecord& w) { w.bounds->height = 119; }, true },
    { "missing_number", [](WindowRecord& w) { w.number.reset(); }, true },
    { "number_above_32_bits", [](WindowRecord& w) { w.number = 0x100000000LL; }, true },
    { "negative_number", [](WindowRecord& w) { w.number = -1; }, true },
    { "largest_32_bit_number", [](WindowRecord& w) { w.number = 0xFFFFFFFFLL; }, false },
    { "number_zero", [](WindowRecord& w) { w.number = 0; }, false },
};

// GoogleTest accepts only unique names made of letters, digits and underscores here, hence
// spellings such as alpha_0_05.
INSTANTIATE_TEST_SUITE_P(Cases, SkipRules, ::testing::ValuesIn(skip_cases), [](auto const& info) { return info.param.name; });

TEST(PlatformWindowSelection, bounds_are_turned_into_logical_points_before_the_size_check)
{
    // 300x230 pixels at scale 2 are 150x115 points: too small for 160x120.
    auto small = normal_window(1, { 100, 60, 300, 230 });
    auto large = normal_window(2, { 200, 100, 1000, 800 });
    // Position is scaled along with size: 200,100 with 1000x800 pixels becomes 100,50 with 500x400
    // points.
    EXPECT_EQ(pick(list_of({ small, large }, front_pid, 2)), (std::vector<PlatformWindow> { { 2, 100, 50, 500, 400 } }));
    // An unusable scale leaves pixels as they are.
    EXPECT_EQ(pick(list_of({ small }, front_pid, 0)), (std::vector<PlatformWindow> { { 1, 100, 60, 300, 230 } }));
}

TEST(PlatformWindowSelection, the_configured_minimum_size_applies)
{
    auto list = list_of({ normal_window(1, { 0, 0, 300, 200 }) });
    // The minimum is inclusive: a width of 300 satisfies 300 but not 301.
    EXPECT_EQ(pick(list, { 300, 200 }).size(), 1u);
    EXPECT_TRUE(pick(list, { 301, 200 }).empty());
}

TEST(PlatformWindowSelection, answer_keys_keep_their_order)
{
    // Comparing the text rather than parsed JSON makes key order count. It also fixes the number
    // format: id stays an integer, while whole doubles are written with .0.
    EXPECT_EQ(to_json(PlatformWindow { 42, 1.5, 2, 300, 400 }).dump(), R"({"id":42,"x":1.5,"y":2.0,"width":300.0,"height":400.0})");
}

TEST(EwmhLayers, only_normal_windows_and_dialogs_get_layer_zero)
{
    struct Case {
        std::vector<std::string> types;
        std::vector<std::string> states;
        bool normal;
    };
    std::vector<Case> cases {
        { {}, {}, true },
        { { "_NET_WM_WINDOW_TYPE_NORMAL" }, {}, true },
        { { "_NET_WM_WINDOW_TYPE_DIALOG" }, { "_NET_WM_STATE_MAXIMIZED_VERT" }, true },
        // An unknown first type falls through to the next known one.
        { { "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_NET_WM_WINDOW_TYPE_NORMAL" }, {}, true },
        { { "_NET_WM_WINDOW_TYPE_UTILITY" }, {}, false },
        { { "_NET_WM_WINDOW_TYPE_DOCK" }, {}, false },
        { { "_NET_WM_WINDOW_TYPE_DESKTOP" }, {}, false },
        { { "_NET_WM_WINDOW_TYPE_NOTIFICATION" }, {}, false },
        { { "_NET_WM_WINDOW_TYPE_SPLASH" }, {}, false },
        { { "_NET_WM_WINDOW_TYPE_NORMAL" }, { "_NET_WM_STATE_ABOVE" }, false },
        { { "_NET_WM_WINDOW_TYPE_NORMAL" }, { "_NET_WM_STATE_BELOW" }, false },
    };
    for (auto const& c : cases) {
        auto layer = ewmh_window_layer(c.types, c.states);
        // The message checks for an empty list first, since front() on an empty vector is
        // undefined.
        EXPECT_EQ(layer == 0, c.normal) << (c.types.empty() ? "(no type)" : c.types.front()) << " layer " << layer;
    }
}

// A client that yields a record when desktop 0 is current. It has no types, states, extents or
// opacity, so a test sets just what it is about.
EwmhWindow viewable_client()
{
    EwmhWindow window;
    window.id = 0x1200007;
    window.viewable = true;
    window.desktop = 0;
    window.pid = 4321;
    window.client = WindowBounds { 101, 122, 484, 316 };
    return window;
}

TEST(EwmhRecords, the_frame_includes_decorations_and_leaves_out_client_side_shadows)
{
    auto decorated = viewable_client();
    // The extents are left, right, top, bottom and are added around the client: x 101-1=100, y
    // 122-22=100, width 484+1+1=486, height 316+22+1=339.
    decorated.frame_extents = FrameExtents { 1, 1, 22, 1 };
    auto frame = visible_frame(decorated);
    ASSERT_TRUE(frame);
    EXPECT_DOUBLE_EQ(frame->x, 100);
    EXPECT_DOUBLE_EQ(frame->y, 100);
    EXPECT_DOUBLE_EQ(frame->width, 486);
    EXPECT_DOUBLE_EQ(frame->height, 339);

    auto shadowed = viewable_client();
    shadowed.client = WindowBounds { 50, 60, 700, 500 };
    // GTK extents work the other way and are cut off the client: x 50+26=76, y 60+23=83, width
    // 700-26-26=648, height 500-23-29=448.
    shadowed.gtk_frame_extents = FrameExtents { 26, 26, 23, 29 };
    frame = visible_frame(shadowed);
    ASSERT_TRUE(frame);
    EXPECT_DOUBLE_EQ(frame->x, 76);
    EXPECT_DOUBLE_EQ(frame->y, 83);
    EXPECT_DOUBLE_EQ(frame->width, 648);
    EXPECT_DOUBLE_EQ(frame->height, 448);

    // Shadows wider than the window leave an empty frame, never a negative one.
    shadowed.gtk_frame_extents = FrameExtents { 400, 400, 0, 0 };
    EXPECT_DOUBLE_EQ(visible_frame(shadowed)->width, 0);
}

TEST(EwmhRecords, off_screen_windows_and_desktop_elements_are_left_out)
{
    // The unchanged client has to pass first; otherwise the refusals below would prove nothing
    // about the property they change.
    EXPECT_TRUE(window_record_from(viewable_client(), 0));

    auto unmapped = viewable_client();
    unmapped.viewable = false;
    EXPECT_FALSE(window_record_from(unmapped, 0));

    auto minimised = viewable_client();
    minimised.states = { "_NET_WM_STATE_HIDDEN" };
    EXPECT_FALSE(window_record_from(minimised, 0));

    auto elsewhere = viewable_client();
    elsewhere.desktop = 2;
    EXPECT_FALSE(window_record_from(elsewhere, 0));
    // With the current desktop unknown, windows are not filtered by desktop at all.
    EXPECT_TRUE(window_record_from(elsewhere, std::nullopt));
    elsewhere.desktop = every_desktop;
    EXPECT_TRUE(window_record_from(elsewhere, 0));

    for (auto type : { "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK" }) {
        auto element = viewable_client();
        element.types = { type };
        EXPECT_FALSE(window_record_from(element, 0)) << type;
    }
}

TEST(EwmhRecords, carry_id_pid_layer_and_opacity)
{
    auto window = viewable_client();
    // Opacity is a fraction of 0xFFFFFFFF, so this value is about 1e-10 below one half, which is
    // why the check allows 1e-9.
    window.opacity = 0x7FFFFFFF;
    window.types = { "_NET_WM_WINDOW_TYPE_UTILITY" };
    auto record = window_record_from(window, 0);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->number, 0x1200007);
    EXPECT_EQ(record->owner_pid, 4321);
    EXPECT_EQ(record->layer, 3);
    ASSERT_TRUE(record->alpha);
    EXPECT_NEAR(*record->alpha, 0.5, 1e-9);

    // Absent properties stay absent in the record. The selection then treats them differently: a
    // missing alpha is accepted, a missing owner is not.
    window.opacity.reset();
    window.pid.reset();
    record = window_record_from(window, 0);
    EXPECT_FALSE(record->alpha);
    EXPECT_FALSE(record->owner_pid);
}

TEST(EwmhRecords, a_nearly_transparent_window_is_never_the_platform)
{
    auto faint = viewable_client();
    faint.opacity = 0x0CCCCCCC; // 0.05
    auto solid = viewable_client();
    solid.id = 9;
    // The front pid is the one viewable_client sets, so both windows qualify by owner. The faint
    // one comes first and would win if its alpha were ignored.
    WindowList list { 4321, { *window_record_from(faint, 0), *window_record_from(solid, 0) }, 1 };
    auto picked = select_platform_windows(own_pid, list, {});
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].id, 9u);
}

}
