#include "desktop/game_layer.hpp"
#include "support/invoke.hpp"
#include "desktop_fake_app.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace mirevan;
using namespace mirevan::desktop;

namespace {

Json scene_json()
{
    return Json {
        { "visible", true },
        { "field", { { "x", 0 }, { "y", 0 }, { "width", 1280 }, { "height", 800 } } },
        { "time", 5000 },
        { "platforms", Json::array({ { { "x", 100 }, { "y", 600 }, { "width", 200 }, { "height", 16 }, { "colorA", "#25f4ff" }, { "colorB", "#2f68ff" }, { "glow", "rgb(37 244 255 / 0.78)" } } }) },
        { "tokens", Json::array({ {
                        { "id", "game:rainning:rain:1:0" },
                        { "style", "rain" },
                        { "label", "✦" },
                        { "radius", 17 },
                        { "x", 300 },
                        { "y", 100 },
                        { "collected", false },
                        { "motion", { { "vx", 10 }, { "vy", 150 }, { "swayX", { { "amplitude", 8 }, { "frequency", 0.003 }, { "phase", 1 } } } } },
                    } }) },
        { "scoreboard", { { "label", "Rainning" }, { "value", "3" }, { "hint", "Drops caught from desktop rain" }, { "x", 1042 }, { "y", 24 }, { "width", 214 }, { "height", 112 } } },
    };
}

}

TEST(GameLayer, reads_a_scene_with_its_pieces_and_motions)
{
    auto scene = read_game_scene(scene_json());
    ASSERT_TRUE(scene) << scene.error();
    EXPECT_TRUE(scene->visible);
    EXPECT_EQ(scene->field, (LogicalRect { 0, 0, 1280, 800 }));
    ASSERT_EQ(scene->platforms.size(), 1u);
    EXPECT_NEAR(scene->platforms[0].glow.alpha, 0.78, 1e-9);
    EXPECT_NEAR(scene->platforms[0].color_a.green, 0xf4 / 255.0, 1e-9);
    ASSERT_EQ(scene->tokens.size(), 1u);
    EXPECT_EQ(scene->tokens[0].style, TokenStyle::Rain);
    EXPECT_EQ(scene->tokens[0].motion.vy, 150);
    EXPECT_EQ(scene->tokens[0].motion.sway_x.frequency, 0.003);
    ASSERT_TRUE(scene->scoreboard);
    EXPECT_EQ(scene->scoreboard->value, "3");
    // A hidden scene needs nothing else.
    auto hidden = read_game_scene(Json { { "visible", false } });
    ASSERT_TRUE(hidden);
    EXPECT_FALSE(hidden->visible);
}

TEST(GameLayer, refuses_scenes_it_cannot_draw)
{
    struct Case {
        char const* what;
        std::function<void(Json&)> change;
    };
    Case const cases[] = {
        { "unknown style", [](Json& s) { s["tokens"][0]["style"] = "anvil"; } },
        { "radius of zero", [](Json& s) { s["tokens"][0]["radius"] = 0; } },
        { "endless position", [](Json& s) { s["tokens"][0]["x"] = 1e300; } },
        { "no field", [](Json& s) { s.erase("field"); } },
        { "empty field", [](Json& s) { s["field"]["width"] = 0; } },
        { "colour that is not one", [](Json& s) { s["platforms"][0]["glow"] = "url(javascript:1)"; } },
        { "too many tokens", [](Json& s) { s["tokens"] = Json::array(); for (int i = 0; i < 65; ++i) s["tokens"].push_back(scene_json()["tokens"][0]); } },
        { "long text", [](Json& s) { s["scoreboard"]["hint"] = std::string(500, 'x'); } },
        { "motion of the wrong type", [](Json& s) { s["tokens"][0]["motion"] = "fast"; } },
    };
    for (auto const& c : cases) {
        auto json = scene_json();
        c.change(json);
        EXPECT_FALSE(read_game_scene(json)) << c.what;
    }
}

