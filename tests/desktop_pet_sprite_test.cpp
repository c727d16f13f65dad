/*
 * Checks how a sprite frame sent by the page ends up on the pet window. The sheet's URL is decoded
 * and resolved against the allowed folders, the JSON is read into a frame with strict ranges, and
 * plain functions work out where the cell lands, which column shows and where the window stands
 * after a given time. The command tests pass JSON through a command table to a fake app, whose log
 * shows the order of window calls. Timing functions take the milliseconds since the play began, so
 * the tests choose the time themselves.
 */
#include "core/asset_url.hpp"
#include "core/files.hpp"
#include "desktop/pet_sprite.hpp"
#include "support/invoke.hpp"
#include "desktop_fake_app.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using namespace mirevan;
using namespace mirevan::desktop;
using mirevan::test::FakeApp;
using mirevan::test::TempDir;

namespace {

// Sends one frame through a newly built command table, so state between calls lives in the app
// alone. The label is the window the call claims to come from.
ipc::CommandResult invoke(AppHandle& app, Json const& frame, std::string const& label = "main")
{
    ipc::CommandTable table;
    register_pet_sprite_commands(table);
    return test::invoke(table, app, "draw_pet_sprite", Json { { "frame", frame } }.dump(), label);
}

// A frame the reader accepts, and the base of the refusal tests, which break one field of a copy.
// Column 7 is the last of 8, counted from zero, and the box height of 200 bounds the foot offset.
Json frame_json()
{
    return Json {
        { "sheet", "app://localhost/assets/spritesheet.webp" },
        { "columns", 8 },
        { "rows", 9 },
        { "row", 3 },
        { "column", 7 },
        { "mirror", -1 },
        { "rotation", 90 },
        { "footOffset", 6 },
        { "box", { { "x", 24 }, { "y", 24.5 }, { "width", 100 }, { "height", 200 } } },
        { "glow", false },
        { "scale", 1 },
        { "opacity", 1 },
        { "effectGlows", Json::array({ { { "red", 80 }, { "green", 226 }, { "blue", 255 }, { "alpha", 0.95 }, { "blur", 10 } } }) },
        { "visible", true },
    };
}

// The content is no image; resolving a URL works with it all the same, so it does not depend on
// the sheet being decodable.
void write_file(std::filesystem::path const& path)
{
    std::ofstream(path) << "x";
}

}

TEST(AssetUrls, decode_like_the_scheme_handler_and_refuse_what_it_refuses)
{
    EXPECT_EQ(*percent_decode("%2Fhome%2Fa%20b.webp"), "/home/a b.webp");
    EXPECT_EQ(*percent_decode("plain"), "plain");
    // Cut-off escapes and digits that are not hexadecimal are errors, not literal text. "%00"
    // would decode to a NUL, which ends a path early in C file calls.
    for (auto bad : { "%", "%2", "%zz", "a%00b", "%G1" })
        EXPECT_FALSE(percent_decode(bad)) << bad;

    // The query and the fragment are no part of the path, and the result has no leading slash.
    EXPECT_EQ(*app_url_path("app://localhost/assets/Tiru/spritesheet.webp?v=2#x"), "assets/Tiru/spritesheet.webp");
    EXPECT_EQ(*app_url_path("app://localhost/assets/a%20b.webp"), "assets/a b.webp");
    // "%2E%2E" decodes to "..", so the check for climbing must see the decoded path. Empty path
    // parts, a closing slash, another host and another scheme are refused too.
    for (auto bad : { "app://localhost/", "app://localhost/../secret", "app://localhost/assets/%2E%2E/x", "app://localhost/a//b",
             "app://localhost/assets/", "app://other/assets/x.webp", "asset://localhost/x" })
        EXPECT_FALSE(app_url_path(bad)) << bad;
}

