/*
 * Checks the conversions of the configuration record without touching files: YAML text to
 * AppConfig and back, AppConfig to JSON, the float format and the detection of the system
 * language. parse_config_yaml takes a starting record and overwrites only what the text names, so
 * the tests pass in plain defaults and compare the whole record or the error text. Values are
 * neither migrated nor normalised at this level, so they come out as the text gives them. The
 * round trip test ties reader and writer together: what config_to_yaml writes must parse to an
 * equal record.
 */
#include "config/app_config.hpp"
#include "config/yaml_scalars.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace mirevan;
using namespace mirevan::config;

namespace {

// Defaults without the system language, so that results do not depend on
// the machine's environment.
AppConfig plain_defaults() { return AppConfig {}; }

// expected_change edits a copy of the defaults, and the test compares whole records, so a field
// that changed without being named in the text is caught as well.
struct ReadCase {
    char const* name;
    char const* yaml;
    std::function<void(AppConfig&)> expected_change; // applied to the defaults
};

}

TEST(ConfigModel, reading_fills_missing_parts_with_defaults_and_skips_unknown_keys)
{
    // A section that is empty or ~ counts as left out and keeps its defaults. A single field
    // without a value is an error instead, as the table of refusals below shows for avatar.size.
    ReadCase const cases[] = {
        { "version only", "version: 11\n", [](AppConfig&) { } },
        { "one field of one section", "avatar:\n  size: 1.5\n", [](AppConfig& c) { c.avatar.size = 1.5; } },
        { "section without value", "version: 11\navatar:\nframe: ~\n", [](AppConfig&) { } },
        { "unknown keys anywhere", "extra: [1, {a: b}]\navatar:\n  nickname: {x: 1}\n  size: 2\n", [](AppConfig& c) { c.avatar.size = 2; } },
        { "whole number in a float field", "frame:\n  width: 200\n", [](AppConfig& c) { c.frame.width = 200; } },
        { "hex and octal integers", "frame:\n  columns: 0x10\n  rows: 0o17\n", [](AppConfig& c) {
             // 0x10 is 16, and 0o17 is 1 * 8 + 7 = 15.
             c.frame.columns = 16;
             c.frame.rows = 15;
         } },
        { "quoted strings and plain numbers as text", "avatar:\n  active_id: '12'\npreferences:\n  language: 42\n", [](AppConfig& c) {
             // A text field takes an unquoted number as it is spelled. The language stays "42"
             // because the fallback to en-US belongs to normalisation, which does not run here.
             c.avatar.active_id = "12";
             c.preferences.language = "42";
         } },
        { "bools in their spellings", "privacy:\n  allow_screen_capture: False\nonboarding:\n  help_done: TRUE\n", [](AppConfig& c) {
             c.privacy.allow_screen_capture = false;
             c.onboarding.help_done = true;
         } },
        { "version above the current one", "version: 12\n", [](AppConfig& c) { c.version = 12; } },
        { "anchors and aliases", "layout:\n  margin: &m 30\n  bubble_gap: *m\n", [](AppConfig& c) {
             // The alias *m repeats the anchored 30, so both fields get the same number.
             c.layout.margin = 30;
             c.layout.bubble_gap = 30;
         } },
    };
    for (auto const& test : cases) {
        auto expected = plain_defaults();
        test.expected_change(expected);
        auto read = parse_config_yaml(test.yaml, plain_defaults());
        ASSERT_TRUE(read.ok()) << test.name << ": " << read.error();
        EXPECT_EQ(*read, expected) << test.name;
    }
}

