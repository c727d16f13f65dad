/*
 * Holds the descriptions of IPC payloads against the code that reads and writes those payloads.
 * Game scenes from a fixture file go through the native reader and the scene shape. For described
 * command arguments, a table of example payloads is fed to the argument's reader, first whole and
 * then with one field missing at a time, so that the shape and the reader cannot drift apart
 * unnoticed. Answers go the other way: values built here are written to JSON and checked against
 * their shape. The field removal edits the examples in place and depends on each field being put
 * back before the next one is taken.
 */
#include "ai_chat/executables.hpp"
#include "ai_chat/settings.hpp"
#include "app/commands.hpp"
#include "core/files.hpp"
#include "desktop/desktop_geometry.hpp"
#include "desktop/game_layer.hpp"
#include "notifications/view.hpp"
#include "surface_windows/screen_osd.hpp"
#include "ipc/shape.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

using mirevan::Json;
using mirevan::ipc::Shape;

Json scene_cases()
{
    // An unreadable fixture is recorded as a failure and gives an empty list, so callers still get
    // an array to loop over and need their own check against passing on no cases.
    auto text = mirevan::read_file(mirevan::test::fixtures_dir() / "desktop" / "game_scenes.json");
    EXPECT_TRUE(text) << text.error();
    return text ? Json::parse(*text).at("cases") : Json::array();
}

// The option of a one-of shape that `value` has.
Shape const& matching(Shape const& shape, Json const& value)
{
    // The recursion ends here: any shape that is not a one-of stands for itself.
    if (shape.kind != Shape::Kind::OneOf)
        return shape;
    // Options are tried in order and the first that accepts the value wins. A chosen option may
    // itself be a one-of, hence the recursive call.
    for (auto const& option : shape.options) {
        if (mirevan::ipc::check_shape(*option, value))
            return matching(*option, value);
    }
    // No option fits, so the one-of itself comes back. It is neither a list nor an object, and
    // each_field_taken_out then stops at this value.
    return shape;
}

// Calls `visit` once for each field of `value` (at every depth its shape
// reaches) that is present, with the field taken out; `value` is whole
// again afterwards.
void each_field_taken_out(Shape const& described, Json& value, std::string const& where,
    std::function<void(std::string const& place, bool optional)> const& visit)
{
    // The option is chosen while the value is still whole. Choosing again after a field is gone
    // could land on another option, or on none.
    auto const& shape = matching(described, value);
    if (shape.kind == Shape::Kind::List && value.is_array()) {
        // List elements are not taken out themselves, just the fields inside them. The index goes
        // into the place, as in ".previews[0].box.x".
        for (std::size_t i = 0; i < value.size(); ++i)
            each_field_taken_out(*shape.item, value[i], where + "[" + std::to_string(i) + "]", visit);
        return;
    }
    if (shape.kind != Shape::Kind::Object || !value.is_object())
        return;
    // The loop runs over the fields of the shape, not over the keys of the value, so erasing and
    // inserting keys cannot disturb it.
    for (auto const& field : shape.fields) {
        if (!value.contains(field.key))
            continue;
        // This has to be a copy, since the erase below destroys the original.
        Json const kept = value[field.key];
        value.erase(field.key);
        // `value` is a reference into the caller's payload, so the callback sees the whole payload
        // with this one field missing.
        visit(where + "." + field.key, field.optional);
        value[field.key] = kept;
        // Going deeper waits until the field is back. A nested removal is then the sole gap in the
        // payload, and a refusal can be put down to that field.
        each_field_taken_out(*field.shape, value[field.key], where + "." + field.key, visit);
    }
}