TEST(SheetUrls, resolve_inside_the_asset_scope_and_refuse_everything_else)
{
    TempDir dir;
    auto const allowed = dir.path() / "avatars";
    std::filesystem::create_directories(allowed / "tiru");
    write_file(allowed / "tiru" / "spritesheet.webp");
    write_file(dir.path() / "secret.webp");
    // The link lies inside the allowed folder but its target does not, so comparing the path as
    // written would let it through. The scope has to judge where the path really leads.
    std::filesystem::create_symlink(dir.path() / "secret.webp", allowed / "tiru" / "link.webp");
    AssetScope scope;
    ASSERT_TRUE(scope.allow_directory(allowed));

    // Builds the asset URL of an absolute path by writing its slashes as "%2F". Other characters
    // are copied unchanged, so a path holding "%", "?" or "#" would not survive the trip.
    auto encoded = [](std::filesystem::path const& path) {
        std::string out;
        for (char c : path.string())
            out += c == '/' ? std::string("%2F") : std::string(1, c);
        return std::string(asset_url_prefix) + out;
    };

    auto file = resolve_sheet_url(encoded(allowed / "tiru" / "spritesheet.webp") + "?t=1", scope);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->kind, SheetSource::Kind::File);
    // The answer is the canonical path. The expected side is made canonical as well, since the
    // temporary folder may itself be reached through a link.
    EXPECT_EQ(std::filesystem::path(file->path), std::filesystem::canonical(allowed / "tiru" / "spritesheet.webp"));

    // A page resource comes back as a relative path of its own kind, though the scope allows
    // nothing but the avatars folder.
    auto page = resolve_sheet_url("app://localhost/assets/spritesheet.webp", scope);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->kind, SheetSource::Kind::PageResource);
    EXPECT_EQ(page->path, "assets/spritesheet.webp");

    // In order: a file outside the folder, a link leading out, a climb with "..", a missing file,
    // a directory, a relative path, three URLs of a wrong scheme or form, and an empty one.
    std::vector<std::string> refused {
        encoded(dir.path() / "secret.webp"),
        encoded(allowed / "tiru" / "link.webp"),
        encoded(allowed / "tiru" / ".." / ".." / "secret.webp"),
        encoded(allowed / "tiru" / "missing.webp"),
        encoded(allowed / "tiru"),
        std::string(asset_url_prefix) + "relative.webp",
        "file://" + (allowed / "tiru" / "spritesheet.webp").string(),
        "https://example.com/sheet.webp",
        "app://localhost/../x",
        "",
    };
    for (auto const& url : refused)
        EXPECT_FALSE(resolve_sheet_url(url, scope)) << url;
}

