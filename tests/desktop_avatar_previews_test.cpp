/*
 * Follows avatar previews from the JSON a page sends to the frames held for drawing: a scene is
 * read and checked, each box is cut to the parts that may show, the elapsed time picks a step, and
 * a plan says which cut frames to make or drop. preview_json() and scene_json() give a valid scene
 * that the tests spoil or extend. invoke() runs the command against a FakeApp, whose log and
 * window show what was drawn. Planning is given the set of held cuts, and the caller must apply
 * each plan to that set before asking for the next.
 */
#include "core/asset_url.hpp"
#include "core/asset_scope.hpp"
#include "desktop/avatar_previews.hpp"
#include "support/invoke.hpp"
#include "desktop_fake_app.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace mirevan;
using namespace mirevan::desktop;
using mirevan::test::FakeApp;
using mirevan::test::TempDir;

namespace {

// Passes the scene as JSON text through a command table, so the reading of arguments is tested
// too. The label names the calling window, and the default is the one the command accepts.
ipc::CommandResult invoke(AppHandle& app, Json const& scene, std::string const& label = "pal-menu")
{
    ipc::CommandTable table;
    register_avatar_preview_commands(table);
    return test::invoke(table, app, "show_avatar_previews", Json { { "scene", scene } }.dump(), label);
}

// Steps are columns of the sheet, one for each interval, so a repeated column is held longer: 0, 0
// shows column 0 for two intervals.
Json preview_json(std::string sheet = "app://localhost/assets/Dobu/spritesheet.webp")
{
    return Json {
        { "sheet", std::move(sheet) },
        { "columns", 8 },
        { "rows", 9 },
        { "row", 0 },
        { "steps", { 0, 0, 1, 1, 2, 2, 3, 3 } },
        { "footOffset", 4.5 },
        { "radius", 10 },
        { "box", { { "x", 162.25 }, { "y", 337 }, { "width", 54 }, { "height", 58 } } },
    };
}

Json scene_json(Json previews)
{
    return Json {
        { "previews", std::move(previews) },
        { "clip", { { "x", 133 }, { "y", 61 }, { "width", 386 }, { "height", 358 } } },
        { "covers", Json::array({ { { "x", 200 }, { "y", 330 }, { "width", 20 }, { "height", 20 } } }) },
        { "interval", 166.67 },
    };
}

}

TEST(AvatarPreviewScenes, read_every_field_and_refuse_each_bad_one)
{
    auto scene = read_avatar_preview_scene(scene_json(Json::array({ preview_json() })));
    ASSERT_TRUE(scene) << scene.error();
    // Fatal on failure, because the next line takes the first preview.
    ASSERT_EQ(scene->previews.size(), 1u);
    auto const& preview = scene->previews[0];
    EXPECT_EQ(preview.sheet, "app://localhost/assets/Dobu/spritesheet.webp");
    EXPECT_EQ(preview.steps, (std::vector<int> { 0, 0, 1, 1, 2, 2, 3, 3 }));
    EXPECT_EQ(preview.box, (LogicalRect { 162.25, 337, 54, 58 }));
    EXPECT_DOUBLE_EQ(preview.foot_offset, 4.5);
    EXPECT_EQ(scene->clip, (LogicalRect { 133, 61, 386, 358 }));
    EXPECT_EQ(scene->covers.size(), 1u);
    EXPECT_DOUBLE_EQ(scene->interval_ms, 166.67);

    // Each change makes the scene unreadable.
    std::vector<std::function<void(Json&)>> const spoil {
        [](Json& s) { s["previews"][0]["row"] = 9; },
        [](Json& s) { s["previews"][0]["columns"] = 0; },
        [](Json& s) { s["previews"][0]["steps"] = Json::array(); },
        [](Json& s) { s["previews"][0]["steps"][0] = 8; },
        [](Json& s) { s["previews"][0]["steps"][0] = 1.5; },
        [](Json& s) { s["previews"][0]["steps"] = Json(std::vector<int>(65, 0)); },
        [](Json& s) { s["previews"][0]["sheet"] = ""; },
        [](Json& s) { s["previews"][0]["sheet"] = std::string(4097, 'a'); },
        [](Json& s) { s["previews"][0]["box"]["width"] = 513; },
        [](Json& s) { s["previews"][0]["box"]["x"] = nullptr; },
        [](Json& s) { s["previews"][0]["footOffset"] = 59; },
        [](Json& s) { s["previews"][0]["radius"] = 28; },
        [](Json& s) { s["previews"][0].erase("radius"); },
        [](Json& s) { s["previews"] = Json(std::vector<Json>(257, s["previews"][0])); },
        [](Json& s) { s["covers"] = Json(std::vector<Json>(17, s["covers"][0])); },
        [](Json& s) { s["clip"]["height"] = -1; },
        [](Json& s) { s["interval"] = 5; },
        [](Json& s) { s["interval"] = "166"; },
    };
    // Each change starts from a fresh valid scene, so a refusal can only come from that change.
    // Some lie just past a limit: row 9 of nine rows and step 8 of eight columns, both counted
    // from 0, or a foot offset of 59 in a box 58 high.
    for (std::size_t index = 0; index < spoil.size(); ++index) {
        auto json = scene_json(Json::array({ preview_json() }));
        spoil[index](json);
        EXPECT_FALSE(read_avatar_preview_scene(json)) << "change " << index;
    }
}