TEST(GameLayer, parses_the_page_colours)
{
    struct Case {
        char const* text;
        double r, g, b, a;
    };
    Case const cases[] = {
        { "#ff7a2f", 1, 0x7a / 255.0, 0x2f / 255.0, 1 },
        { "#fff", 1, 1, 1, 1 },
        { "rgb(255 93 93 / 0.7)", 1, 93 / 255.0, 93 / 255.0, 0.7 },
        { "rgba(10, 20, 30, 0.5)", 10 / 255.0, 20 / 255.0, 30 / 255.0, 0.5 },
    };
    for (auto const& c : cases) {
        auto colour = parse_game_colour(c.text);
        ASSERT_TRUE(colour) << c.text;
        EXPECT_NEAR(colour->red, c.r, 1e-9) << c.text;
        EXPECT_NEAR(colour->green, c.g, 1e-9) << c.text;
        EXPECT_NEAR(colour->blue, c.b, 1e-9) << c.text;
        EXPECT_NEAR(colour->alpha, c.a, 1e-9) << c.text;
    }
    for (auto const* bad : { "#12", "#ggg", "rgb(1 2)", "hsl(1 2 3)", "rgb(1 2 3 4 5)" })
        EXPECT_FALSE(parse_game_colour(bad)) << bad;
}

TEST(GameLayer, plays_a_tokens_drift_sway_and_clamp)
{
    GameToken token;
    token.x = 100;
    token.y = 50;
    token.motion.vx = 20;
    token.motion.vy = 150;
    token.motion.sway_x = { 8, 0.003, 1 };
    // 1 s later: 20 and 150 points of drift; the sway adds
    // 8 / 3 x (cos(0.003 x 5000 + 1) - cos(0.003 x 6000 + 1)).
    auto place = game_token_place(token, 5000, 1000);
    double const sway = 8 / 3.0 * (std::cos(16.0) - std::cos(19.0));
    EXPECT_NEAR(place.x, 120 + sway, 1e-9);
    EXPECT_NEAR(place.y, 200, 1e-9);
    // The same path stepped at 60 frames a second, as the page's rule moves
    // a rain drop, lands within a fraction of a point.
    double x = 100;
    for (int frame = 1; frame <= 60; ++frame)
        x += (20 + std::sin((5000 + frame * 1000.0 / 60) * 0.003 + 1) * 8) / 60;
    EXPECT_NEAR(place.x, x, 0.2);
    // Kept in its rectangle; no time and a negative time both mean now.
    token.motion.clamp = LogicalRect { 0, 0, 110, 120 };
    place = game_token_place(token, 5000, 1000);
    EXPECT_EQ(place.x, 110);
    EXPECT_EQ(place.y, 120);
    token.motion.clamp.reset();
    place = game_token_place(token, 5000, -5);
    EXPECT_EQ(place.x, 100);
    EXPECT_EQ(place.y, 50);
}

TEST(GameLayer, loops_each_styles_look)
{
    // Rest at the loop's start and end, the middle look half-way.
    auto start = game_token_pose(TokenStyle::Coin, 0);
    EXPECT_NEAR(start.dy, 0, 1e-9);
    EXPECT_NEAR(start.rotation, -8, 1e-9);
    auto middle = game_token_pose(TokenStyle::Coin, 640);
    EXPECT_NEAR(middle.dy, -8, 1e-6);
    EXPECT_NEAR(middle.rotation, 8, 1e-6);
    EXPECT_NEAR(middle.scale_x, 1.06, 1e-6);
    EXPECT_NEAR(game_token_pose(TokenStyle::Coin, 1280).rotation, -8, 1e-6);
    EXPECT_NEAR(game_token_pose(TokenStyle::Lure, 420).dy, -8, 1e-6);
    EXPECT_NEAR(game_token_pose(TokenStyle::Rain, 480).dy, 5, 1e-6);
    EXPECT_NEAR(game_token_pose(TokenStyle::Rain, 480).scale_y, 1.08, 1e-6);
    EXPECT_NEAR(game_token_pose(TokenStyle::Boss, 360).brightness, 1.16, 1e-6);
    EXPECT_NEAR(game_token_pose(TokenStyle::Basket, 490).scale_x, 1.06, 1e-6);
    // Eased: a quarter of the way into the rise is less than half of it.
    EXPECT_GT(game_token_pose(TokenStyle::Coin, 160).dy, -4);
    // The shell draws a loop in steps of its part: the same look at the
    // same part, whatever the time, and none past the middle look.
    for (double ms : { 0.0, 160.0, 640.0, 1000.0, -300.0 }) {
        double const part = game_token_loop_part(TokenStyle::Coin, ms);
        EXPECT_GE(part, 0);
        EXPECT_LE(part, 1);
        EXPECT_NEAR(game_token_pose_at(TokenStyle::Coin, part).rotation, game_token_pose(TokenStyle::Coin, ms).rotation, 1e-9) << ms;
    }
    EXPECT_NEAR(game_token_pose_at(TokenStyle::Rain, 2).dy, 5, 1e-9);
}