TEST(PetSpriteFrames, reads_a_whole_frame_and_refuses_each_bad_field)
{
    auto frame = read_pet_sprite_frame(frame_json());
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(frame->row, 3);
    EXPECT_EQ(frame->column, 7);
    EXPECT_EQ(frame->mirror, -1);
    EXPECT_EQ(frame->box, (LogicalRect { 24, 24.5, 100, 200 }));
    EXPECT_EQ(frame->effect_glows, (std::vector<SpriteGlow> { { 80, 226, 255, 0.95, 10 } }));
    EXPECT_FALSE(frame->window);

    auto with_window = frame_json();
    // The x of -300000 lies past the limit and becomes -100000; the other three numbers are within
    // range and stay as sent.
    with_window["window"] = { { "x", -300000 }, { "y", 5 }, { "width", 202 }, { "height", 215 } };
    auto moved = read_pet_sprite_frame(with_window);
    ASSERT_TRUE(moved) << moved.error();
    // Cleaned as a window move is.
    EXPECT_EQ(moved->window, (LogicalRect { -100000, 5, 202, 215 }));

    struct Case {
        char const* key;
        Json value;
    };
    // Limits that depend on other fields are tested one step past the end: row 9 of 9 rows, column
    // 8 of 8 columns, and a foot offset of 201 in a box 200 high. Types are strict here as well,
    // so "90" is no rotation and 1 is no boolean for the glow.
    std::vector<Case> cases {
        { "sheet", 5 },
        { "columns", 0 },
        { "columns", 65 },
        { "rows", 2.5 },
        { "row", 9 },
        { "column", -1 },
        { "column", 8 },
        { "mirror", 0 },
        { "mirror", 2 },
        { "rotation", 720 },
        { "rotation", "90" },
        { "footOffset", -1 },
        { "footOffset", 201 },
        { "box", Json::array({ 1, 2, 3, 4 }) },
        { "box", { { "x", 0 }, { "y", 0 }, { "width", -1 }, { "height", 10 } } },
        { "box", { { "x", 0 }, { "y", 0 }, { "width", 10 } } },
        { "glow", 1 },
        { "scale", 5 },
        { "opacity", 1.5 },
        { "effectGlows", { { "red", 1 } } },
        { "effectGlows", Json::array({ 1 }) },
        { "effectGlows", Json::array({ { { "red", 300 }, { "green", 0 }, { "blue", 0 }, { "alpha", 1 }, { "blur", 1 } } }) },
        { "effectGlows", Json::array({ Json::object(), Json::object(), Json::object(), Json::object(), Json::object() }) },
        { "visible", nullptr },
        { "window", "here" },
    };
    for (auto const& c : cases) {
        auto json = frame_json();
        json[c.key] = c.value;
        EXPECT_FALSE(read_pet_sprite_frame(json)) << c.key << " = " << c.value.dump();
        // The same copy is used again without the field, to show that nothing is filled in by
        // default. The window is exempt because a frame without one is valid and leaves the window
        // where it is.
        json.erase(c.key);
        if (std::string(c.key) != "window") {
            EXPECT_FALSE(read_pet_sprite_frame(json)) << "missing " << c.key;
        }
    }
    EXPECT_FALSE(read_pet_sprite_frame(Json::array()));
}

TEST(PetSpriteGeometry, places_the_cell_as_the_page_transform_does)
{
    PetSpriteFrame frame;
    frame.box = { 10, 20, 100, 200 };
    // Applies the matrix to a point of the cell, giving its place in the window. The companion
    // check allows a tiny error, because a quarter turn computed with sine and cosine does not
    // come out exact.
    auto at = [](SpriteMatrix const& m, double x, double y) { return std::pair { m.xx * x + m.xy * y + m.x0, m.yx * x + m.yy * y + m.y0 }; };
    auto near = [](std::pair<double, double> got, double x, double y) { return std::abs(got.first - x) < 1e-9 && std::abs(got.second - y) < 1e-9; };

    // Upright: the cell's corner is the box's corner; the foot offset moves it
    // down and cuts as much off its bottom, so its drawn bottom stays at the box's.
    EXPECT_TRUE(near(at(sprite_cell_matrix(frame), 0, 0), 10, 20));
    frame.foot_offset = 6;
    EXPECT_TRUE(near(at(sprite_cell_matrix(frame), 0, 0), 10, 26));
    // The clip is in the cell's own coordinates, the bounds below in the window's. The height is
    // 200 - 6 = 194, and 26 + 194 = 220 is again the bottom of the box, 20 + 200.
    EXPECT_EQ(sprite_cell_clip(frame), (LogicalRect { 0, 0, 100, 194 }));
    EXPECT_EQ(sprite_drawn_bounds(frame), (LogicalRect { 10, 26, 100, 194 }));

    // Mirrored: left and right change places about the centre.
    frame.mirror = -1;
    // The centre is at x = 10 + 100 / 2 = 60, so the left corner at 10 goes to 110 and the right
    // one to 10. The foot offset still applies.
    EXPECT_TRUE(near(at(sprite_cell_matrix(frame), 0, 0), 110, 26));
    EXPECT_TRUE(near(at(sprite_cell_matrix(frame), 100, 0), 10, 26));

    // Turned a quarter clockwise about the centre (60, 120): the top-left
    // corner goes to the top-right, seen from the centre.
    frame.mirror = 1;
    frame.foot_offset = 0;
    frame.rotation = 90;
    // From the centre the corner is at (-50, -100). With y pointing down, a clockwise quarter turn
    // maps (x, y) to (-y, x), giving (100, -50), which is (160, 70) in the window.
    EXPECT_TRUE(near(at(sprite_cell_matrix(frame), 0, 0), 160, 70));
    auto bounds = sprite_drawn_bounds(frame);
    // Width and height change places about the same centre: 60 - 100 = -40 and 120 - 50 = 70, with
    // a size of 200 by 100.
    EXPECT_NEAR(bounds.x, -40, 1e-9);
    EXPECT_NEAR(bounds.y, 70, 1e-9);
    EXPECT_NEAR(bounds.width, 200, 1e-9);
    EXPECT_NEAR(bounds.height, 100, 1e-9);

    // The sheet is stretched to the grid whatever its pixel size.
    frame.columns = 8;
    frame.rows = 9;
    frame.row = 2;
    frame.column = 5;
    // A cell is 1000 / 8 = 125 wide and 900 / 9 = 100 high, so column 5 starts at 625 and row 2 at
    // 200.
    EXPECT_EQ(sheet_cell_rect(frame, 1000, 900), (LogicalRect { 625, 200, 125, 100 }));
}