// One payload the pages send for each described record argument.
std::map<std::string, std::vector<Json>> payload_examples()
{
    // Keyed by command name. A command may have several payloads, so that optional fields and the
    // alternatives of a one-of are reached by at least one of them.
    std::map<std::string, std::vector<Json>> examples;
    for (auto const& entry : scene_cases()) {
        if (entry.at("error").is_null())
            examples["draw_play_game"].push_back(entry.at("scene"));
    }
    // This sprite moves by velocity and acceleration and has both "next" and "window"; the one
    // after it moves through a list of places and has neither.
    examples["draw_pet_sprite"].push_back(Json::parse(R"({
        "sheet": "app:/avatars/murro/sheet.webp", "columns": 8, "rows": 9, "row": 2, "column": 1, "mirror": -1, "rotation": 0,
        "box": { "x": 0, "y": 10, "width": 120, "height": 120 }, "footOffset": 4, "glow": false, "scale": 1, "opacity": 1,
        "effectGlows": [{ "red": 255, "green": 200, "blue": 0, "alpha": 0.5, "blur": 12 }], "visible": true,
        "play": { "columns": [0, 1, 2], "interval": 120, "index": 1, "elapsed": 30,
            "next": { "at": 400, "row": 3, "mirror": 1, "footOffset": 0, "columns": [0, 1], "interval": 100 },
            "move": { "fromX": 0, "fromY": 0, "toX": 100, "toY": 0, "duration": 500, "rate": 30,
                "steps": { "step": 16, "elapsed": 0, "velocityX": 200, "accelerationX": 800, "limitX": 300,
                    "velocityY": 0, "accelerationY": 0, "limitY": 0 } } },
        "window": { "x": 300, "y": 400, "width": 160, "height": 160 } })"));
    examples["draw_pet_sprite"].push_back(Json::parse(R"({
        "sheet": "app:/avatars/murro/sheet.webp", "columns": 8, "rows": 9, "row": 2, "column": 1, "mirror": 1, "rotation": 0,
        "box": { "x": 0, "y": 10, "width": 120, "height": 120 }, "footOffset": 4, "glow": true, "scale": 1, "opacity": 1,
        "effectGlows": [], "visible": true,
        "play": { "columns": [0], "interval": 120, "index": 0, "elapsed": 0,
            "move": { "fromX": 0, "fromY": 0, "toX": 10, "toY": 0, "duration": 100, "rate": 30,
                "steps": { "step": 16, "elapsed": 0, "places": [[2, 0], [6, 0], [10, 0]] } } } })"));
    // The visible meter carries its full set of fields, while the hidden one below consists of
    // "visible" alone.
    examples["draw_hold_meter"].push_back(Json::parse(R"({ "visible": true, "x": 10, "y": 20, "width": 120, "height": 18,
        "progress": 0.25, "fullInMs": 2200, "complete": false })"));
    examples["draw_hold_meter"].push_back(Json::parse(R"({ "visible": false })"));
    examples["show_avatar_previews"].push_back(Json::parse(R"({
        "previews": [{ "sheet": "app:/avatars/murro/sheet.webp", "columns": 8, "rows": 9, "row": 0, "steps": [0, 1, 2],
            "box": { "x": 10, "y": 10, "width": 96, "height": 96 }, "footOffset": 2, "radius": 12 }],
        "clip": { "x": 0, "y": 0, "width": 400, "height": 300 }, "covers": [{ "x": 0, "y": 0, "width": 400, "height": 40 }],
        "interval": 140 })"));
    // A null such as "externalBinary" still counts as a present key, so that field is taken out
    // like the others.
    examples["set_ai_chat_config"].push_back(Json::parse(R"({ "provider": "codex",
        "openclaw": { "runtimeMode": "external_endpoint", "endpoint": "ws://127.0.0.1:18789", "token": "t",
            "externalBinary": null, "disableToolSkillCalls": true } })"));
    // A bare string has no fields to take out, so for this payload just the whole value is tested.
    examples["probe_ai_chat_provider"].push_back(Json("claude_code"));
    examples["ingest_notifications_feed"].push_back(Json::parse(R"({ "schemaVersion": 1, "generatedAt": "2026-01-01T00:00:00Z",
        "ttlSeconds": 600, "items": [{ "id": "a", "revision": 2, "type": "news", "priority": "normal",
            "title": { "en": "Hello" }, "summary": { "en": "Hi" }, "body": { "en": "Body" }, "link": "https://example.com/a",
            "startsAt": null, "endsAt": null, "target": { "platforms": ["linux"], "channels": null, "minVersion": "1.0.0",
                "maxVersion": null }, "delivery": { "inbox": true, "bubble": false } }] })"));
    // The second point adds "n" and "label", which the first lacks; without it those two would not
    // be tried.
    examples["show_screen_osd"].push_back(Json::parse(R"([{ "x": 10, "y": 20 }, { "x": 30, "y": 40, "n": 2, "label": "Save" }])"));
    return examples;
}

}