TEST(GameLayer, draws_a_loop_in_steps_of_a_device_pixel)
{
    struct Case {
        TokenStyle style;
        double radius;
        int scale;
        int steps;
    } const cases[] = {
        // The float's 8 points rise a device pixel a step, and the 16
        // degree swing moves the edge of a collect orb less than that.
        { TokenStyle::Coin, 24, 1, 8 },
        { TokenStyle::Coin, 24, 2, 16 },
        // A large token's swing moves its edge more than the float does.
        { TokenStyle::Spark, 40, 1, 12 },
        { TokenStyle::Rain, 17, 1, 5 },
        // The hoop only grows 6 %; the boss brightens 16 %, 2 % a step.
        { TokenStyle::Basket, 42, 1, 3 },
        { TokenStyle::Boss, 24, 1, 8 },
    };
    for (auto const& c : cases) {
        int const steps = game_token_pose_steps(c.style, c.radius, c.scale);
        EXPECT_EQ(steps, c.steps) << int(c.style) << " " << c.radius << " x" << c.scale;
        double const loop = game_token_loop_ms(c.style);
        // The amplitude and the period stay: rest at the start, the middle
        // look half-way.
        EXPECT_EQ(game_token_pose_step(c.style, steps, 0), 0);
        EXPECT_EQ(game_token_pose_step(c.style, steps, loop / 2), steps);
        EXPECT_EQ(game_token_pose_step(c.style, steps, loop), 0);
        // Walking the loop from change to change: each changes the step by
        // one, and no step is missed or changes between.
        auto const changes = game_token_step_changes(c.style, steps);
        double at = 0;
        int seen = 0;
        while (true) {
            double const next = at + game_token_until_step_change(c.style, changes, at);
            if (next >= loop)
                break;
            EXPECT_EQ(game_token_pose_step(c.style, steps, (at + next) / 2), game_token_pose_step(c.style, steps, next - 0.01)) << at;
            EXPECT_EQ(std::abs(game_token_pose_step(c.style, steps, next + 0.01) - game_token_pose_step(c.style, steps, next - 0.01)), 1) << next;
            at = next;
            ++seen;
        }
        EXPECT_EQ(seen, 2 * steps);
    }
    // The float's shift at each step lies on a whole device pixel.
    for (int step = 0; step <= 16; ++step) {
        double const dy = game_token_pose_at(TokenStyle::Coin, step / 16.0).dy * 2;
        EXPECT_NEAR(dy, std::round(dy), 1e-9) << step;
    }
}