TEST(ConfigModel, reading_keeps_the_special_float_values)
{
    // 1e400 is beyond the largest double, about 1.8e308, and becomes infinity instead of an error.
    // A plus sign and a missing leading digit are accepted: +.5e1 is 0.5 * 10 = 5.
    auto read = parse_config_yaml("motion:\n  jump_velocity_y: .nan\n  attach_speed: -.inf\n  wall_climb_speed: 1e400\n  initial_speed_x: +.5e1\n", plain_defaults());
    ASSERT_TRUE(read.ok()) << read.error();
    // NaN does not compare equal even to itself, so this field needs isnan where the others use
    // EXPECT_EQ.
    EXPECT_TRUE(std::isnan(read->motion.jump_velocity_y));
    EXPECT_EQ(read->motion.attach_speed, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(read->motion.wall_climb_speed, std::numeric_limits<double>::infinity());
    EXPECT_EQ(read->motion.initial_speed_x, 5.0);
}

TEST(ConfigModel, reading_refuses_wrong_types_repeats_and_anything_but_one_mapping)
{
    struct Case {
        char const* yaml;
        // Searched for anywhere in the message, so a row can pin the path, the type or the
        // position and leave the rest open.
        char const* error_part;
    };
    // The large integers are the first that no longer fit: 18446744073709551616 is 2^64 and
    // 4294967296 is 2^32. Positions count from 1: in "  size: big" the value follows 8 characters,
    // hence column 9. Unknown keys are skipped, but a repeated one is still refused, as with
    // extra.
    Case const cases[] = {
        { "frame:\n  columns: 8.5\n", "frame.columns: invalid type: floating point `8.5`, expected u64" },
        { "storage:\n  max_sprite_bytes: -1\n", "storage.max_sprite_bytes: invalid value: integer `-1`, expected u64" },
        { "storage:\n  max_sprite_bytes: 18446744073709551616\n", "expected u64" },
        { "version: 4294967296\n", "version: invalid value" },
        { "version: 1.0\n", "expected u32" },
        { "avatar:\n  size: big\n", "avatar.size: invalid type: string \"big\", expected f64 at line 2 column 9" },
        { "avatar:\n  size: '1.5'\n", "invalid type: string \"1.5\", expected f64" },
        { "avatar:\n  size:\n", "avatar.size: invalid type: unit value, expected f64" },
        { "avatar:\n  size: [1]\n", "invalid type: sequence" },
        { "avatar:\n  active_id: {a: 1}\n", "avatar.active_id: invalid type: map, expected a string" },
        { "privacy:\n  allow_screen_capture: yes\n", "expected a boolean" },
        { "avatar: 5\n", "avatar: invalid type: integer `5`, expected a mapping" },
        { "avatar:\n  size: 1\nframe: {}\navatar:\n  size: 2\n", "duplicate field `avatar`" },
        { "avatar:\n  size: 1\n  size: 2\n", "avatar: duplicate field `size` at line 3" },
        { "extra: 1\nextra: 2\n", "duplicate field `extra`" },
        { "", "no YAML document" },
        { "# only a comment\n", "no YAML document" },
        { "version: 11\n---\nversion: 11\n", "more than one YAML document" },
        { "- 1\n- 2\n", "invalid type: sequence" },
        { "just text\n", "invalid type: string" },
        { "avatar:\n\tsize: 1\n", "line 2" },
    };
    for (auto const& test : cases) {
        auto read = parse_config_yaml(test.yaml, plain_defaults());
        ASSERT_FALSE(read.ok()) << test.yaml;
        EXPECT_NE(read.error().find(test.error_part), std::string::npos) << test.yaml << " gave: " << read.error();
    }
}

// JSON-style escapes write U+1F600 as the pair D83D DE00: 0x3D * 0x400 + 0x200 + 0x10000 =
// 0x1F600. Half a pair has no UTF-8 form, so it becomes U+FFFD while its neighbours and the rest
// of the file are kept.
TEST(ConfigModel, surrogate_escapes_in_double_quotes_cost_only_their_own_character)
{
    // U+1F600 in UTF-8, and the replacement character U+FFFD.
    std::string const grin = "\xF0\x9F\x98\x80";
    std::string const replaced = "\xEF\xBF\xBD";
    struct Case {
        std::string yaml;
        std::string active_id;
    };
    Case const cases[] = {
        { R"(active_id: "pet\ud83d\ude00")", "pet" + grin },
        { R"(active_id: "\uD83D\uDE00\ud83d\ude00")", grin + grin },
        { R"(active_id: "\U0000D83D\U0000DE00")", grin },
        { R"(active_id: "a\ud83d")", "a" + replaced },
        { R"(active_id: "\ud83db")", replaced + "b" },
        { R"(active_id: "\ude00\ud83d")", replaced + replaced },
        { R"(active_id: "\ud83d\u0041\ude00")", replaced + "A" + replaced },
        { R"(active_id: "\ud83d\\ude00")", replaced + "\\ude00" },
        { R"(active_id: "\"\x41\t\ud83d\ude00\\")", "\"A\t" + grin + "\\" },
        { R"(active_id: "\\ud83d")", "\\ud83d" },
        { R"(active_id: '\ud83d')", "\\ud83d" },
        { R"(active_id: it"s\ud83d)", "it\"s\\ud83d" },
        { "active_id: \"line one\n    \\ud83d\\ude00 two\"", "line one " + grin + " two" },
        { "active_id: |\n    \"\\ud83d\"", "\"\\ud83d\"\n" },
        { "# \"\\ud83d\"\n  active_id: x # \"\\ud83d\"", "x" },
        { "note: \"\\ud83d\"\n  other: ['\\ud83d', \"\\udc00\"]\n  active_id: \"\\ud83d\\ude00\"", grin },
        { "{avatar: {active_id: \"\\ud83d\\ude00\", base_facing: \"\\udc00left\"}}", grin },
    };
    for (auto const& test : cases) {
        // Every case but the last one sits in the avatar section.
        auto yaml = test.yaml.starts_with("{") ? test.yaml : "avatar:\n  " + test.yaml + "\n  size: 1.5\n";
        // Each text is read a second time behind a UTF-8 byte order mark, which must not change
        // the result.
        for (std::string prefix : { "", "\xEF\xBB\xBF" }) {
            auto read = parse_config_yaml(prefix + yaml, plain_defaults());
            ASSERT_TRUE(read.ok()) << yaml << " gave: " << read.error();
            EXPECT_EQ(read->avatar.active_id, test.active_id) << yaml;
            // size follows the id, so reading it shows that handling the escapes did not swallow
            // or damage the text after them.
            if (!test.yaml.starts_with("{")) {
                EXPECT_EQ(read->avatar.size, 1.5) << yaml;
            }
        }
    }

    // Other faults are still reported, and where they are.
    auto broken = parse_config_yaml("avatar:\n  active_id: \"\\ud83d\\uZZZZ\"\n", plain_defaults());
    ASSERT_FALSE(broken.ok());
    EXPECT_NE(broken.error().find("line 2"), std::string::npos) << broken.error();
    // The surrogate on the first line must not hide the sequence left open on the second.
    broken = parse_config_yaml("a: \"\\ud83d\"\nb: [\n", plain_defaults());
    ASSERT_FALSE(broken.ok());
}

