// The small rules of the notifications feed: time stamps, versions,
// priorities, the link rule, the events address, the feed address checks,
// the back-off and the stored error text.

#include "notifications/model.hpp"
#include "notifications/rules.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace mirevan;
using namespace mirevan::notifications;

namespace {

// Checks the offset arithmetic, the calendar and the tolerated spellings in one table. An offset
// is subtracted to reach UTC: midnight at +08:00 is 28,800 s earlier, 1704067200 - 28800 =
// 1704038400, while -05:30 adds 19,800 s and gives 1704087000. Fractions are dropped, not rounded,
// so .999 yields the same value as a whole second. Text after the zone is ignored, but a missing
// zone makes the stamp unreadable.
TEST(NotificationRules, rfc3339_time_stamps)
{
    struct Case {
        std::string text;
        std::optional<std::int64_t> millis;
    };
    // 2024-01-01T00:00:00Z is 19723 days after the epoch: 1704067200 s.
    std::vector<Case> cases {
        { "2024-01-01T00:00:00Z", 1704067200000 },
        { "2024-02-29T12:00:00Z", 1709208000000 },
        { "2023-02-29T12:00:00Z", std::nullopt },
        { "2024-04-31T00:00:00Z", std::nullopt },
        { "1900-02-29T00:00:00Z", std::nullopt },
        { "2000-02-29T00:00:00Z", 951782400000 },
        { "2024-01-01 00:00:00+08:00", 1704038400000 },
        { "2024-01-01T00:00:00-05:30", 1704087000000 },
        { "2024-01-01t00:00:00.999z", 1704067200000 },
        { "2024-01-01T00:00:00.Z", 1704067200000 },
        { "2024-01-01T00:00:00", std::nullopt },
        { "2024-01-01T00:00:00.", std::nullopt },
        { "2024-01-01T00:00:00.123", std::nullopt },
        { "2024-01-01T00:00:00Z and more words", 1704067200000 },
        { "2024-01-01T24:00:00Z", std::nullopt },
        { "2024-01-01T00:60:00Z", std::nullopt },
        { "2024-01-01T00:00:00+24:00", std::nullopt },
        { "2024-01-01T00:00:00+05:60", std::nullopt },
        { "2024-01-01T00:00:00+0800", std::nullopt },
        { "2024-01-01T00:00:00+08:0", std::nullopt },
        { "2024-01-01T00:00:00X", std::nullopt },
        { "2024/01/01T00:00:00Z", std::nullopt },
        { "2024-01-01X00:00:00Z", std::nullopt },
        { "2024-1-01T00:00:00Z", std::nullopt },
        { "1969-12-31T23:59:59Z", -1000 },
        // A leap second counts as the first second of the next minute.
        { "2016-12-31T23:59:60Z", 1483228800000 },
        { "2016-12-31T23:59:61Z", std::nullopt },
        { "0000-01-01T00:00:00Z", -62167219200000 },
        { "soon", std::nullopt },
        { "", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_rfc3339_millis(c.text), c.millis) << c.text;
}

// The day count is signed, so dates before 1970 are negative, and an impossible date gives no
// value instead of rolling over into the next month.
TEST(NotificationRules, days_from_civil_counts_from_1970_and_refuses_impossible_dates)
{
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    // 2000 began on day 10957. As a leap year it has 31 + 29 = 60 days before March, which makes
    // 11017.
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(days_from_civil(0, 1, 1), -719528);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
    // The year 0 is a leap year.
    EXPECT_EQ(days_from_civil(0, 2, 29), -719528 + 31 + 28);
    // The values cover both ends of the month range, day zero, and three days past the end of
    // their month. 2023-02-29 fails only because of its year.
    for (auto [y, m, d] : { std::array<std::uint32_t, 3> { 2024, 0, 1 }, { 2024, 13, 1 }, { 2024, 1, 0 }, { 2023, 2, 29 }, { 2024, 2, 30 }, { 2024, 6, 31 } })
        EXPECT_EQ(days_from_civil(y, m, d), std::nullopt) << y << "-" << m << "-" << d;
}

// Numbers that are absent count as zero, so "v0.3" is read as 0.3.0 and lies below 0.3.1, and a
// text without digits lies below it too. Leading zeros and a suffix such as "-rc" change nothing.
// In "0.99999999999.4" the oversized number is dropped and 4 moves up to second place, so it
// compares as 0.4 and the application is less.
TEST(NotificationRules, versions_compare_by_their_numbers)
{
    using std::strong_ordering;
    struct Case {
        std::string version;
        // The result describes the application relative to the given version, not the other way
        // round. For "0.3.2" it is therefore less, and swapping the direction would turn the
        // minimum and maximum version filters around.
        strong_ordering application_is;
    };
    // The application is 0.3.1.
    std::vector<Case> cases {
        { "0.3.1", strong_ordering::equal },
        { "v0.3", strong_ordering::greater },
        { "0.3.1.0", strong_ordering::equal },
        { "0.3.1-rc", strong_ordering::equal },
        { "", strong_ordering::greater },
        { "beta", strong_ordering::greater },
        { "0.3", strong_ordering::greater },
        { "0.3.2", strong_ordering::less },
        { "0.4", strong_ordering::less },
        { "1", strong_ordering::less },
        { "0.3.1.1", strong_ordering::less },
        { "00.03.001", strong_ordering::equal },
        // Only four numbers count: the fifth is never looked at.
        { "0.3.1.0.9", strong_ordering::equal },
        // A number beyond 32 bits is left out but uses up one of the four.
        { "0.3.1.99999999999.1", strong_ordering::equal },
        { "0.99999999999.4", strong_ordering::less },
    };
    for (auto const& c : cases)
        EXPECT_EQ(compare_versions(c.version), c.application_is) << c.version;
}

// Ranks grow with importance. The comparison ignores case and surrounding spaces, and an absent,
// empty or unknown priority shares rank 2 with "normal", so a word the program does not know
// neither hides nor promotes an item.
TEST(NotificationRules, priority_ranks)
{
    EXPECT_EQ(priority_rank(std::nullopt), 2);
    EXPECT_EQ(priority_rank("low"), 1);
    EXPECT_EQ(priority_rank(" LOW "), 1);
    EXPECT_EQ(priority_rank("Normal"), 2);
    EXPECT_EQ(priority_rank("high"), 3);
    EXPECT_EQ(priority_rank("CRITICAL"), 4);
    EXPECT_EQ(priority_rank("urgent"), 2);
    EXPECT_EQ(priority_rank(""), 2);
}

// The key is what read marks are stored under, so the same id and revision must give the same text
// each time.
TEST(NotificationRules, item_keys_trim_the_id_and_add_the_revision)
{
    NotificationItem item;
    item.id = " launch ";
    EXPECT_EQ(item_key(item), "launch");
    item.revision = 3;
    EXPECT_EQ(item_key(item), "launch@3");
    // Trimming covers Unicode spaces as well as ASCII ones: here an ideographic space in front and
    // a no-break space behind.
    item.id = "\u3000x\u00a0";
    // A revision of 0 is a revision like another and is written out. Only an absent one leaves the
    // "@" part away, so "x" and "x@0" are different keys.
    item.revision = 0;
    EXPECT_EQ(item_key(item), "x@0");
}

TEST(NotificationRules, links_open_only_on_the_products_https_origins)
{
    // Spaces inside the path are accepted, unlike in a feed address. A query or fragment is fine
    // once a slash follows the host.
    for (std::string link : {
             "https://mirevan.app",
             "https://www.mirevan.app",
             "https://mirevan.app/",
             "HTTPS://MIREVAN.APP/News/Launch",
             "  https://www.mirevan.app/a path with spaces  ",
             "https://mirevan.app/x?y=1#z",
         })
        EXPECT_TRUE(link_is_allowed(link)) << link;
    // A port, user part, query or fragment directly at the host is refused, even the default port
    // 443. Control characters are refused within the path too, including the two-byte U+0085,
    // which a check of ASCII bytes alone would miss.
    for (std::string link : {
             "",
             "   ",
             "http://mirevan.app/",
             "https://mirevan.app:443/",
             "https://mirevan.app?x=1",
             "https://mirevan.app#top",
             "https://mirevan.app.example.com/",
             "https://mirevan.application/",
             "https://user@mirevan.app/",
             "https://example.com/https://mirevan.app/",
             "https://mirevan.app/\tx",
             "https://mirevan.app/a\nb",
             "https://mirevan.app/\x7f",
             "https://mirevan.app/\u0085x",
             "javascript:alert(1)",
             "file:///etc/passwd",
         })
        EXPECT_FALSE(link_is_allowed(link)) << link;
}

// When the path ends in feed.json, that last segment is replaced by "events" and the directories
// before it stay. With another file name or no path, the fixed path /notifications/events is put
// on the same origin. Query and fragment are dropped. A text that is no address falls back to a
// fixed address on this computer.
TEST(NotificationRules, events_addresses_follow_the_feed_address)
{
    struct Case {
        std::string feed;
        std::string events;
    };
    std::vector<Case> cases {
        { builtin_feed_url(), builtin_events_url() },
        { "http://127.0.0.1:8080/api/notifications/feed.json?lang=en", "http://127.0.0.1:8080/api/notifications/events" },
        { "http://127.0.0.1:8080/beta/feed.json", "http://127.0.0.1:8080/beta/events" },
        { "http://127.0.0.1:8080/data/items.json#top", "http://127.0.0.1:8080/notifications/events" },
        { "http://127.0.0.1:8080", "http://127.0.0.1:8080/notifications/events" },
        { "  https://h.example/feed.json  ", "https://h.example/events" },
        { "not an address", "http://127.0.0.1:17865/notifications/events" },
        { "", "http://127.0.0.1:17865/notifications/events" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(derive_events_url(c.feed), c.events) << c.feed;
    // Pins the literal address. The table's first row compares two functions with each other and
    // would still pass if both moved together.
    EXPECT_EQ(builtin_events_url(), "https://notify.mirevan.app/notifications/events");
}

TEST(NotificationRules, feed_addresses_are_checked_in_order)
{
    struct Case {
        std::string address;
        // The two alternatives hold similar values, so the rows spell out their types: an optional
        // stands for success, where an empty one means no override, and a plain string stands for
        // the error.
        std::variant<std::optional<std::string>, std::string> expected; // the stored override, or the error
    };
    auto const prefix = std::string("https://h.example/");
    // The prefix has 18 characters, so 2031 letters bring the address to 2049, one past the limit.
    // Dropping one letter in a later row gives 2048, which is accepted.
    auto const long_path = std::string(2049 - prefix.size(), 'a');
    std::vector<Case> cases {
        { "", std::optional<std::string>() },
        { " \t ", std::optional<std::string>() },
        { "  https://h.example/feed.json \n", std::optional<std::string>("https://h.example/feed.json") },
        { prefix + long_path, std::string("feed_url is too long") },
        { prefix + long_path.substr(1), std::optional<std::string>(prefix + long_path.substr(1)) },
        // Length comes first, even with a space inside.
        { prefix + " " + long_path, std::string("feed_url is too long") },
        { "https://h.example/a b", std::string("feed_url cannot contain spaces or control characters") },
        { "ftp://h.example/a\tb", std::string("feed_url cannot contain spaces or control characters") },
        { "https://h.example/\u3000x", std::string("feed_url cannot contain spaces or control characters") },
        { "https://h.example/\u0085x", std::string("feed_url cannot contain spaces or control characters") },
        { "https://h.example/\x7fx", std::string("feed_url cannot contain spaces or control characters") },
        { "HTTP://h.example/feed.json", std::string("feed_url must start with http:// or https://") },
        { "ftp://h.example/feed.json", std::string("feed_url must start with http:// or https://") },
        { "http:/h.example/feed.json", std::string("feed_url must start with http:// or https://") },
        { "http://", std::string("feed_url must include a host") },
        { "http:///feed.json", std::string("feed_url must include a host") },
        { "http://:8080/feed.json", std::string("feed_url must include a host") },
        { "https://user@h.example/feed.json", std::string("feed_url must include a host") },
        { "https://?x", std::string("feed_url must include a host") },
        { "http://127.0.0.1:8080", std::optional<std::string>("http://127.0.0.1:8080") },
        { "https://[::1]:8443/x", std::optional<std::string>("https://[::1]:8443/x") },
        // Plain http only for this computer.
        { "http://localhost:17865/notifications/feed.json", std::optional<std::string>("http://localhost:17865/notifications/feed.json") },
        { "http://127.4.5.6/feed.json", std::optional<std::string>("http://127.4.5.6/feed.json") },
        { "http://[::1]/feed.json", std::optional<std::string>("http://[::1]/feed.json") },
        { "http://h.example/feed.json", std::string("feed_url must use https:// unless its host is this computer") },
        { "http://127.0.0.1.example.com/", std::string("feed_url must use https:// unless its host is this computer") },
        { "http://1270.0.0.1/", std::string("feed_url must use https:// unless its host is this computer") },
        { "http://127.0.0.256/", std::string("feed_url must use https:// unless its host is this computer") },
        { "http://[::2]/", std::string("feed_url must use https:// unless its host is this computer") },
        // Spellings that only some readers take for this computer.
        { "http://127.000.000.001/", std::string("feed_url must use https:// unless its host is this computer") },
        { "http://127.0.0.01/", std::string("feed_url must use https:// unless its host is this computer") },
    };
    for (auto const& c : cases) {
        auto checked = check_feed_url(c.address);
        // A string in the variant means the row expects a refusal. Otherwise index 0 holds the
        // optional override to compare with.
        if (auto const* error = std::get_if<std::string>(&c.expected)) {
            // Asserting here stops the test before an error is asked of a result that has none.
            // The other branch guards the value in the same way.
            ASSERT_FALSE(checked.ok()) << c.address;
            EXPECT_EQ(checked.error(), *error) << c.address;
        } else {
            ASSERT_TRUE(checked.ok()) << c.address << ": " << checked.error();
            EXPECT_EQ(*checked, std::get<0>(c.expected)) << c.address;
        }
    }
}

// Checks the delays after failed refreshes and the limits of the feed's own time to live, all in
// milliseconds.
TEST(NotificationRules, backoff_and_time_to_live)
{
    // The delays are 5 minutes, 30 minutes, 2 hours, 6 hours and then 24 hours for the fifth and
    // later failures. The largest count guards against using the number as an unchecked index.
    std::vector<std::pair<std::uint32_t, std::int64_t>> steps {
        { 1, 300'000 },
        { 2, 1'800'000 },
        { 3, 7'200'000 },
        { 4, 21'600'000 },
        { 5, 86'400'000 },
        { 6, 86'400'000 },
        { std::numeric_limits<std::uint32_t>::max(), 86'400'000 },
    };
    for (auto [count, delay] : steps)
        EXPECT_EQ(refresh_backoff_millis(count), delay) << count;

    // No value means 6 hours, while an explicit 0 is a value and is raised to the minimum of 30
    // minutes. 200,000 seconds is more than two days and is cut to 24 hours.
    EXPECT_EQ(feed_ttl_millis(std::nullopt), 21'600'000);
    EXPECT_EQ(feed_ttl_millis(0), 1'800'000);
    EXPECT_EQ(feed_ttl_millis(3600), 3'600'000);
    EXPECT_EQ(feed_ttl_millis(200000), 86'400'000);
    // Multiplying this many seconds by 1000 would wrap in 64 bits. The result must still be the
    // upper limit and not some small remainder.
    EXPECT_EQ(feed_ttl_millis(std::numeric_limits<std::uint64_t>::max()), 86'400'000);

    // Signed overflow is undefined in C++, so a sum past the range must stop at the maximum.
    // Otherwise a next fetch time near the limit could turn negative.
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(saturating_add(max - 5, 86'400'000), max);
    EXPECT_EQ(saturating_add(10, 5), 15);
}

// A run of whitespace becomes one space and both ends are trimmed. The 240-character limit applies
// to what remains, and the dots come on top of it.
TEST(NotificationRules, error_texts_are_stored_on_one_line_and_cut_at_240_characters)
{
    EXPECT_EQ(clean_error_text("  fetch\tfailed:\n\n  HTTP  503 \r\n"), "fetch failed: HTTP 503");
    EXPECT_EQ(clean_error_text(" \n\t "), "");
    // The JSON library's tags say nothing to a user.
    EXPECT_EQ(clean_error_text("invalid JSON arguments: [json.exception.parse_error.101] parse error at line 1"),
        "invalid JSON arguments: parse error at line 1");
    // Only a complete bracketed tag is removed. The second one has no closing bracket, so it stays
    // as ordinary text.
    EXPECT_EQ(clean_error_text("[json.exception.type_error.316] invalid UTF-8 [json.exception.x"), "invalid UTF-8 [json.exception.x");
    EXPECT_EQ(clean_error_text("a\u3000b"), "a b");
    EXPECT_EQ(clean_error_text(std::string(300, 'x')), std::string(240, 'x') + "...");
    // Trailing spaces are gone before the length is judged, so exactly 240 characters remain and
    // no dots are added.
    EXPECT_EQ(clean_error_text(std::string(240, 'x') + "   "), std::string(240, 'x'));
    // The space that would be the 241st character cuts too.
    EXPECT_EQ(clean_error_text(std::string(240, 'x') + " y"), std::string(240, 'x') + "...");
    // Characters, not bytes.
    std::string wide;
    // This character takes three bytes in UTF-8, so 241 of them make 723 bytes. The cut keeps 240
    // whole characters, 720 bytes; counting bytes would cut at 80 characters.
    for (int i = 0; i < 241; ++i)
        wide += "通";
    EXPECT_EQ(clean_error_text(wide), wide.substr(0, 240 * 3) + "...");
}

}