TEST(DrawPetSprite, draws_in_the_pet_window_after_moving_it_when_asked)
{
    FakeApp app;
    auto& pet = app.add_window("main");
    // The recorder writes to the same log as the fake windows, which is what lets one comparison
    // prove the order between them.
    app.services().set<desktop::SurfaceWindowHooks>(std::make_shared<mirevan::test::RecordingSurfaces>(app.log));

    auto answer = invoke(app, frame_json());
    ASSERT_TRUE(answer) << answer.error();
    // Without a window in the frame there is no move, and so no sync of the anchored windows.
    EXPECT_EQ(app.log, (std::vector<std::string> { "main.draw_sprite" }));
    ASSERT_TRUE(pet.sprite);
    EXPECT_EQ(pet.sprite->column, 7);

    app.log.clear();
    auto moving = frame_json();
    moving["window"] = { { "x", 40 }, { "y", 50 }, { "width", 202 }, { "height", 215 } };
    answer = invoke(app, moving);
    ASSERT_TRUE(answer) << answer.error();
    // The window moves first, the anchored windows follow, and the sprite is drawn last. Drawing
    // first would put the new picture at the old place until the move.
    EXPECT_EQ(app.log, (std::vector<std::string> { "main.set_frame", "sync main 40,50,202,215 move", "main.draw_sprite" }));
    EXPECT_EQ(pet.frame, (LogicalRect { 40, 50, 202, 215 }));
}

TEST(DrawPetSprite, refuses_other_windows_bad_frames_and_reports_the_window_error)
{
    FakeApp app;
    auto& pet = app.add_window("main");
    app.add_window("pal-menu");
    EXPECT_FALSE(invoke(app, frame_json(), "pal-menu"));
    auto bad = frame_json();
    bad["row"] = 40;
    EXPECT_FALSE(invoke(app, bad));
    // Both refusals come before the window is touched: neither the wrong caller nor the bad row
    // leaves a call in the log.
    EXPECT_TRUE(app.log.empty());

    // The fake window fails a call whose name is in this set. The command must hand that error to
    // the page as its own answer.
    pet.failing.insert("draw_sprite");
    auto answer = invoke(app, frame_json());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "draw_sprite failed");
}