TEST(GameLayer, repaints_a_piece_only_when_a_device_pixel_changes)
{
    // A token's look at a place in window points: its anchor on the device
    // pixel, its box the points around it.
    auto look = [](double x, double y, int scale, std::uintptr_t image = 1, int opacity_step = 0) {
        int const dx = game_device_pixel(x, scale);
        int const dy = game_device_pixel(y, scale);
        int const left = int(std::floor(double(dx) / scale)) - 30;
        int const top = int(std::floor(double(dy) / scale)) - 30;
        return GamePieceLook { { left, top, 61, 61 }, dx, dy, image, 0, opacity_step };
    };
    struct Case {
        char const* what;
        std::optional<GamePieceLook> was;
        std::optional<GamePieceLook> now;
        std::vector<PixelRect> repainted;
    } const cases[] = {
        { "moved within a pixel", look(300, 100.2, 1), look(300, 100.4, 1), {} },
        { "moved a pixel", look(300, 100.4, 1), look(300, 100.6, 1), { { 270, 70, 61, 61 }, { 270, 71, 61, 61 } } },
        // At twice the pixels a fifth of a point is a device pixel: the
        // box in points is the same, the pixels in it are not.
        { "moved a device pixel at x2", look(300, 100.2, 2), look(300, 100.4, 2), { { 270, 70, 61, 61 }, { 270, 70, 61, 61 } } },
        { "moved within a device pixel at x2", look(300, 100.1, 2), look(300, 100.2, 2), {} },
        { "the next step of its loop", look(300, 100, 1, 1), look(300, 100, 1, 2), { { 270, 70, 61, 61 }, { 270, 70, 61, 61 } } },
        { "faded a step", look(300, 100, 1, 1, 31), look(300, 100, 1, 1, 30), { { 270, 70, 61, 61 }, { 270, 70, 61, 61 } } },
        { "new", std::nullopt, look(300, 100, 1), { { 270, 70, 61, 61 } } },
        { "gone", look(300, 100, 1), std::nullopt, { { 270, 70, 61, 61 } } },
    };
    for (auto const& c : cases) {
        // Added after what the frame has already.
        std::vector<PixelRect> boxes { { 1, 2, 3, 4 } };
        game_piece_repaint(c.was, c.now, boxes);
        auto expected = c.repainted;
        expected.insert(expected.begin(), { 1, 2, 3, 4 });
        EXPECT_EQ(boxes, expected) << c.what;
    }
}

TEST(GameLayer, only_the_pet_window_draws_a_game)
{
    test::FakeApp app;
    auto& pet = app.add_window("main");
    ipc::CommandTable table;
    register_game_layer_commands(table);
    auto const args = Json { { "scene", scene_json() } }.dump();
    EXPECT_FALSE(test::invoke(table, app, "draw_play_game", args, "pal-menu"));
    ASSERT_TRUE(test::invoke(table, app, "draw_play_game", args));
    ASSERT_TRUE(pet.game);
    EXPECT_EQ(pet.game->tokens.size(), 1u);
    EXPECT_FALSE(test::invoke(table, app, "draw_play_game", Json { { "scene", Json { { "visible", true } } } }.dump()));
}

TEST(GameLayer, reads_a_bubble_with_the_scene)
{
    auto json = scene_json();
    json["bubble"] = Json { { "id", 3 }, { "text", "抓到逗猫棒！" }, { "durationMs", 2010 }, { "startedAt", 900 }, { "elapsedMs", 12 }, { "x", -22 },
        { "y", -114 }, { "width", 236 }, { "minHeight", 88 }, { "below", false }, { "scale", 1 }, { "textSize", 18 }, { "light", false } };
    auto scene = read_game_scene(json);
    ASSERT_TRUE(scene) << scene.error();
    ASSERT_TRUE(scene->bubble);
    EXPECT_EQ(scene->bubble->text, "抓到逗猫棒！");
    EXPECT_EQ(scene->bubble->duration_ms, 2010);
    EXPECT_EQ(scene->bubble->x, -22);
    // No bubble, and bubbles the shell cannot count down or lay out.
    EXPECT_FALSE(read_game_scene(scene_json())->bubble);
    for (auto const& [key, value] : std::vector<std::pair<char const*, Json>> { { "durationMs", 0 }, { "width", -5 }, { "text", 4 }, { "below", "no" } }) {
        auto bad = json;
        bad["bubble"][key] = value;
        EXPECT_FALSE(read_game_scene(bad)) << key;
    }
}

