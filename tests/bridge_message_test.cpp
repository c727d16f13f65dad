/*
 * Checks how the text of a bridge message becomes either a typed message or one error string, and
 * how replies are written. Most decoding cases go through `decode`, which applies one fixed pair
 * of limits, and `decoded_as` then takes the expected alternative out of the variant. Other tests
 * call the JSON reader directly for depth, size and surrogate escapes. The last test derives its
 * limits from a command table instead, so the cap on arguments depends on the command the message
 * names. Errors are mostly compared as whole strings, so a change of wording in the decoder shows
 * up here.
 */
#include "ipc/bridge_message.hpp"
#include "ipc/command_table.hpp"

#include "core/json_reader.hpp"
#include "core/strict_json.hpp"

#include <gtest/gtest.h>

using namespace mirevan;
using namespace mirevan::ipc;

namespace {

// The first number bounds the message itself, the second the arguments text of an invoke. The raw
// text as a whole may reach 4096 + 2 * 8192 = 20480 bytes, the figure the last malformed case
// expects.
BridgeLimits const limits { 4096, 8192 };

Result<BridgeMessage> decode(std::string_view text) { return decode_bridge_message(text, limits); }

// Decodes `text` and moves the expected alternative out of the result. A decoding error is
// recorded with EXPECT because gtest's ASSERT macros return nothing and cannot stand in a function
// with a return value; the default T then lets the calling test go on to its own checks.
template<typename T>
T decoded_as(std::string_view text)
{
    auto result = decode(text);
    // The conditional keeps `error()` from being read on a result that holds a message.
    EXPECT_TRUE(result.ok()) << text << ": " << (result.ok() ? "" : result.error());
    if (!result.ok() || !std::holds_alternative<T>(*result))
        return T {};
    return std::get<T>(std::move(*result));
}

}

TEST(BridgeMessage, answers_every_malformed_message_with_its_reason)
{
    // 200 levels of arrays pass the limit of 128, while the 400 characters stay far below 4096, so
    // the depth and not the size is what gets reported.
    std::string const deep = std::string(200, '[') + std::string(200, ']');
    // The cases run from text that does not parse, through a wrong top level and a missing or
    // unknown kind, to wrong fields of each kind. Nested faults are named by their path, such as
    // `options.filters[0].extensions[1]`. The size cases go just past their limits: 4100 letters
    // against 4096, 8193 spaces of arguments against 8192, and 4096 + 2 * 8192 + 1 = 20481 spaces
    // against 20480.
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
        // ASSERT leaves the test here, because the next line reads an error that a decoded message
        // does not have. The case is labelled by its first 80 characters, as some texts are
        // thousands of bytes long.
        ASSERT_FALSE(result.ok()) << c.text.substr(0, 80);
        EXPECT_EQ(result.error(), c.error) << c.text.substr(0, 80);
    }
}

TEST(BridgeMessage, decodes_each_kind)
{
    // The arguments travel as a JSON string that itself holds JSON. Decoding takes off one layer
    // of escapes and leaves the inner text unparsed, so `{\"a\":1}` comes out as `{"a":1}`.
    auto invoke = decoded_as<InvokeMessage>(R"({"kind":"invoke","command":"get_config","args":"{\"a\":1}"})");
    EXPECT_EQ(invoke.command, "get_config");
    EXPECT_EQ(invoke.args_json, R"({"a":1})");
    // A `bytesPayload` that was not sent reads as false.
    EXPECT_FALSE(invoke.bytes_payload);
    // Arguments longer than a message may be, within their own limit.
    auto long_args = R"({"k":")" + std::string(6000, 'x') + "\"}";
    // The text is 6 + 6000 + 2 = 6008 bytes, above 4096 and below 8192. `dump` escapes its four
    // quotes, and decoding has to give back exactly the text that went in.
    EXPECT_EQ(decoded_as<InvokeMessage>(Json { { "kind", "invoke" }, { "command", "c" }, { "args", long_args } }.dump()).args_json, long_args);
    // An invoke without `args` gets an empty object, so later code always has JSON text to parse.
    EXPECT_EQ(decoded_as<InvokeMessage>(R"({"kind":"invoke","command":"c","bytesPayload":true})").args_json, "{}");

    auto emit = decoded_as<EmitMessage>(R"({"kind":"emit","event":"e","payload":{"b":1,"a":[2]},"target":"main"})");
    EXPECT_EQ(emit.event, "e");
    // `b` stays ahead of `a`: the payload keeps the sender's key order and is not sorted.
    EXPECT_EQ(dump_json(emit.payload), R"({"b":1,"a":[2]})");
    EXPECT_EQ(emit.target, std::optional<std::string>("main"));
    // A null target counts the same as no target.
    EXPECT_FALSE(decoded_as<EmitMessage>(R"({"kind":"emit","event":"e","target":null})").target);

    decoded_as<DragMessage>(R"({"kind":"drag"})");
    decoded_as<HideMessage>(R"({"kind":"hide"})");

    auto shape = decoded_as<ShapeMessage>(R"({"kind":"shape","input":null,"visible":[{"x":1,"y":2,"width":3,"height":4},{"x":0,"y":0,"width":0,"height":5}]})");
    // Each shape field is an optional inside an optional. The outer one says whether the field was
    // sent, the inner one whether it held a list or null. Here `input` is null, so the outer has a
    // value and the inner has none; in the bare shape message below even the outer is empty.
    ASSERT_TRUE(shape.input.has_value());
    EXPECT_FALSE(shape.input->has_value());
    ASSERT_TRUE(shape.visible.has_value() && shape.visible->has_value());
    // Two rectangles were sent and one is left: the one with width 0 is dropped without an error.
    ASSERT_EQ((*shape.visible)->size(), 1u);
    EXPECT_EQ((*shape.visible)->front().height, 4);
    EXPECT_FALSE(decoded_as<ShapeMessage>(R"({"kind":"shape"})").input.has_value());

    // A null `defaultPath` and an absent `directory` are both accepted and read as unset and
    // false. The same goes for a dialog with no `options` at all, checked last.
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
    // The limit counts nested levels inclusively: three arrays pass a limit of 3, a fourth is
    // refused.
    EXPECT_EQ(read_json("[[[1]]]", { 3, 1024 }).ok(), true);
    EXPECT_EQ(read_json("[[[[1]]]]", { 3, 1024 }).error(), "recursion limit exceeded (more than 3 levels)");
    EXPECT_EQ(read_json(R"(["abcdefgh"])", { 3, 15 }).error(), "too large (more than 15 bytes)");
    // Text left over after a complete value is an error, not ignored.
    EXPECT_FALSE(read_json("{} x").ok());
}