TEST(GameSceneCases, each_scene_parses_natively_or_is_refused_with_its_error)
{
    // The page's test reads the same scenes and checks that it builds them.
    auto const cases = scene_cases();
    // An empty list would let the loop below pass without testing anything.
    ASSERT_FALSE(cases.empty());
    for (auto const& entry : cases) {
        auto const name = entry.at("name").get<std::string>();
        auto scene = mirevan::desktop::read_game_scene(entry.at("scene"));
        if (entry.at("error").is_null()) {
            EXPECT_TRUE(scene) << name << ": " << scene.error();
            // A scene the reader accepts must also fit the published shape, which ties the two
            // together for real scenes.
            auto described = mirevan::ipc::check_shape(*mirevan::desktop::game_scene_shape(), entry.at("scene"), "scene");
            EXPECT_TRUE(described) << name << ": " << described.error();
        } else {
            // Stops here if the scene was read after all, since the next line asks for its error.
            ASSERT_FALSE(scene) << name;
            EXPECT_EQ(scene.error(), entry.at("error").get<std::string>()) << name;
        }
    }
}

// The description the pages' types are written from must be the reader's:
// a payload that has it is read, one without a field it calls required is
// refused, and one without a field it calls optional is still read.
TEST(PayloadShapes, each_reader_takes_exactly_what_its_description_says)
{
    auto const table = mirevan::build_command_table();
    auto examples = payload_examples();
    // Counts the arguments that have both a shape and a reader, for the comparison with the
    // examples at the end.
    std::size_t described = 0;
    for (auto name : table.names()) {
        auto const* spec = table.find(name);
        for (auto const& arg : spec->args) {
            if (!arg.shape || !arg.reader)
                continue;
            ++described;
            auto const where = std::string(name) + "." + std::string(arg.key);
            auto found = examples.find(std::string(name));
            // Giving a command a described argument therefore means adding a payload to
            // payload_examples as well.
            ASSERT_NE(found, examples.end()) << where << " has no example payload here";
            // Not const, because fields are erased from the example and put back while it is being
            // tested.
            for (auto& example : found->second) {
                auto checked = mirevan::ipc::check_shape(*arg.shape, example, where);
                EXPECT_TRUE(checked) << checked.error();
                auto read = arg.reader(example);
                // If the whole payload were refused, the refusals expected below would prove
                // nothing about the missing fields.
                ASSERT_TRUE(read) << where << ": " << read.error();
                each_field_taken_out(*arg.shape, example, where, [&](std::string const& place, bool optional) {
                    // `example` is captured by reference and has its gap at this moment, so the
                    // reader runs on the incomplete payload.
                    auto without = arg.reader(example);
                    if (optional)
                        EXPECT_TRUE(without) << "without " << place << ": " << without.error();
                    else
                        EXPECT_FALSE(without) << "read without the required " << place;
                });
            }
        }
    }
    // The lookup above finds arguments without an example; this finds the reverse, an example
    // whose command no longer has a described argument.
    EXPECT_EQ(described, examples.size());
}

