/*
 * Checks how the text helpers treat bytes that are not valid UTF-8, and what strict JSON parsing
 * reports besides the value. Broken bytes are either replaced or carried along unchanged, without
 * taking a neighbouring character with them. The parsed document keeps its repeated keys next to
 * the value, looked up by the JSON pointer of the object that holds them.
 */
#include "core/strict_json.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

using namespace mirevan;

TEST(CoreText, invalid_bytes_become_one_replacement_per_maximal_subpart)
{
    // E2 82 could still have become a character, so the pair gives one replacement; in E0 80 80
    // the second byte already rules that out, so each byte gives its own.
    struct Case {
        char const* name;
        std::string input;
        std::string expected;
    } const cases[] = {
        { "valid text passes", "a\u00e9\u4e2d\U0001F600", "a\u00e9\u4e2d\U0001F600" },
        { "a cut three-byte character is one unit", "a\xE2\x82" "b", "a\uFFFDb" },
        { "a cut character at the end", "ok\xF0\x9F\x98", "ok\uFFFD" },
        { "lone continuation bytes are one unit each", "\x80\xBF", "\uFFFD\uFFFD" },
        { "an overlong form is one unit per byte", "\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD" },
        { "a two-byte overlong form", "\xC0\xAF", "\uFFFD\uFFFD" },
        { "a surrogate is one unit per byte", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD" },
        { "above U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD" },
        { "bytes that never start a character", "\xF5\xFF", "\uFFFD\uFFFD" },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(text::replace_invalid_utf8(test.input), test.expected);
        EXPECT_EQ(text::is_valid_utf8(test.input), test.input == test.expected);
    }
}

TEST(CoreText, trimming_lower_casing_and_cutting_keep_invalid_bytes_apart)
{
    EXPECT_EQ(text::trim("\u3000\u00a0 Zh-CN \u2029"), "Zh-CN");
    EXPECT_EQ(text::trim(" \xE2\x82 "), "\xE2\x82");
    // The literal is split because B is a hex digit and would otherwise join the escape before it.
    EXPECT_EQ(text::to_lower("\u00c9A\xE2\x82" "B"), "\u00e9a\xE2\x82" "b");
    // The broken pair counts as one character, and a is the second.
    EXPECT_EQ(text::prefix_chars("\xE2\x82" "ab", 2), "\xE2\x82" "a");
    // One byte and then three: a limit of 3 would cut the second character, so it is left out.
    EXPECT_EQ(text::prefix_bytes("a\u4e2d", 3), "a");
}

TEST(StrictJson, repeated_keys_are_reported_by_object_in_document_order)
{
    auto document = parse_strict_json(R"({"b": 1, "a": {"x": 1, "x": 2}, "b": 3, "c": [{"y": 1, "y": 1}], "a": null})");
    ASSERT_TRUE(document.ok()) << document.error();
    EXPECT_TRUE(document->is_repeated("", "b"));
    EXPECT_TRUE(document->is_repeated("/a", "x"));
    EXPECT_TRUE(document->is_repeated("/c/0", "y"));
    EXPECT_FALSE(document->is_repeated("", "x"));
    EXPECT_EQ(document->first_repeated_key(""), "b");
    // The repeat belongs to the object at /c/0, not to the array around it.
    EXPECT_EQ(document->first_repeated_key("/c"), std::nullopt);
    // The last value wins, as with the ordinary parser.
    EXPECT_EQ(document->value["b"], 3);
}

TEST(StrictJson, refuses_trailing_text_and_deep_nesting_with_plain_texts)
{
    auto trailing = parse_strict_json("{} x");
    ASSERT_FALSE(trailing.ok());
    EXPECT_FALSE(trailing.error().starts_with("[json.exception")) << trailing.error();

    // The brackets balance, so depth is the only reason to refuse.
    auto deep = parse_strict_json(std::string(200, '[') + std::string(200, ']'));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), "recursion limit exceeded (more than 128 levels)");

    EXPECT_EQ(duplicate_field_text("a\xFF"), "duplicate field `a\uFFFD`");
}