TEST(SpritePlay, is_read_with_the_frame_and_starts_at_its_column)
{
    FakeApp app;
    auto& pet = app.add_window("main");
    auto playing = frame_json();
    // The index points into the list of columns, not into the sheet: index 2 means column 5. This
    // replaces the column 7 the frame itself carries.
    playing["play"] = { { "columns", { 0, 2, 5 } }, { "interval", 166.5 }, { "index", 2 }, { "elapsed", 40 } };
    auto answer = invoke(app, playing);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(pet.sprite && pet.sprite->play);
    EXPECT_EQ(pet.sprite->column, 5);
    EXPECT_EQ(pet.sprite->play->columns, (std::vector<int> { 0, 2, 5 }));

    struct Bad {
        char const* why;
        Json play;
    };
    // Each play breaks one rule and is otherwise complete. The grid has 8 columns, so 8 is beyond
    // it; two columns allow the indexes 0 and 1; and 101 ms cannot have passed of a 100 ms
    // interval.
    Bad const bad[] = {
        { "not an object", 3 },
        { "no columns", { { "columns", Json::array() }, { "interval", 100 }, { "index", 0 }, { "elapsed", 0 } } },
        { "a column beyond the grid", { { "columns", { 0, 8 } }, { "interval", 100 }, { "index", 0 }, { "elapsed", 0 } } },
        { "a column that is not whole", { { "columns", { 0, 1.5 } }, { "interval", 100 }, { "index", 0 }, { "elapsed", 0 } } },
        { "an interval of nothing", { { "columns", { 0, 1 } }, { "interval", 0 }, { "index", 0 }, { "elapsed", 0 } } },
        { "an index past the columns", { { "columns", { 0, 1 } }, { "interval", 100 }, { "index", 2 }, { "elapsed", 0 } } },
        { "more elapsed than the interval", { { "columns", { 0, 1 } }, { "interval", 100 }, { "index", 0 }, { "elapsed", 101 } } },
    };
    for (auto const& [why, play] : bad) {
        auto frame = frame_json();
        frame["play"] = play;
        EXPECT_FALSE(invoke(app, frame)) << why;
    }
}

// A steered pet turning within a carried move: the play names the row it
// turns to and when; the frame takes that row, mirror and foot offset and
// plays its columns from the first.
TEST(SpritePlay, turns_to_its_next_row_at_the_time_given)
{
    FakeApp app;
    auto& pet = app.add_window("main");
    auto playing = frame_json();
    Json const next = { { "at", 250 }, { "row", 2 }, { "mirror", 1 }, { "footOffset", 4 }, { "columns", { 3, 4, 5 } }, { "interval", 80 } };
    playing["play"] = { { "columns", { 0, 1, 2 } }, { "interval", 100 }, { "index", 1 }, { "elapsed", 30 }, { "next", next } };
    auto answer = invoke(app, playing);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(pet.sprite && pet.sprite->play && pet.sprite->play->next);
    // Working copies, because taking the next row changes both the play and the frame. What the
    // window was given stays as it was.
    auto play = *pet.sprite->play;
    auto frame = *pet.sprite;

    // Before the turn: the first row, its column changes and the turn due.
    EXPECT_EQ(sprite_play_ms_to_change(play, 0), 70);
    // At 200 ms the next column change is 70 ms away but the turn is 50 ms away, and the nearer of
    // the two counts. At 230 ms it is 40 against 20.
    EXPECT_EQ(sprite_play_ms_to_change(play, 200), 50);
    EXPECT_EQ(sprite_play_ms_to_change(play, 230), 20);
    EXPECT_FALSE(sprite_play_take_next_row(play, frame, 249.9));
    EXPECT_EQ(frame.row, 3);

    // At 290 ms the turned row is 40 ms in: its first column, 40 ms to the next.
    auto const moved = sprite_play_take_next_row(play, frame, 290);
    ASSERT_TRUE(moved);
    // The answer is the time of the turn, not of the call. A late caller subtracts it, 290 - 250 =
    // 40, to know how far into the new row it is.
    EXPECT_EQ(*moved, 250);
    EXPECT_EQ(frame.row, 2);
    EXPECT_EQ(frame.mirror, 1);
    EXPECT_EQ(frame.foot_offset, 4);
    EXPECT_EQ(frame.column, 3);
    // The turn is used up, so a later call finds nothing to take and cannot restart the row.
    EXPECT_FALSE(play.next);
    // From here on times count from the turn, and the 30 ms already elapsed in the old row no
    // longer matter.
    EXPECT_EQ(sprite_play_position(play, 40).index, 0u);
    EXPECT_EQ(sprite_play_ms_to_change(play, 40), 40);
    // 170 ms at 80 ms a column is two whole columns, so index 2 of { 3, 4, 5 }.
    EXPECT_EQ(play.columns[sprite_play_position(play, 170).index], 5);
    // Taken once.
    EXPECT_FALSE(sprite_play_take_next_row(play, frame, 1000));

    struct Bad {
        char const* why;
        char const* key;
        Json value;
    };
    // Without a key the value replaces the whole turn; with one it replaces that field of a good
    // turn. The row, column and foot offset obey the same limits as those of the frame.
    Bad const bad[] = {
        { "not an object", nullptr, 3 },
        { "a row past the sheet", "row", 9 },
        { "no mirror", "mirror", 0 },
        { "a foot offset past the box", "footOffset", 201 },
        { "a column beyond the grid", "columns", { 0, 8 } },
        { "an interval of nothing", "interval", 0 },
        { "a turn after the longest move", "at", 10001 },
    };
    for (auto const& [why, key, value] : bad) {
        auto frame_with = playing;
        if (key)
            frame_with["play"]["next"][key] = value;
        else
            frame_with["play"]["next"] = value;
        EXPECT_FALSE(invoke(app, frame_with)) << why;
    }
}