TEST(JsonReader, a_lone_surrogate_escape_reads_as_a_replacement_and_keeps_the_rest)
{
    struct Case {
        char const* name;
        std::string json;
        std::string expected;
    } const cases[] = {
        { "a lone high surrogate", R"(["a\ud83db"])", "a\uFFFDb" },
        { "a lone low surrogate", R"(["\uDC00"])", "\uFFFD" },
        { "a high surrogate at the end of the string", R"(["x\ud83d"])", "x\uFFFD" },
        { "a pair stays one character", R"(["\ud83d\ude00"])", "\U0001F600" },
        { "a high surrogate before a pair", R"(["\ud83d\ud83d\ude00"])", "\uFFFD\U0001F600" },
        { "two low surrogates", R"(["\udc00\udc01"])", "\uFFFD\uFFFD" },
        { "an escaped backslash is not an escape", R"(["\\ud83d"])", "\\ud83d" },
        { "an escaped backslash before a lone surrogate", R"(["\\\ud83d"])", "\\\uFFFD" },
        { "a high surrogate before another escape", R"(["\ud83d\n"])", "\uFFFD\n" },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        auto value = read_json(test.json);
        ASSERT_TRUE(value.ok()) << value.error();
        EXPECT_EQ((*value)[0].get<std::string>(), test.expected);
    }
    // Keys too, and through the strict reader that reads agents' answers.
    auto document = parse_strict_json(R"({"\ud83d": "ok", "result": "answer \ud83d!"})");
    ASSERT_TRUE(document.ok()) << document.error();
    EXPECT_EQ(document->value["result"], "answer \uFFFD!");
    // The key is looked up by its replacement character, as the lone escape no longer exists in
    // the tree.
    EXPECT_EQ(document->value["\uFFFD"], "ok");
    // What is not a valid escape still fails.
    EXPECT_FALSE(read_json(R"(["\ud8"])").ok());
    EXPECT_FALSE(read_json(R"(["\uZZZZ"])").ok());
}

TEST(BridgeMessage, an_invoke_larger_than_its_command_takes_is_refused_unread)
{
    CommandTable table;
    // The handlers are placeholders, since this test decodes messages and calls no command. What
    // matters is the argument list, from which the limits are worked out.
    table.add({ "set_language", CommandMode::Sync, { { "language", ArgType::Text } }, [](CommandCall&) -> CommandResult { return Json(nullptr); } });
    ArgSpec bytes { "bytes", ArgType::ByteList };
    bytes.max_bytes = 1024 * 1024;
    table.add({ "upload_avatar", CommandMode::Sync, { { "originalName", ArgType::Text }, bytes }, [](CommandCall&) -> CommandResult { return Json(nullptr); } });
    // Comes after both `add` calls, because the limits are derived from the commands the table
    // holds at this point.
    auto const table_limits = default_bridge_limits(table);
    std::string const refused = "invalid args `language` for command `set_language`: the arguments are larger than 65536 bytes";

    // Named first, as the bridge script writes it: refused before any of it
    // is parsed (this message would not even parse).
    auto unread = decode_bridge_message(R"({"kind":"invoke","command":"set_language","args":")" + std::string(200 * 1024, 'a'), table_limits);
    ASSERT_FALSE(unread.ok());
    EXPECT_EQ(unread.error(), refused);
    // In any other order the command's limit holds as the arguments are read.
    auto later = decode_bridge_message(R"({ "command":"set_language", "kind":"invoke", "args":")" + std::string(70 * 1024, 'a') + R"("})", table_limits);
    // 70 * 1024 = 71680 letters pass 65536. This text is complete JSON, so the refusal comes from
    // the command's limit and not from a syntax error.
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error(), refused);
    // Within the limit, and for an upload much larger, the message decodes.
    auto fits = decode_bridge_message(R"({"kind":"invoke","command":"set_language","args":"{\"language\":\"zh-CN\"}"})", table_limits);
    ASSERT_TRUE(fits.ok()) << fits.error();
    EXPECT_EQ(std::get<InvokeMessage>(*fits).args_json, R"({"language":"zh-CN"})");
    std::string list = "[";
    // Builds 524288 numbers, half of `max_bytes`. At up to four characters each they make about 2
    // MiB of text, more than the 1 MiB the argument may hold as bytes, so the cap on the text has
    // to allow for how a byte list is written.
    for (int i = 0; i < 512 * 1024; ++i)
        list += i ? ",255" : "255";
    auto upload = decode_bridge_message(R"({"kind":"invoke","command":"upload_avatar","args":"{\"originalName\":\"a.zip\",\"bytes\":)" + list + R"(]}"})", table_limits);
    ASSERT_TRUE(upload.ok()) << upload.error();
}