TEST(ConfigModel, floats_are_written_in_their_shortest_form_with_a_fraction)
{
    struct Case {
        double value;
        char const* text;
    };
    // The digits are the fewest that read back to the same double: 0.7 needs one, 0.1 + 0.2 needs
    // seventeen. A fraction is added where there is none, so 192 becomes 192.0 and 1e20 becomes
    // 1.0e+20, and exponents have at least two digits. Non-finite values use the YAML spellings
    // that the reader accepts.
    Case const cases[] = {
        { 192, "192.0" },
        { -420, "-420.0" },
        { 0.05, "0.05" },
        { 0.7, "0.7" },
        { 0.1 + 0.2, "0.30000000000000004" },
        { 0, "0.0" },
        { 1e20, "1.0e+20" },
        { 1.5e-7, "1.5e-07" },
        { std::numeric_limits<double>::quiet_NaN(), ".nan" },
        { std::numeric_limits<double>::infinity(), ".inf" },
        { -std::numeric_limits<double>::infinity(), "-.inf" },
    };
    for (auto const& test : cases)
        EXPECT_EQ(format_yaml_float(test.value), test.text);
}

TEST(ConfigModel, the_default_record_is_written_in_field_order)
{
    auto yaml = config_to_yaml(plain_defaults());
    // Adjacent literals join into one string, so this pins the order of sections and fields along
    // with the indentation. A field added to one of these sections changes the expected text.
    EXPECT_TRUE(yaml.starts_with("version: 11\n"
                                 "avatar:\n"
                                 "  active_id: ruruka\n"
                                 "  base_facing: right\n"
                                 "  size: 0.8\n"
                                 "  min_size: 0.2\n"
                                 "  max_size: 4.0\n"
                                 "  size_step: 0.05\n"
                                 "frame:\n"
                                 "  width: 192.0\n"
                                 "  height: 208.0\n"
                                 "  columns: 8\n"
                                 "  rows: 9\n"
                                 "layout:\n"))
        << yaml;
    EXPECT_NE(yaml.find("  jump_velocity_y: -420.0\n"), std::string::npos);
    EXPECT_NE(yaml.find("storage:\n  max_sprite_bytes: 33554432\n"), std::string::npos);
    EXPECT_TRUE(yaml.ends_with("preferences:\n  language: en-US\n  appearance: dark\n"
                               "privacy:\n  allow_screen_capture: true\n"
                               "onboarding:\n  help_done: false\n"))
        << yaml;
}