TEST(AvatarPreviewParts, keep_the_box_inside_the_clip_and_out_of_every_cover)
{
    // Parts are whole pixels. A box is widened outwards: 162.25 to 216.25 touches pixels 162 to
    // 216, which makes 55. The clip is narrowed inwards: 61 + 358.6 = 419.6 ends at 419, so a box
    // that starts at 390.5, taken as 390, keeps 29 rows.
    LogicalRect const clip { 133, 61, 386, 358 };
    // Inside the clip: the whole pixels the box touches.
    EXPECT_EQ(avatar_preview_visible_parts({ 162.25, 337, 54, 58 }, clip, {}), (std::vector<PreviewPart> { { 162, 337, 55, 58 } }));
    // Half scrolled out at the bottom: only the clip's whole pixels.
    EXPECT_EQ(avatar_preview_visible_parts({ 162, 390.5, 54, 58 }, { 133, 61, 386, 358.6 }, {}), (std::vector<PreviewPart> { { 162, 390, 54, 29 } }));
    // Out of the clip altogether.
    EXPECT_TRUE(avatar_preview_visible_parts({ 162, 420, 54, 58 }, clip, {}).empty());
    // A box without width covers no pixel, even though its place lies inside the clip.
    EXPECT_TRUE(avatar_preview_visible_parts({ 162, 337, 0, 58 }, clip, {}).empty());
    // A remove button over the top right corner: the box less that corner,
    // every pixel the button touches left to the page.
    auto const parts = avatar_preview_visible_parts({ 160, 340, 54, 58 }, clip, { { 200.5, 336, 20, 20 } });
    // The button touches columns from 200 on and rows up to 356. That leaves the full width below
    // it, 398 - 356 = 42 rows, and 200 - 160 = 40 columns to its left, 16 rows high. The
    // comparison fixes the order of the two parts as well.
    EXPECT_EQ(parts, (std::vector<PreviewPart> { { 160, 356, 54, 42 }, { 160, 340, 40, 16 } }));
    // A layer over the whole panel leaves nothing.
    EXPECT_TRUE(avatar_preview_visible_parts({ 160, 340, 54, 58 }, clip, { clip }).empty());
}

TEST(AvatarPreviewSteps, follow_the_time_in_whole_milliseconds_and_loop_each_card)
{
    struct Case {
        double interval, since;
        std::size_t index;
        double to_next;
    };
    // The rows fit an interval rounded to 167: at 1000 five steps have taken 835 and the sixth
    // ends at 1002, 2 away. 166.9 is still in step 0 with a whole millisecond to go. A negative or
    // undefined time counts as the start.
    for (auto const& c : std::vector<Case> {
             { 166.67, 0, 0, 167 },
             { 166.67, 166.9, 0, 1 },
             { 166.67, 167, 1, 167 },
             { 166.67, 1000, 5, 2 },
             { 100, -5, 0, 100 },
             { 100, std::nan(""), 0, 100 },
         }) {
        auto const step = avatar_preview_step_at(c.interval, c.since);
        EXPECT_EQ(step.index, c.index) << c.interval << " " << c.since;
        EXPECT_DOUBLE_EQ(step.ms_to_next, c.to_next) << c.interval << " " << c.since;
    }
    AvatarPreview preview;
    preview.steps = { 2, 3, 4 };
    EXPECT_EQ(avatar_preview_column(preview, 0), 2);
    // The step index runs on past the end of a card, so each card wraps it by its own number of
    // steps: 4 % 3 = 1, which is column 3.
    EXPECT_EQ(avatar_preview_column(preview, 4), 3);
}