TEST(SpritePlay, position_follows_the_time_as_the_page_clock_does)
{
    // The page's test reads the same rows.
    auto text = read_file(mirevan::test::fixtures_dir() / "desktop" / "sprite_play_cases.json");
    ASSERT_TRUE(text) << text.error();
    auto const cases = Json::parse(*text);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(cases.at("plays").empty());
    for (auto const& entry : cases.at("plays")) {
        auto const& start = entry.at("play");
        SpritePlay play;
        // The position depends on how many columns there are, not on which, so zeros will do.
        play.columns.assign(start.at("count").get<std::size_t>(), 0);
        play.interval_ms = start.at("interval").get<double>();
        play.index = start.at("index").get<int>();
        play.elapsed_ms = start.at("elapsed").get<double>();
        // A row holds the time since the start, the expected index and the expected milliseconds
        // to the next column.
        for (auto const& row : entry.at("cases")) {
            double const since = row.at(0).get<double>();
            auto position = sprite_play_position(play, since);
            EXPECT_EQ(position.index, row.at(1).get<std::size_t>()) << entry.at("what") << " at " << since;
            // This compares doubles exactly, so a change in the order of the arithmetic can fail
            // here even when the result looks the same.
            EXPECT_EQ(position.ms_to_next, row.at(2).get<double>()) << entry.at("what") << " at " << since;
        }
    }
    // Times that are not numbers count as none.
    SpritePlay const play { { 4, 5, 6, 7 }, 100, 2, 30 };
    // Counted as zero, the time leaves the play where it started: index 2, 30 ms into its 100.
    EXPECT_EQ(sprite_play_position(play, std::nan("")).index, 2u);
    EXPECT_EQ(sprite_play_position(play, INFINITY).index, 2u);
}