// The texts are ones that a plain scalar could lose or change: words read as booleans or null,
// numbers, YAML indicators, blanks at the ends, control characters and Unicode line breaks.
TEST(ConfigModel, every_written_record_reads_back_the_same)
{
    char const* strings[] = { "", " ", "  padded  ", "true", "No", "null", "~", "123", "-5", ".inf", "a: b", "x #y", "#tag", "quote\"back\\slash",
        "line\nbreak", "tab\tand\rcr", "\x01\x7f", "中文 名字", "ends with space ", "- dash", "[flow]", "{map}", "@at", "`tick`", "it's",
        "\xE2\x80\xA8sep", "next\xC2\x85line", "\xEF\xBB\xBF" "bom", "plain-id_1.2/x" };
    // 5e-324 is the smallest positive double and 1.7976931348623157e308 the largest finite one,
    // where a format that drops digits would end in zero or infinity. NaN would not suit this
    // test, as it never equals itself.
    double const numbers[] = { 0.1, -0.0, 1e-300, 5e-324, 1.7976931348623157e308, 123456789.125, -3.0 };
    for (auto const* text : strings) {
        for (double number : numbers) {
            auto config = plain_defaults();
            config.avatar.active_id = text;
            config.preferences.language = text;
            config.layout.margin = number;
            // The largest values the two integer types hold, each one below a number refused in
            // the table of wrong types.
            config.frame.columns = std::numeric_limits<std::uint64_t>::max();
            config.version = std::numeric_limits<std::uint32_t>::max();
            auto read = parse_config_yaml(config_to_yaml(config), plain_defaults());
            ASSERT_TRUE(read.ok()) << "[" << text << "]: " << read.error() << "\n" << config_to_yaml(config);
            EXPECT_EQ(*read, config) << "[" << text << "] " << number;
        }
    }
}

// The exception to the round trip: FF cannot stand in UTF-8, so the writer puts U+FFFD in its
// place and keeps the rest. The output therefore stays readable.
TEST(ConfigModel, invalid_utf8_in_a_string_is_written_replaced)
{
    auto config = plain_defaults();
    config.avatar.active_id = "bad\xff";
    auto read = parse_config_yaml(config_to_yaml(config), plain_defaults());
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->avatar.active_id, "bad\xEF\xBF\xBD");
}

TEST(ConfigModel, the_json_form_keeps_order_and_types)
{
    auto config = plain_defaults();
    config.motion.jump_velocity_y = std::numeric_limits<double>::quiet_NaN();
    auto json = config_to_json(config);
    // Keys keep the order of the record. An object that sorts its keys would not begin with
    // version.
    EXPECT_EQ(json.begin().key(), "version");
    EXPECT_EQ((--json.end()).key(), "onboarding");
    EXPECT_EQ(json.size(), 14u);
    EXPECT_EQ(json["layout"]["bubble_scale"], 0.7);
    // Counts stay integers and measures stay floats, even where a float such as the width holds a
    // whole number.
    EXPECT_TRUE(json["frame"]["columns"].is_number_unsigned());
    EXPECT_EQ(json["frame"]["columns"], 8);
    EXPECT_TRUE(json["frame"]["width"].is_number_float());
    // JSON has no NaN, so the value set above turns into null.
    EXPECT_TRUE(json["motion"]["jump_velocity_y"].is_null());
    EXPECT_EQ(json["avatar"].begin().key(), "active_id");
    EXPECT_EQ(dump_json(json["onboarding"]), R"({"help_done":false})");
    EXPECT_EQ(dump_json(json["preferences"]), R"({"language":"en-US","appearance":"dark"})");
}

TEST(ConfigModel, the_system_language_comes_from_the_first_set_variable)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> environment;
        char const* language;
    };
    // The first variable that is set decides, even if it is empty or names another language: an
    // empty LC_ALL gives en-US although LANG is zh_CN. In "fr:zh" the second entry does not count.
    // A value that is not UTF-8 is passed over, so "zh\xff" leaves the choice to LANG; accepting
    // its first two letters would have given zh-CN.
    Case const cases[] = {
        { {}, "en-US" },
        { { { "LANG", "zh_CN.UTF-8" } }, "zh-CN" },
        { { { "LC_ALL", "" }, { "LANG", "zh_CN.UTF-8" } }, "en-US" },
        { { { "LC_MESSAGES", "ZH_tw" }, { "LANG", "en_US.UTF-8" } }, "zh-CN" },
        { { { "LANGUAGE", "fr:zh" }, { "LANG", "zh_CN.UTF-8" } }, "en-US" },
        { { { "LC_ALL", "zh\xff" }, { "LANG", "en_GB" } }, "en-US" },  // not UTF-8: skipped
        { { { "LC_ALL", "\xff" }, { "USERLANGUAGE", "zh" } }, "zh-CN" }, // the last variable still counts
        { { { "LANG", " zh_CN" } }, "en-US" },                          // not trimmed
    };
    for (auto const& test : cases) {
        auto lookup = [&](std::string const& name) -> std::optional<std::string> {
            for (auto const& [key, value] : test.environment) {
                if (key == name)
                    return value;
            }
            return std::nullopt;
        };
        EXPECT_EQ(detect_system_language(lookup), test.language);
        // The default record takes its language from the same detection, so both ways of asking
        // must agree.
        EXPECT_EQ(AppConfig::defaults(lookup).preferences.language, test.language);
    }
}