TEST(GameLayer, lays_a_bubble_out_as_the_page_does)
{
    GameBubble bubble;
    bubble.width = 236;
    bubble.min_height = 88;
    // One or two lines keep the least height; the third grows the box by
    // a line (the padding leaves room for the bar below the text).
    EXPECT_EQ(game_bubble_layout(bubble, 1).height, 88);
    EXPECT_NEAR(game_bubble_layout(bubble, 3).height, 2 + 46 + 3 * 18 * 1.35, 1e-9);
    auto above = game_bubble_layout(bubble, 1);
    EXPECT_EQ(above.text_x, 21);
    EXPECT_EQ(above.text_y, 19);
    EXPECT_EQ(above.text_width, 194);
    // The bar 10 in from each side of the inside, 7 above its bottom.
    EXPECT_EQ(above.bar_x, 11);
    EXPECT_EQ(above.bar_width, 214);
    EXPECT_EQ(above.bar_y + above.bar_height, 88 - 1 - 7);
    // Above the pet the tail points down from the middle of the bottom
    // edge; below it, up from the top edge. The inner triangle covers the
    // border where the tail leaves the box.
    EXPECT_EQ(above.tail_outer.tip_x, 118);
    EXPECT_EQ(above.tail_outer.base_y, 87);
    EXPECT_EQ(above.tail_outer.tip_y, 100);
    EXPECT_LT(above.tail_inner.base_y, above.tail_outer.base_y);
    EXPECT_LT(above.tail_inner.tip_y, above.tail_outer.tip_y);
    bubble.below = true;
    auto below = game_bubble_layout(bubble, 1);
    EXPECT_EQ(below.tail_outer.base_y, 1);
    EXPECT_EQ(below.tail_outer.tip_y, -12);
    EXPECT_GT(below.tail_inner.base_y, below.tail_outer.base_y);
    // Scaled, with the least bar height of 2.
    bubble.scale = 0.5;
    auto small = game_bubble_layout(bubble, 1);
    EXPECT_EQ(small.radius, 9);
    EXPECT_EQ(small.bar_height, 2);
    EXPECT_EQ(small.text_width, 236 - 2 - 20);
}

TEST(GameLayer, counts_a_bubble_down_from_where_the_page_sent_it)
{
    GameBubble bubble;
    bubble.duration_ms = 2000;
    bubble.elapsed_ms = 500;
    auto layout = game_bubble_layout(bubble, 1);
    EXPECT_DOUBLE_EQ(game_bubble_progress(bubble, 0), 0.75);
    EXPECT_DOUBLE_EQ(game_bubble_progress(bubble, 1000), 0.25);
    EXPECT_EQ(game_bubble_progress(bubble, 1500), 0);
    EXPECT_EQ(game_bubble_progress(bubble, 9000), 0);
    // A clock that went back shows no more than the bubble had.
    EXPECT_DOUBLE_EQ(game_bubble_progress(bubble, -300), 0.75);
    EXPECT_EQ(game_bubble_fill_width(bubble, layout, 0), 161);
    EXPECT_EQ(game_bubble_fill_width(bubble, layout, 1500), 0);
}

TEST(GameLayer, brings_a_bubble_in_and_out_as_the_page_does)
{
    GameBubble bubble;
    bubble.duration_ms = 2000;
    // Coming in: faded and lowered at first, at rest once the rise is over.
    auto first = game_bubble_pose(bubble, 0, true);
    EXPECT_NEAR(first.opacity, 0, 1e-6);
    EXPECT_NEAR(first.dy, 8, 1e-6);
    EXPECT_NEAR(first.scale, 0.92, 1e-6);
    auto midway = game_bubble_pose(bubble, 90, true);
    EXPECT_GT(midway.opacity, 0.3);
    EXPECT_LT(midway.opacity, 1);
    // The rise's curve is fast at first.
    EXPECT_LT(midway.dy, 2);
    auto rest = game_bubble_pose(bubble, 220, true);
    EXPECT_EQ(rest.opacity, 1);
    EXPECT_EQ(rest.dy, 0);
    EXPECT_EQ(rest.scale, 1);
    // One taking another's place is at rest at once.
    EXPECT_EQ(game_bubble_pose(bubble, 0, false).opacity, 1);
    // Going: from the countdown's end, for the rise's time, then gone.
    EXPECT_EQ(game_bubble_pose(bubble, 1999, true).opacity, 1);
    auto going = game_bubble_pose(bubble, 2090, true);
    EXPECT_LT(going.opacity, 0.7);
    EXPECT_GT(going.dy, 6);
    EXPECT_FALSE(going.gone);
    EXPECT_TRUE(game_bubble_pose(bubble, 2220, true).gone);
    // Sent part-way into its countdown, it goes sooner.
    bubble.elapsed_ms = 500;
    EXPECT_TRUE(game_bubble_pose(bubble, 1720, true).gone);
}

