// The notification item readers and writer, the feed document and the cache
// file: reader error texts (with positions for the cache text), the golden
// cache file byte for byte, and loading and writing the file.

#include "core/files.hpp"
#include "fixtures/config/fake_app.hpp"
#include "notifications/cache.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace mirevan;
using namespace mirevan::notifications;
using mirevan::config_test::FakeApp;
using mirevan::test::TempDir;

namespace {

// The qualified call reaches the shared helper; without `test::` this function would call itself.
std::filesystem::path fixtures_dir() { return test::fixtures_dir() / "notifications"; }

// The error of a failed read, or "ok".
template<typename T>
std::string error_of(Result<T> const& result)
{
    // Lets one comparison cover both outcomes: a read that should have failed shows up as "ok"
    // against the expected text, and no error is asked of a successful result.
    return result.ok() ? "ok" : result.error();
}

// A cache whose one entry holds this item text.
std::string cache_with_item(std::string const& item) { return R"({"items":[{"item":)" + item + R"(,"receivedAt":1}]})"; }

// These items are already parsed JSON values, so the errors carry no line or column, unlike those
// of the cache text reader in the next test.
TEST(NotificationItemReader, value_reader_error_texts)
{
    struct Case {
        char const* item;
        char const* error;
    };
    // The edges matter here. 4294967296 is 2^32, one more than a u32 holds. 1e3 is refused
    // although it is a whole number, because it is written as floating point. The positional forms
    // fail on the first element too many: a fifth for the target's four fields, a thirteenth for
    // the item's twelve.
    std::vector<Case> cases {
        { R"({"id":null})", "invalid type: null, expected a string" },
        { R"({"id":5})", "invalid type: integer `5`, expected a string" },
        { R"({"id":"a","revision":"3"})", R"(invalid type: string "3", expected u32)" },
        { R"({"id":"a","revision":-1})", "invalid value: integer `-1`, expected u32" },
        { R"({"id":"a","revision":4294967296})", "invalid value: integer `4294967296`, expected u32" },
        { R"({"id":"a","revision":2.5})", "invalid type: floating point `2.5`, expected u32" },
        { R"({"id":"a","revision":1e3})", "invalid type: floating point `1000.0`, expected u32" },
        { R"({"id":"a","revision":true})", "invalid type: boolean `true`, expected u32" },
        { R"({"id":"a","title":null})", "invalid type: null, expected a map" },
        { R"({"id":"a","title":["x"]})", "invalid type: sequence, expected a map" },
        { R"({"id":"a","title":{"en-US":"a","fr":1}})", "invalid type: integer `1`, expected a string" },
        { R"({"id":"a","title":{"en-US":null}})", "invalid type: null, expected a string" },
        { R"({"id":"a","link":{}})", "invalid type: map, expected a string" },
        { R"({"id":"a","target":"x"})", R"(invalid type: string "x", expected struct NotificationTarget)" },
        { R"({"id":"a","target":{"platforms":"linux"}})", R"(invalid type: string "linux", expected a sequence)" },
        { R"({"id":"a","target":{"platforms":[null]}})", "invalid type: null, expected a string" },
        { R"({"id":"a","target":[null,null,null,null,null]})", "invalid length 5, expected fewer elements in array" },
        { R"({"id":"a","delivery":{"inbox":null}})", "invalid type: null, expected a boolean" },
        { R"({"id":"a","delivery":5})", "invalid type: integer `5`, expected struct NotificationDelivery" },
        { R"("x")", R"(invalid type: string "x", expected struct NotificationItem)" },
        { R"(null)", "invalid type: null, expected struct NotificationItem" },
        { R"(["a",1,null,null,{},{},{},null,null,null,null,null,null])", "invalid length 13, expected fewer elements in array" },
        // Keys are visited in byte order: body comes before id.
        { R"({"id":null,"body":null})", "invalid type: null, expected a map" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(error_of(read_item_value(Json::parse(c.item))), c.error) << c.item;
}

// The same kinds of mistake as above, read straight from text. A refused scalar is reported at its
// last character: in the first case null fills columns 25 to 28, which gives column 28.
TEST(NotificationItemReader, text_reader_error_texts_carry_the_position)
{
    // The text is a std::string because cache_with_item wraps it in a whole cache before it is
    // parsed.
    struct Case {
        std::string item;
        char const* error;
    };
    // The item starts at column 19 of the cache text.
    std::vector<Case> cases {
        { R"({"id":null})", "invalid type: null, expected a string at line 1 column 28" },
        { R"({"id":"a","revision":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 41" },
        { R"({"id":"a","revision":2.5})", "invalid type: floating point `2.5`, expected u32 at line 1 column 42" },
        { R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 33" },
        // Cache text is read in document order: id comes before body here.
        { R"({"id":null,"body":null})", "invalid type: null, expected a string at line 1 column 28" },
        { R"(["a",1,null,null,{},{},{},null,null,null,null,null,null])", "trailing characters at line 1 column 69" },
        { R"({"id":"a","target":{"channels":[1]}})", "invalid type: integer `1`, expected a string at line 1 column 51" },
    };
    // A duplicate key is reported at the colon after its second appearance, here column 33. The
    // surplus thirteenth element is "trailing characters" at the comma after the twelfth, column
    // 69, where the value reader speaks of an invalid length.
    for (auto const& c : cases)
        EXPECT_EQ(error_of(parse_cache_text(cache_with_item(c.item))), c.error) << c.item;
}

TEST(NotificationItemReader, defaults_nulls_and_the_positional_form)
{
    auto read = [](std::string const& text) { return read_item_value(Json::parse(text)).value(); };

    // An empty object and an empty array both leave every field at its default.
    EXPECT_EQ(read("{}"), NotificationItem {});
    EXPECT_EQ(read("[]"), NotificationItem {});

    // Mixes what must be tolerated: a null revision, an empty type, unknown keys with nested
    // values, and "Title", which is unknown because keys are case-sensitive.
    auto item = read(R"({"id":"a","revision":null,"type":"","Title":{"x":"y"},"extra":[1,{"deep":null}],"target":{},"delivery":{}})");
    EXPECT_EQ(item.revision, std::nullopt);
    // An empty text is kept as given and does not turn into a missing value.
    EXPECT_EQ(item.type, "");
    EXPECT_TRUE(item.title.empty());
    // An empty object gives a target that is present with default fields, which differs from the
    // null target further down.
    EXPECT_EQ(item.target, NotificationTarget {});
    // The defaults of a present delivery are not both false: inbox is on and bubble is off.
    EXPECT_EQ(item.delivery, (NotificationDelivery { true, false }));

    EXPECT_EQ(read(R"({"delivery":{"bubble":true}})").delivery, (NotificationDelivery { true, true }));
    // A null target or delivery equals one that was left out.
    EXPECT_EQ(read(R"({"target":null,"delivery":null})"), NotificationItem {});
    // An empty list must stay a present, empty list. It compares equal just when the optional
    // holds a value, so reading it as "no list" would fail here.
    EXPECT_EQ(read(R"({"target":{"platforms":[],"ignored":5}})").target->platforms, std::vector<std::string> {});

    // The positional form may stop early: three elements fill id, revision and type, and the
    // remaining fields keep their defaults.
    auto positional = read(R"(["x", 2, "release"])");
    EXPECT_EQ(positional.id, "x");
    EXPECT_EQ(positional.revision, 2u);
    EXPECT_EQ(positional.type, "release");
    EXPECT_EQ(positional.priority, std::nullopt);
}

TEST(NotificationItemReader, a_surrogate_without_its_partner_reads_as_a_replacement_character)
{
    struct Case {
        char const* escaped;
        std::string text;
    };
    std::vector<Case> cases {
        { R"(a\ud83db)", "a\uFFFDb" },
        { R"(\ud83d)", "\uFFFD" },
        { R"(\udc00!)", "\uFFFD!" },
        // A leading surrogate followed by an escape that is no trailing one:
        // that escape is read on its own.
        { R"(\ud83d\u0041)", "\uFFFDA" },
        { R"(\ud83d\ud83d\ude00)", "\uFFFD\U0001F600" },
        { R"(\ud83d\ude00)", "\U0001F600" },
    };
    for (auto const& c : cases) {
        // The raw strings pass the backslashes on unchanged, so the escapes are decoded by the
        // cache reader and not by the C++ compiler.
        auto cache = parse_cache_text(cache_with_item(std::string(R"({"id":"a","title":{"en-US":")") + c.escaped + R"("}})"));
        ASSERT_TRUE(cache.ok()) << c.escaped << ": " << cache.error();
        EXPECT_EQ(cache->items.at(0).item.title.at("en-US"), c.text) << c.escaped;
    }
    // A broken escape after a leading surrogate is still an error.
    EXPECT_EQ(error_of(parse_cache_text(cache_with_item(R"({"id":"\ud83d\uZZZZ"})"))), "invalid escape at line 1 column 34");
}

// Language maps differ from record fields here: a second "id" in an item is refused as a duplicate
// field, a second "en-US" in a title replaces the first.
TEST(NotificationItemReader, a_tag_given_twice_in_the_cache_text_keeps_the_later_text)
{
    auto cache = parse_cache_text(cache_with_item(R"({"id":"a","title":{"en-US":"old","en-US":"new"}})"));
    ASSERT_TRUE(cache.ok()) << cache.error();
    EXPECT_EQ(cache->items.at(0).item.title, (LanguageMap { { "en-US", "new" } }));
}

// Every kind of value the cache holds, with texts that need escapes and
// texts that must stay as they are.
NotificationsCache golden_cache()
{
    // Must match golden-cache.json exactly, so a change to a value here needs the same change in
    // that file.
    NotificationItem full;
    full.id = "launch";
    full.revision = 3;
    full.type = "release";
    full.priority = "high";
    full.title = { { "en-US", "Say \"hi\" \\ to 0.3.1" }, { "zh-CN", "新版本 🎉" } };
    full.summary = { { "en-US", "line one\nline two\ttabbed" } };
    // The space after \x07 and \x7f is needed: a hex escape in C++ takes in all hex digits that
    // follow it.
    full.body = { { "en-US", "bell \x07 and del \x7f and /slash/ and é" } };
    full.link = "https://mirevan.app/news/launch";
    full.starts_at = "2024-01-01T00:00:00Z";
    // Not a date on purpose of the data: the field is carried as text, and reading the golden file
    // must give it back unchanged.
    full.ends_at = "soon";
    // An empty list of platforms beside absent channels makes the file show both forms, which must
    // not be merged into one.
    full.target = NotificationTarget { std::vector<std::string> {}, std::nullopt, "0.3.0", std::nullopt };
    full.delivery = NotificationDelivery { true, false };

    // Apart from its id this item keeps its defaults, so the file also covers the optional fields
    // when they are empty. The spaces around the id must survive.
    NotificationItem bare;
    bare.id = " tip ";

    NotificationsCache cache;
    cache.feed_url_override = "http://127.0.0.1:17865/notifications/feed.json";
    // Too large for 32 bits, so a narrowing of the time fields would show up in the golden file.
    cache.last_fetch_at = 1704067200000;
    cache.next_fetch_after = 1704088800000;
    cache.refresh_failure_count = 0;
    cache.last_error = std::nullopt;
    // The negative time of the second entry checks that received times are signed.
    cache.items = { { full, 1704067200000 }, { bare, -5 } };
    cache.read_keys = { "launch@3" };
    cache.delivered_keys = { "tip" };
    return cache;
}

TEST(NotificationsCacheFile, writes_the_golden_file_byte_for_byte_and_reads_it_back)
{
    auto golden = read_file(fixtures_dir() / "golden-cache.json");
    ASSERT_TRUE(golden.ok()) << golden.error();
    // Comparing text and not parsed values also fixes the key order, the indentation and the
    // choice of escapes.
    EXPECT_EQ(cache_to_text(golden_cache()), *golden);

    // Reads the stored file and not the text just written, so a mistake shared by writer and
    // reader cannot cancel itself out.
    auto read = parse_cache_text(*golden);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, golden_cache());
}

TEST(NotificationsCacheFile, the_default_cache_has_every_key)
{
    // Absent values are written as null and empty lists as [], none are left out, and there is no
    // newline after the closing brace.
    EXPECT_EQ(cache_to_text(NotificationsCache {}),
        "{\n"
        "  \"schemaVersion\": 1,\n"
        "  \"feedUrlOverride\": null,\n"
        "  \"lastFetchAt\": null,\n"
        "  \"nextFetchAfter\": null,\n"
        "  \"refreshFailureCount\": 0,\n"
        "  \"lastError\": null,\n"
        "  \"items\": [],\n"
        "  \"readKeys\": [],\n"
        "  \"dismissedKeys\": [],\n"
        "  \"deliveredKeys\": []\n"
        "}");
}

TEST(NotificationsCacheFile, load_failures)
{
    struct Case {
        std::string text;
        std::string error;
    };
    // Errors from parsing carry this prefix. The encoding and size errors at the end of the test
    // come without it.
    std::string const prefix = "notifications cache parse failed: ";
    // Columns count from 1, and an empty text ends at column 0. 9223372036854775808 is 2^63, one
    // more than an i64 holds. In the array case the ten fields end at column 36, so the surplus
    // comma is at 37. In the last case five characters stand before the brackets, which puts
    // column 133 at the 128th of the 200.
    std::vector<Case> cases {
        { "", prefix + "EOF while parsing a value at line 1 column 0" },
        { " \n ", prefix + "EOF while parsing a value at line 2 column 1" },
        { "x", prefix + "expected value at line 1 column 1" },
        { "5", prefix + "invalid type: integer `5`, expected struct NotificationsCache at line 1 column 1" },
        { R"({"items":[5]})", prefix + "invalid type: integer `5`, expected struct CachedNotificationItem at line 1 column 11" },
        { R"({"schemaVersion":-1})", prefix + "invalid value: integer `-1`, expected u32 at line 1 column 19" },
        { R"({"refreshFailureCount":"3"})", prefix + R"(invalid type: string "3", expected u32 at line 1 column 26)" },
        { R"({"readKeys":null})", prefix + "invalid type: null, expected a sequence at line 1 column 16" },
        { R"({"lastFetchAt":9223372036854775808})", prefix + "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 34" },
        { R"({"lastFetchAt":1e3})", prefix + "invalid type: floating point `1000.0`, expected i64 at line 1 column 18" },
        { R"({"items":[{"receivedAt":null}]})", prefix + "invalid type: null, expected i64 at line 1 column 28" },
        { R"({"items":[],"items":[]})", prefix + "duplicate field `items` at line 1 column 20" },
        { "{}\n x", prefix + "trailing characters at line 2 column 2" },
        { "{\n  \"lastError\": 5\n}", prefix + "invalid type: integer `5`, expected a string at line 2 column 16" },
        { R"({"schemaVersion":1,)", prefix + "EOF while parsing an object at line 1 column 19" },
        { R"([1,null,null,null,0,null,[],[],[],[],5])", prefix + "trailing characters at line 1 column 37" },
        { R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}", prefix + "recursion limit exceeded at line 1 column 133" },
    };
    for (auto const& c : cases) {
        // A new folder per case, so no case can read a file left by the one before it.
        TempDir dir;
        FakeApp in_dir(dir.path());
        ASSERT_TRUE(write_file_atomically(cache_path(in_dir), c.text).ok());
        EXPECT_EQ(error_of(load_cache(in_dir)), c.error) << c.text;
    }

    TempDir dir;
    FakeApp app(dir.path());
    // 0xFF cannot occur in UTF-8. The rest of the text is well-formed JSON, so the encoding is the
    // one thing that can be refused.
    ASSERT_TRUE(write_file_atomically(cache_path(app), "{\"lastError\":\"\xff\"}").ok());
    EXPECT_EQ(error_of(load_cache(app)), "stream did not contain valid UTF-8");

    // Too large to be read at all.
    ASSERT_TRUE(write_file_atomically(cache_path(app), "{}" + std::string(max_cache_bytes, ' ')).ok());
    // The file is "{}" followed by max_cache_bytes spaces, two bytes over the limit. Its content
    // would parse as an empty cache, so this error can come from the size alone.
    EXPECT_EQ(error_of(load_cache(app)), "the file is larger than 8388608 bytes");
}

TEST(NotificationsCacheFile, loads_what_the_reading_rules_accept)
{
    // The folder goes away when the lambda returns; the cache is returned by value and does not
    // depend on it.
    auto load = [](std::string const& text) {
        TempDir dir;
        FakeApp app(dir.path());
        EXPECT_TRUE(write_file_atomically(cache_path(app), text).ok());
        return load_cache(app).value();
    };

    // Any stored version loads as version 1; unknown keys are skipped.
    auto versioned = load(R"({"schemaVersion":7,"extra":{"a":[1,2,{"b":null}]},"lastError":null,"refreshFailureCount":2})");
    EXPECT_EQ(versioned.schema_version, 1u);
    EXPECT_EQ(versioned.last_error, std::nullopt);
    EXPECT_EQ(versioned.refresh_failure_count, 2u);

    // Elements follow the field order of the written file: version, feed URL, last fetch, next
    // fetch, failure count, last error, items, then the read, dismissed and delivered keys. "v" is
    // the tenth and so lands in the delivered keys.
    auto array = load(R"([1,"https://h.example/feed.json",10,20,3,"boom",[],["k"],["d"],["v"]])");
    EXPECT_EQ(array.feed_url_override, "https://h.example/feed.json");
    EXPECT_EQ(array.last_fetch_at, 10);
    EXPECT_EQ(array.next_fetch_after, 20);
    EXPECT_EQ(array.refresh_failure_count, 3u);
    EXPECT_EQ(array.last_error, "boom");
    EXPECT_EQ(array.read_keys, std::vector<std::string> { "k" });
    EXPECT_EQ(array.delivered_keys, std::vector<std::string> { "v" });

    // A short array is accepted as well; the seven fields after the third keep their defaults.
    auto short_array = load(R"([1,null,5])");
    EXPECT_EQ(short_array.last_fetch_at, 5);
    EXPECT_TRUE(short_array.read_keys.empty());

    // The first entry has no time and gets 0, the second has no item and gets a default one, and
    // the third uses the positional form for the entry itself.
    auto entries = load(R"({"items":[{"item":{"id":"a"}},{"receivedAt":-7},[{"id":"c"},9]]})");
    ASSERT_EQ(entries.items.size(), 3u);
    EXPECT_EQ(entries.items[0].received_at, 0);
    EXPECT_EQ(entries.items[1].item, NotificationItem {});
    EXPECT_EQ(entries.items[1].received_at, -7);
    EXPECT_EQ(entries.items[2].item.id, "c");
    EXPECT_EQ(entries.items[2].received_at, 9);
}

TEST(NotificationsCacheFile, no_file_or_a_folder_reads_as_the_default_cache_and_creates_nothing)
{
    TempDir dir;
    // The "data" folder does not exist yet, which lets the check below see whether loading creates
    // it.
    FakeApp app(dir.path() / "data");
    EXPECT_EQ(load_cache(app).value(), NotificationsCache {});
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));

    // Makes a folder at the very path where the cache file would be.
    std::filesystem::create_directories(cache_path(app));
    EXPECT_EQ(load_cache(app).value(), NotificationsCache {});
}

TEST(NotificationsCacheFile, write_creates_the_folder_and_replaces_the_whole_file)
{
    TempDir dir;
    // Neither "a" nor "b" exists, so the first write has to create both levels.
    FakeApp app(dir.path() / "a" / "b");
    auto cache = golden_cache();
    ASSERT_TRUE(write_cache(app, cache).ok());
    // The second text is shorter than the first. Writing over the old file without replacing it
    // would leave the end of the old text behind.
    cache.items.clear();
    ASSERT_TRUE(write_cache(app, cache).ok());
    EXPECT_EQ(read_file(cache_path(app)).value(), cache_to_text(cache));
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "a" / "b"), {}), 1);
}