TEST(SpriteMove, is_read_with_the_play_and_places_the_window_as_the_page_rounds)
{
    FakeApp app;
    auto& pet = app.add_window("main");
    auto moving = frame_json();
    // The start has a fraction so that the cases can tell rounding the finished sum from rounding
    // the distance alone.
    Json move = { { "fromX", 100.25 }, { "fromY", 585 }, { "toX", 210.25 }, { "toY", 585 }, { "duration", 1000 }, { "rate", 20 } };
    moving["play"] = { { "columns", { 0, 1, 2 } }, { "interval", 83 }, { "index", 0 }, { "elapsed", 0 }, { "move", move } };
    auto answer = invoke(app, moving);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(pet.sprite && pet.sprite->play && pet.sprite->play->move);
    auto const& read = *pet.sprite->play->move;

    struct Case {
        double since;
        int x;
        bool done;
    };
    // 110 points a second; halves round up.
    Case const cases[] = { { -3, 100, false }, { 0, 100, false }, { 500, 155, false }, { 2.25 / 0.11, 103, false }, { 999, 210, false }, { 1000, 210, true }, { 5000, 210, true } };
    for (auto const& c : cases) {
        // At 500 ms the place is 100.25 + 55 = 155.25, shown as 155. At 2.25 / 0.11, about 20.5
        // ms, it is 102.5, shown as 103. Times before the start stand at the start and times past
        // the end at the end.
        auto place = sprite_move_place(read, c.since);
        EXPECT_EQ(place.x, c.x) << c.since;
        EXPECT_EQ(place.y, 585) << c.since;
        // Done follows the time, not the place: at 999 ms the window already stands at 210 but the
        // move is still running.
        EXPECT_EQ(place.done, c.done) << c.since;
    }

    for (auto const& [key, bad] : std::initializer_list<std::pair<char const*, Json>> { { "duration", -1 }, { "rate", 0 }, { "rate", 500 }, { "toX", "far" } }) {
        auto wrong = moving;
        wrong["play"]["move"][key] = bad;
        EXPECT_FALSE(invoke(app, wrong)) << key;
    }
}

TEST(SpriteMove, in_fixed_steps_follows_the_stepped_places)
{
    FakeApp app;
    auto& pet = app.add_window("main");
    // A run from standing toward 170.5 points a second at 870 points a
    // second squared, and a rise under gravity 800, in steps of 1/60 s, the
    // first of them 5 ms under way; 40 steps.
    double const step = 1.0 / 60;
    double const elapsed_ms = 5;
    int const count = 40;
    // Entry n is the distance covered after n whole steps, so entry 0 is the start and there are
    // 41 entries for 40 steps.
    std::vector<double> xs { 0 }, ys { 0 };
    // The speed changes before the place does, and the order matters: the first step already moves
    // at 870 / 60 = 14.5 points a second. The sideways speed reaches its limit of 170.5 in the
    // twelfth step, so both the speeding up and the steady part are covered.
    for (double vx = 0, vy = -352.8, x = 0, y = 0; int(xs.size()) <= count;) {
        vx = std::min(vx + 870 * step, 170.5);
        vy += 800 * step;
        xs.push_back(x += vx * step);
        ys.push_back(y += vy * step);
    }
    // The first step is already 5 ms old when the move begins, so the move ends 5 ms before 40
    // full steps would.
    double const duration = (count * step) * 1000 - elapsed_ms;
    // The velocities are those of the first step, after its gain in speed. The vertical limit is
    // the speed of the last step, so it never cuts the fall short.
    Json steps = { { "step", step * 1000 }, { "elapsed", elapsed_ms }, { "velocityX", 870 * step }, { "accelerationX", 870 }, { "limitX", 170.5 },
        { "velocityY", -352.8 + 800 * step }, { "accelerationY", 800 }, { "limitY", -352.8 + 800 * step * count } };
    Json move = { { "fromX", 100.25 }, { "fromY", 500.5 }, { "toX", 100.25 + xs.back() }, { "toY", 500.5 + ys.back() }, { "duration", duration },
        { "rate", 20 }, { "steps", steps } };
    auto moving = frame_json();
    moving["play"] = { { "columns", { 0, 1, 2 } }, { "interval", 83 }, { "index", 0 }, { "elapsed", 0 }, { "move", move } };
    auto answer = invoke(app, moving);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(pet.sprite && pet.sprite->play && pet.sprite->play->move && pet.sprite->play->move->steps);
    auto const& read = *pet.sprite->play->move;
    // Halves go up for negative numbers too, where std::round would take them away from zero.
    auto round = [](double value) { return int(std::floor(value + 0.5)); };
    // Runs 50 ms past the end, to see that the window stays at the last place.
    for (double since = 0; since < duration + 50; since += 7) {
        // The window jumps from step to step and does not glide between them. At 14 ms, (14 + 5) /
        // 16.67 is 1.14, so one step is due. The small addition keeps a sum just under a whole
        // number from losing a step.
        auto const due = std::min(count, int(std::floor((since + elapsed_ms) / (step * 1000) + 1e-6)));
        auto const place = sprite_move_place(read, since);
        EXPECT_EQ(place.x, round(100.25 + xs[std::size_t(due)])) << since;
        EXPECT_EQ(place.y, round(500.5 + ys[std::size_t(due)])) << since;
        EXPECT_EQ(place.done, since >= duration) << since;
    }

    // An elapsed time of 20 ms is longer than the step of about 16.67 ms, so it could not lie
    // within the first step.
    for (auto const& [key, bad] : std::initializer_list<std::pair<char const*, Json>> {
             { "step", 0 }, { "elapsed", 20 }, { "accelerationX", -1 }, { "limitY", "down" }, { "velocityX", 1e9 } }) {
        auto wrong = moving;
        wrong["play"]["move"]["steps"][key] = bad;
        EXPECT_FALSE(invoke(app, wrong)) << key;
    }
    auto wrong = moving;
    wrong["play"]["move"]["steps"] = "fast";
    EXPECT_FALSE(invoke(app, wrong));
}