// A server that handles every put at once and reports only the puts that
// ask, `lag` frames later: a frame never goes over memory the program has
// not been told is read, it asks for a report only every few frames, and
// it always finds room (none goes through the connection) however its size
// varies up to a third of the memory.
TEST(GameLayer, shares_frames_around_memory_the_server_has_read)
{
    struct Case {
        char const* what;
        std::vector<std::size_t> sizes;
        int lag;
        int most_reports;
    } const cases[] = {
        // One frame in three asks, against every frame before; also the
        // larger frames of ten drops (with a quarter of the memory, one in
        // two asked).
        { "rain frames", { 122'000 }, 1, 34 },
        { "rain frames, reports late", { 122'000 }, 2, 34 },
        { "frames of ten drops", { 153'000 }, 1, 34 },
        { "frames of ten drops, reports late", { 153'000 }, 2, 34 },
        { "sizes that vary", { 40'000, 349'000, 5'000, 200'000, 90'000, 349'000 }, 1, 60 },
    };
    for (auto const& c : cases) {
        GameSharedRing ring;
        ring.size = game_shared_size(122'000, std::size_t(1) << 20);
        unsigned long serial = 100;
        unsigned long known = 0;
        // The serials of reported puts, with the frame their report arrives at.
        std::vector<std::pair<int, unsigned long>> reports;
        // Every frame's bytes and last serial, to check the places against.
        std::vector<GameSharedRing::Span> written;
        int asked = 0;
        int const frames = 100;
        for (int frame = 0; frame < frames; ++frame) {
            for (auto const& [at, reported] : reports) {
                if (at == frame)
                    known = std::max(known, reported);
            }
            auto const bytes = c.sizes[std::size_t(frame) % c.sizes.size()];
            auto const begin = game_shared_place(ring, bytes, known);
            ASSERT_TRUE(begin) << c.what << ", frame " << frame;
            EXPECT_LE(*begin + bytes, ring.size) << c.what;
            for (auto const& span : written) {
                if (*begin < span.end && span.begin < *begin + bytes) {
                    EXPECT_LE(span.serial, known) << c.what << ", frame " << frame << " over a frame not yet read";
                }
            }
            serial += 8;
            written.push_back({ *begin, *begin + bytes, serial });
            if (game_shared_take(ring, *begin, bytes, serial)) {
                ++asked;
                reports.emplace_back(frame + c.lag, serial);
            }
        }
        EXPECT_LE(asked, c.most_reports) << c.what;
        EXPECT_GT(asked, 0) << c.what;
    }
    // Memory still being read: the frame goes through the connection. A
    // frame of more than a third goes alone once all before it are read,
    // and the frames it waited for are made to ask.
    GameSharedRing ring;
    ring.size = 900;
    ASSERT_EQ(game_shared_place(ring, 100, 0), std::size_t(0));
    EXPECT_FALSE(game_shared_take(ring, 0, 100, 10));
    ASSERT_EQ(game_shared_place(ring, 100, 0), std::size_t(100));
    EXPECT_FALSE(game_shared_take(ring, 100, 100, 20));
    ASSERT_EQ(game_shared_place(ring, 100, 0), std::size_t(200));
    EXPECT_TRUE(game_shared_take(ring, 200, 100, 30));
    EXPECT_FALSE(game_shared_place(ring, 500, 10));
    ASSERT_EQ(game_shared_place(ring, 500, 30), std::size_t(0));
    EXPECT_TRUE(game_shared_take(ring, 0, 500, 40));
    ASSERT_EQ(game_shared_place(ring, 100, 40), std::size_t(500));
    EXPECT_FALSE(game_shared_take(ring, 500, 100, 50));
    EXPECT_FALSE(game_shared_place(ring, 500, 40));
    ASSERT_EQ(game_shared_place(ring, 100, 40), std::size_t(600));
    EXPECT_TRUE(game_shared_take(ring, 600, 100, 60));
    EXPECT_EQ(game_shared_place(ring, 500, 60), std::size_t(0));
    EXPECT_FALSE(game_shared_place(ring, 1300, 60));
}
