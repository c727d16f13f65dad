#include "ipc/bridge_message.hpp"

#include "core/json_reader.hpp"

#include <gtest/gtest.h>

using namespace mirevan;
using namespace mirevan::ipc;

namespace {

BridgeLimits const limits { 4096, 8192 };

Result<BridgeMessage> decode(std::string_view text) { return decode_bridge_message(text, limits); }

template<typename T>
T decoded_as(std::string_view text)
{
    auto result = decode(text);
    EXPECT_TRUE(result.ok()) << text << ": " << (result.ok() ? "" : result.error());
    if (!result.ok() || !std::holds_alternative<T>(*result))
        return T {};
    return std::get<T>(std::move(*result));
}

}

TEST(BridgeMessage, answers_every_malformed_message_with_its_reason)
{
    std::string const deep = std::string(200, '[') + std::string(200, ']');
    struct Case {
        std::string text;
        char const* error;
    } const cases[] = {
        { "", "malformed bridge message: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal" },
        { "[1,2", "malformed bridge message: [json.exception.parse_error.101] parse error at line 1, column 5: syntax error while parsing array - unexpected end of input; expected ']'" },
        { "[]", "malformed bridge message: invalid type: sequence, expected a map" },
        { "{}", "invalid bridge message: `kind`: missing field" },
        { R"({"kind":7})", "invalid bridge message: `kind`: invalid type: integer `7`, expected a string" },
        { R"({"kind":"launch"})", "unknown bridge message" },
        { R"({"kind":"invoke"})", "invalid bridge message: `command`: missing field" },
        { R"({"kind":"invoke","command":7})", "invalid bridge message: `command`: invalid type: integer `7`, expected a string" },
        { R"({"kind":"invoke","command":"c","args":{}})", "invalid bridge message: `args`: invalid type: map, expected a string" },
        { R"({"kind":"invoke","command":"c","bytesPayload":"yes"})", "invalid bridge message: `bytesPayload`: invalid type: string \"yes\", expected a boolean" },
        { R"({"kind":"emit","payload":1})", "invalid bridge message: `event`: missing field" },
        { R"({"kind":"emit","event":"e","target":["main"]})", "invalid bridge message: `target`: invalid type: sequence, expected a string" },
        { R"({"kind":"emit","event":"e","payload":)" + deep + "}", "malformed bridge message: recursion limit exceeded (more than 128 levels)" },
        { R"({"kind":"shape","input":"all"})", "invalid bridge message: `input`: invalid type: string \"all\", expected a sequence of rectangles or null" },
        { R"({"kind":"shape","visible":[5]})", "invalid bridge message: `visible[0]`: invalid type: integer `5`, expected a rectangle" },
        { R"({"kind":"shape","input":[{"x":0,"y":0,"width":1}]})", "invalid bridge message: `input[0].height`: missing field" },
        { R"({"kind":"shape","input":[{"x":"0","y":0,"width":1,"height":1}]})", "invalid bridge message: `input[0].x`: invalid type: string \"0\", expected f64" },
        { R"({"kind":"dialog","options":[]})", "invalid bridge message: `options`: invalid type: sequence, expected a map" },
        { R"({"kind":"dialog","options":{"title":5}})", "invalid bridge message: `options.title`: invalid type: integer `5`, expected a string" },
        { R"({"kind":"dialog","options":{"multiple":1}})", "invalid bridge message: `options.multiple`: invalid type: integer `1`, expected a boolean" },
        { R"({"kind":"dialog","options":{"defaultPath":false}})", "invalid bridge message: `options.defaultPath`: invalid type: boolean `false`, expected a string" },
        { R"({"kind":"dialog","options":{"filters":{}}})", "invalid bridge message: `options.filters`: invalid type: map, expected a sequence" },
        { R"({"kind":"dialog","options":{"filters":[{"name":1}]}})", "invalid bridge message: `options.filters[0].name`: invalid type: integer `1`, expected a string" },
        { R"({"kind":"dialog","options":{"filters":[{"extensions":["zip",2]}]}})", "invalid bridge message: `options.filters[0].extensions[1]`: invalid type: integer `2`, expected a string" },
        // Size: the message itself, and an invoke's arguments text.
        { R"({"kind":"emit","event":"e","payload":")" + std::string(4100, 'a') + "\"}", "malformed bridge message: too large (more than 4096 bytes)" },
        { R"({"kind":"invoke","command":"c","args":")" + std::string(8193, ' ') + "\"}", "malformed bridge message: arguments too large (more than 8192 bytes)" },
        { std::string(4096 + 2 * 8192 + 1, ' '), "malformed bridge message: too large (more than 20480 bytes)" },
    };
    for (auto const& c : cases) {
        auto result = decode(c.text);
        ASSERT_FALSE(result.ok()) << c.text.substr(0, 80);
        EXPECT_EQ(result.error(), c.error) << c.text.substr(0, 80);
    }
}