TEST(NotificationsFeedReader, reads_the_feed_argument)
{
    // Gives back the result itself and not its value, since most of the reads below are meant to
    // fail.
    auto read = [](std::string const& text) { return read_feed_value(Json::parse(text)); };

    auto empty = read("{}");
    ASSERT_TRUE(empty.ok());
    // A feed without a version reads as 0, so a missing version can be told from a stated 1.
    EXPECT_EQ(empty->schema_version, 0u);
    EXPECT_EQ(empty->ttl_seconds, std::nullopt);

    // The positional order is version, generation time, time to live and items. The null
    // generation time is allowed.
    auto array = read(R"([1, null, 3600, []])");
    ASSERT_TRUE(array.ok()) << array.error();
    EXPECT_EQ(array->schema_version, 1u);
    EXPECT_EQ(array->ttl_seconds, 3600u);
    EXPECT_TRUE(array->items.empty());

    // The feed has four fields, so a fifth element is one too many.
    EXPECT_EQ(error_of(read(R"([1, null, 3600, [], 5])")), "invalid length 5, expected fewer elements in array");
    EXPECT_EQ(error_of(read(R"({"ttlSeconds":3600.5})")), "invalid type: floating point `3600.5`, expected u64");
    EXPECT_EQ(error_of(read(R"({"ttlSeconds":-5})")), "invalid value: integer `-5`, expected u64");
    // Leaving the version out is accepted, as the empty feed above shows, but an explicit null is
    // not.
    EXPECT_EQ(error_of(read(R"({"schemaVersion":null})")), "invalid type: null, expected u32");
    EXPECT_EQ(error_of(read(R"({"generatedAt":5})")), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(error_of(read(R"({"items":null})")), "invalid type: null, expected a sequence");
    EXPECT_EQ(error_of(read(R"("feed")")), R"(invalid type: string "feed", expected struct NotificationsFeed)");
    // An item that breaks the reading rules refuses the whole feed.
    EXPECT_EQ(error_of(read(R"({"items":[{"id":"a"},{"id":"b","revision":"2"}]})")), R"(invalid type: string "2", expected u32)");
}

TEST(NotificationsFeedReader, leaves_out_items_past_the_limits_and_counts_them)
{
    // Wraps a text in the given number of arrays from the inside out: nested(0) is the bare text,
    // nested(2) is [["bottom"]].
    auto nested = [](std::size_t levels) {
        Json value = "bottom";
        for (std::size_t i = 0; i < levels; ++i)
            value = Json::array({ std::move(value) });
        return value;
    };
    Json feed = Json::object();
    // The body of "huge" alone uses up max_item_bytes, so the item as a whole is over the limit.
    // "last" leaves 100 bytes for the rest; as compact JSON its braces, keys and id take 33, so it
    // stays under.
    feed["items"] = Json::array({
        Json { { "id", "first" } },
        Json { { "id", "huge" }, { "body", { { "en-US", std::string(max_item_bytes, 'x') } } } },
        // The item is level 1: an unknown field 63 levels deep is the last
        // level allowed.
        Json { { "id", "deep-enough" }, { "extra", nested(max_item_depth - 1) } },
        Json { { "id", "too-deep" }, { "extra", nested(max_item_depth) } },
        Json { { "id", "last" }, { "body", { { "en-US", std::string(max_item_bytes - 100, 'x') } } } },
    });
    auto read = read_feed_value(feed);
    ASSERT_TRUE(read.ok()) << read.error();
    std::vector<std::string> ids;
    for (auto const& item : read->items)
        ids.push_back(item.id);
    // The remaining items keep their order, and "last" shows that reading goes on after an item
    // was left out.
    EXPECT_EQ(ids, (std::vector<std::string> { "first", "deep-enough", "last" }));
    // These are "huge" and "too-deep". Breaking a limit costs just that item, whereas a value of
    // the wrong type refuses the whole feed.
    EXPECT_EQ(read->dropped_items, 2u);
}

TEST(NotificationsCacheFile, a_text_past_the_size_limit_is_not_written)
{
    TempDir dir;
    FakeApp app(dir.path());
    // A small cache goes in first, so there is a file that the refused write could damage.
    NotificationsCache small;
    small.read_keys = { "kept" };
    ASSERT_TRUE(write_cache(app, small).ok());

    NotificationsCache large;
    // With a limit of 8388608 this makes 8388 + 1 = 8389 keys of 1000 characters. Their 8389000
    // characters exceed the limit by 392 even before quotes and commas are counted.
    large.read_keys.assign(max_cache_bytes / 1000 + 1, std::string(1000, 'k'));
    EXPECT_EQ(error_of(write_cache(app, large)), "the notifications cache would be larger than 8388608 bytes; it was not written");
    // The size has to be checked before the file is touched: the earlier cache must still load in
    // full after the refusal.
    EXPECT_EQ(load_cache(app).value(), small);
}

}