TEST(ShowAvatarPreviews, draws_in_the_settings_window_only_and_checks_every_sheet)
{
    TempDir dir;
    auto const avatars = dir.path() / "avatars";
    std::filesystem::create_directories(avatars / "moss");
    std::ofstream(avatars / "moss" / "sheet.webp") << "x";
    std::ofstream(dir.path() / "secret.webp") << "x";

    FakeApp app;
    auto& menu = app.add_window("pal-menu");
    app.add_window("main");
    // secret.webp lies one level above the allowed folder, so it exists but is out of scope.
    ASSERT_TRUE(app.asset_scope().allow_directory(avatars));
    // Only slashes are encoded, which turns the whole path into a single segment behind the
    // prefix. The other characters of the path must need no escaping.
    auto encoded = [](std::filesystem::path const& path) {
        std::string out(asset_url_prefix);
        for (char c : path.string())
            out += c == '/' ? std::string("%2F") : std::string(1, c);
        return out;
    };
    // The query is no part of the file name and has to be taken off before the path is looked up,
    // since no file ends in "?v=3".
    auto const installed = encoded(avatars / "moss" / "sheet.webp") + "?v=3";

    auto answer = invoke(app, scene_json(Json::array({ preview_json(), preview_json(installed) })));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(app.log, (std::vector<std::string> { "pal-menu.show_avatar_previews" }));
    ASSERT_TRUE(menu.previews);
    EXPECT_EQ(menu.previews->previews.size(), 2u);

    // A sheet outside the scope, of another scheme, or another window: nothing drawn.
    app.log.clear();
    auto const secret = encoded(dir.path() / "secret.webp");
    // A good sheet comes first in each scene, so one bad sheet must refuse the whole scene and not
    // just be left out.
    for (auto const& sheet : std::vector<std::string> { secret, "https://example.invalid/sheet.webp", "file:///etc/passwd" })
        EXPECT_FALSE(invoke(app, scene_json(Json::array({ preview_json(), preview_json(sheet) })))) << sheet;
    EXPECT_FALSE(invoke(app, scene_json(Json::array({ preview_json() })), "main"));
    EXPECT_TRUE(app.log.empty());

    // No card: the window draws none.
    answer = invoke(app, scene_json(Json::array()));
    ASSERT_TRUE(answer) << answer.error();
    // An empty list is a valid scene and not a refusal: it reaches the window and replaces the two
    // previews from before.
    EXPECT_TRUE(menu.previews->previews.empty());
}

TEST(AvatarPreviewCuts, cut_each_card_once_and_keep_its_frames_until_it_changes)
{
    // Only sheet, place and width vary: sheet and width are part of a cut, while the place is not.
    auto card = [](std::string const& name, double x, double width = 54) {
        AvatarPreview preview;
        preview.sheet = "app://localhost/assets/" + name + "/spritesheet.webp";
        preview.columns = 8;
        preview.rows = 9;
        preview.steps = { 0, 1 };
        preview.foot_offset = 2.5;
        preview.radius = 10;
        preview.box = { x, 337, width, 58 };
        return preview;
    };
    LogicalRect const panel { 133, 61, 386, 358 };
    // Has no area, so no card shows, yet the cuts are planned all the same and showing the window
    // later needs no new ones.
    LogicalRect const nowhere {};
    auto scene = [](std::vector<AvatarPreview> previews, LogicalRect clip) { return AvatarPreviewScene { std::move(previews), clip, {}, 166 }; };
    struct Step {
        char const* what;
        AvatarPreviewScene scene;
        std::size_t cut, dropped;
    };
    // A window hidden before its cards reached the shell, then shown, hidden
    // and shown again, scrolled, under the removal dialog, and a card whose
    // box really changed: held frames follow the plan from step to step.
    std::set<AvatarPreviewCut> held;
    // The order matters, as each step starts from what the last one left. Moving Tiru from 250 to
    // 200 cuts nothing, and an empty scene drops nothing, so "back" finds its frames. Widening
    // Dobu to 60 makes one cut and drops the one of 54. At the end both cards share the held cut
    // of 60, and only Tiru's goes.
    for (auto const& step : std::vector<Step> {
             { "hidden: cards shown nowhere", scene({ card("Dobu", 162), card("Tiru", 250) }, nowhere), 2, 0 },
             { "shown", scene({ card("Dobu", 162), card("Tiru", 250) }, panel), 0, 0 },
             { "hidden again", scene({ card("Dobu", 162), card("Tiru", 250) }, nowhere), 0, 0 },
             { "scrolled", scene({ card("Dobu", 162), card("Tiru", 200) }, panel), 0, 0 },
             { "under a layer over the window", scene({}, panel), 0, 0 },
             { "back", scene({ card("Dobu", 162), card("Tiru", 200) }, panel), 0, 0 },
             { "a card wider", scene({ card("Dobu", 162, 60), card("Tiru", 200) }, panel), 1, 1 },
             { "two cards of one sheet and size", scene({ card("Dobu", 162, 60), card("Dobu", 250, 60) }, panel), 0, 1 },
         }) {
        auto const plan = plan_avatar_preview_cuts(held, step.scene, 1);
        EXPECT_EQ(plan.cut.size(), step.cut) << step.what;
        EXPECT_EQ(plan.drop.size(), step.dropped) << step.what;
        for (auto const& cut : plan.drop)
            held.erase(cut);
        // The plan only names the changes. Without applying them here, the next step would be
        // planned against frames that are no longer the ones held.
        held.insert(plan.cut.begin(), plan.cut.end());
    }
    // The window's scale is part of the cut.
    EXPECT_EQ(plan_avatar_preview_cuts(held, scene({ card("Dobu", 162, 60) }, panel), 2).cut.size(), 1u);
}