TEST(BridgeMessage, decodes_each_kind)
{
    auto invoke = decoded_as<InvokeMessage>(R"({"kind":"invoke","command":"get_config","args":"{\"a\":1}"})");
    EXPECT_EQ(invoke.command, "get_config");
    EXPECT_EQ(invoke.args_json, R"({"a":1})");
    EXPECT_FALSE(invoke.bytes_payload);
    // Arguments longer than a message may be, within their own limit.
    auto long_args = R"({"k":")" + std::string(6000, 'x') + "\"}";
    EXPECT_EQ(decoded_as<InvokeMessage>(Json { { "kind", "invoke" }, { "command", "c" }, { "args", long_args } }.dump()).args_json, long_args);
    EXPECT_EQ(decoded_as<InvokeMessage>(R"({"kind":"invoke","command":"c","bytesPayload":true})").args_json, "{}");

    auto emit = decoded_as<EmitMessage>(R"({"kind":"emit","event":"e","payload":{"b":1,"a":[2]},"target":"main"})");
    EXPECT_EQ(emit.event, "e");
    EXPECT_EQ(dump_json(emit.payload), R"({"b":1,"a":[2]})");
    EXPECT_EQ(emit.target, std::optional<std::string>("main"));
    EXPECT_FALSE(decoded_as<EmitMessage>(R"({"kind":"emit","event":"e","target":null})").target);

    decoded_as<DragMessage>(R"({"kind":"drag"})");
    decoded_as<HideMessage>(R"({"kind":"hide"})");

    auto shape = decoded_as<ShapeMessage>(R"({"kind":"shape","input":null,"visible":[{"x":1,"y":2,"width":3,"height":4},{"x":0,"y":0,"width":0,"height":5}]})");
    ASSERT_TRUE(shape.input.has_value());
    EXPECT_FALSE(shape.input->has_value());
    ASSERT_TRUE(shape.visible.has_value() && shape.visible->has_value());
    ASSERT_EQ((*shape.visible)->size(), 1u);
    EXPECT_EQ((*shape.visible)->front().height, 4);
    EXPECT_FALSE(decoded_as<ShapeMessage>(R"({"kind":"shape"})").input.has_value());

    auto dialog = decoded_as<DialogMessage>(R"({"kind":"dialog","options":{"title":"Pick","multiple":true,"defaultPath":null,"filters":[{"name":"Zip","extensions":["zip"]}]}})");
    EXPECT_EQ(dialog.title, std::optional<std::string>("Pick"));
    EXPECT_TRUE(dialog.multiple);
    EXPECT_FALSE(dialog.directory);
    EXPECT_FALSE(dialog.default_path);
    ASSERT_EQ(dialog.filters.size(), 1u);
    EXPECT_EQ(dialog.filters[0].extensions, std::vector<std::string>({ "zip" }));
    EXPECT_FALSE(decoded_as<DialogMessage>(R"({"kind":"dialog"})").title);
}

TEST(BridgeMessage, reply_envelopes_carry_the_value_or_the_error)
{
    EXPECT_EQ(reply_envelope(Json { { "a", 1 } }), R"({"ok":true,"value":{"a":1}})");
    EXPECT_EQ(reply_envelope(make_error("no")), R"({"ok":false,"error":"no"})");
}

TEST(JsonReader, builds_trees_within_the_limits)
{
    auto value = read_json(R"( {"b":[1,2.5,"x",null,true],"a":{},"b":3} )");
    ASSERT_TRUE(value.ok()) << value.error();
    // A repeated key keeps its first place and takes the last value.
    EXPECT_EQ(dump_json(*value), R"({"b":3,"a":{}})");
    EXPECT_EQ(read_json("[[[1]]]", { 3, 1024 }).ok(), true);
    EXPECT_EQ(read_json("[[[[1]]]]", { 3, 1024 }).error(), "recursion limit exceeded (more than 3 levels)");
    EXPECT_EQ(read_json(R"(["abcdefgh"])", { 3, 15 }).error(), "too large (more than 15 bytes)");
    EXPECT_FALSE(read_json("{} x").ok());
}