TEST(PayloadShapes, a_value_is_checked_against_its_shape_at_the_first_difference)
{
    using namespace mirevan::ipc::shape;
    auto const point = object({ required("x", number()), optional("label", nullable(text())) });
    auto const points = list(point);
    struct Case {
        char const* json;
        char const* error; // empty: it has the shape
    };
    // An error is the path to the difference, then the reason. In the second case element 0 fits
    // and element 1 has no "x", which gives "points[1].x: missing".
    Case const cases[] = {
        { R"([{ "x": 1 }, { "x": 2, "label": null }, { "x": 3, "label": "a" }])", "" },
        { R"([{ "x": 1 }, { "label": "a" }])", "points[1].x: missing" },
        { R"([{ "x": 1, "y": 2 }])", "points[0].y: a key that is not read" },
        { R"([{ "x": "1" }])", "points[0].x: a number expected" },
        { R"([{ "x": 1, "label": 5 }])", "points[0].label: a text expected" },
        { R"({ "x": 1 })", "points: a list expected" },
    };
    for (auto const& c : cases) {
        // The last argument is the name the error path starts with.
        auto checked = mirevan::ipc::check_shape(*points, Json::parse(c.json), "points");
        if (*c.error == '\0')
            EXPECT_TRUE(checked) << c.json << ": " << checked.error();
        else
            EXPECT_EQ(checked ? std::string() : checked.error(), c.error) << c.json;
    }
    // A one-of names the difference of the option that matched furthest in.
    auto const scene = one_of({ object({ required("visible", literal(false)) }), object({ required("visible", literal(true)), required("field", number()) }) });
    // The first option already fails at "visible", which is true and not false. The second gets
    // past "visible" and fails at "field", so its error is the one reported.
    auto checked = check_shape(*scene, Json::parse(R"({ "visible": true, "field": "wide" })"), "scene");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "scene.field: a number expected");
}

// The answers the pages' types describe are what the commands write.
TEST(PayloadShapes, answers_have_their_described_shape)
{
    namespace ai = mirevan::ai_chat;
    // The values below fill in endpoints, messages and links, so that the answers carry real texts
    // in those places and not just nulls.
    ai::AiChatConfig config;
    config.providers[0].endpoint = "ws://127.0.0.1:18789";
    ai::AiRuntimeRegistry::State registry;
    registry.runtimes[ai::AiProvider::Vantorix].status = ai::RuntimeStatus::Failed;
    registry.runtimes[ai::AiProvider::Vantorix].message = "port in use";
    mirevan::notifications::NotificationsView view;
    view.feed_url = "https://example.com/feed.json";
    view.last_error = "timed out";
    mirevan::notifications::NotificationViewItem item;
    item.id = "a";
    item.key = "a@1";
    item.revision = 1;
    item.title = { { "en", "Hello" } };
    item.link = "https://example.com/a";
    view.items.push_back(item);
    // The probe is run without a path and with an explicit one. Whatever it finds on the machine
    // running the test, the answer must have the same shape.
    std::pair<mirevan::ipc::ShapeRef, Json> const answers[] = {
        { ai::ai_chat_config_view_shape(), ai::ai_chat_config_view(config, registry) },
        { ai::provider_probe_shape(), ai::probe_ai_chat_provider(ai::AiProvider::ClaudeCode, std::nullopt) },
        { ai::provider_probe_shape(), ai::probe_ai_chat_provider(ai::AiProvider::Codex, std::string("/nowhere/codex")) },
        { mirevan::notifications::notifications_view_shape(), mirevan::notifications::view_to_json(view) },
        { mirevan::desktop::cursor_position_shape(), mirevan::desktop::to_json(mirevan::desktop::CursorPosition { true, 10, 20 }) },
        { mirevan::surface_windows::screen_tutor_target_point_shape(), mirevan::surface_windows::to_json(mirevan::surface_windows::ScreenTutorTargetPoint {}) },
    };
    for (auto const& [shape, answer] : answers) {
        // The shape's own name starts the error path, so a failure says which described type is
        // wrong.
        auto checked = mirevan::ipc::check_shape(*shape, answer, shape->name);
        EXPECT_TRUE(checked) << checked.error() << "\n" << mirevan::dump_json(answer);
    }
}