TEST(SpriteMove, along_listed_places_stands_at_each_step_place_while_the_row_plays)
{
    FakeApp app;
    auto& pet = app.add_window("main");
    // A walk in steps of 50 ms: starting off, at full speed, braking.
    std::vector<std::pair<double, double>> const places { { 1.5, 0 }, { 4.5, 0 }, { 9.25, 0 }, { 14.75, 0 }, { 20.25, 0 }, { 24.5, 0 }, { 27.5, 0 }, { 29, 0 } };
    Json list = Json::array();
    for (auto const& [x, y] : places)
        list.push_back({ x, y });
    Json move = { { "fromX", 100.25 }, { "fromY", 500 }, { "toX", 129.25 }, { "toY", 500 }, { "duration", 400 }, { "rate", 20 },
        { "steps", { { "step", 50 }, { "elapsed", 0 }, { "places", list } } } };
    auto moving = frame_json();
    moving["play"] = { { "columns", { 0, 1, 2 } }, { "interval", 83 }, { "index", 1 }, { "elapsed", 20 }, { "move", move } };
    auto answer = invoke(app, moving);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(pet.sprite && pet.sprite->play && pet.sprite->play->move);
    auto const& play = *pet.sprite->play;

    struct Case {
        double since;
        int x;
        std::size_t column_index;
        bool done;
    };
    // Halves round up; the row keeps its own time whatever the place does.
    Case const cases[] = { { 0, 100, 1, false }, { 49, 100, 1, false }, { 50, 102, 1, false }, { 63, 102, 2, false }, { 149, 105, 0, false },
        { 150, 110, 0, false }, { 232, 115, 1, false }, { 349, 125, 2, false }, { 350, 128, 2, false }, { 400, 129, 0, true } };
    for (auto const& c : cases) {
        auto const place = sprite_move_place(*play.move, c.since);
        // At 349 ms six steps are complete, giving 100.25 + 24.5 = 124.75, shown as 125; one
        // millisecond later the seventh gives 127.75, shown as 128.
        EXPECT_EQ(place.x, c.x) << c.since;
        EXPECT_EQ(place.y, 500) << c.since;
        EXPECT_EQ(place.done, c.done) << c.since;
        // The row starts at index 1 with 20 of 83 ms gone, so it changes at 63 ms and then at 146
        // ms, where it wraps to index 0. Neither falls on a step of the walk.
        EXPECT_EQ(sprite_play_position(play, c.since).index, c.column_index) << c.since;
    }

    // The list may not be empty, and its entries must be pairs of numbers within range.
    for (char const* bad : { "[]", "[1, 2]", "[[1]]", "[[1, \"a\"]]", "[[1e12, 0]]", "{}" }) {
        auto wrong = moving;
        wrong["play"]["move"]["steps"]["places"] = Json::parse(bad);
        EXPECT_FALSE(invoke(app, wrong)) << bad;
    }
}
