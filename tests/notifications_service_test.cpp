// The notifications operations and commands over a temporary data folder:
// ingestion (filters, ranking, arrival times, key lists), the view, read
// marks, the feed address, the refresh back-off, links and the tray label.

#include "app/commands.hpp"
#include "app/notifications_tray.hpp"
#include "config/app_config.hpp"
#include "config/config_file.hpp"
#include "core/files.hpp"
#include "desktop/tray_menu.hpp"
#include "fixtures/config/fake_app.hpp"
#include "notifications/commands.hpp"
#include "notifications/rules.hpp"
#include "notifications/service.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

using namespace mirevan;
using namespace mirevan::notifications;
using mirevan::config_test::FakeApp;
using mirevan::config_test::invoke;
using mirevan::test::TempDir;

namespace {

// 2024-01-01T00:00:00Z.
constexpr std::int64_t new_year = 1704067200000;
// In milliseconds, like the other times in these tests.
constexpr std::int64_t hour = 3'600'000;

// Reads a feed from its JSON text. A failure is reported with EXPECT because ASSERT cannot be used
// in a function that returns a value; the empty feed then lets the test go on to its own checks.
NotificationsFeed feed_of(std::string const& json)
{
    auto feed = read_feed_value(Json::parse(json));
    EXPECT_TRUE(feed.ok()) << feed.error();
    return feed.ok() ? std::move(feed).value() : NotificationsFeed {};
}

// Lists the ids in the view's order, so one comparison checks both the selection and the ranking.
// These are the ids as sent, not the trimmed keys.
std::vector<std::string> ids_of(NotificationsView const& view)
{
    std::vector<std::string> ids;
    for (auto const& item : view.items)
        ids.push_back(item.id);
    return ids;
}

// An unreadable file gives a marker text, so that a comparison fails with a readable message and
// no empty result is dereferenced.
std::string file_text(std::filesystem::path const& path)
{
    auto text = read_file(path);
    return text.ok() ? *text : std::string("<missing>");
}

// Stands in for the desktop's tray menu and keeps the latest label of an item. Clearing the map
// before a command shows whether that command set the label again.
class RecordingTray final : public desktop::TrayMenuItems {
public:
    void set_label(desktop::TrayItem item, std::string const& label) override { labels[item] = label; }
    std::map<desktop::TrayItem, std::string> labels;
};

// Gives a test its own data folder and application. The helpers take the current time as an
// argument instead of asking the clock, which makes arrival times and fetch times exact.
class Notifications : public ::testing::Test {
protected:
    TempDir m_dir;
    // Built from the folder's path, so it must be declared after the folder. Members are destroyed
    // in reverse order, which also keeps the folder until the application is gone.
    FakeApp m_app { m_dir.path() };

    // Goes through the real ingestion, so it reads, changes and writes the cache and announces the
    // view. The default time is the start of 2024; tests pass a later one to play a second
    // refresh.
    NotificationsView ingest(std::string const& feed_json, std::int64_t now = new_year)
    {
        auto view = ingest_feed(m_app, feed_of(feed_json), now);
        EXPECT_TRUE(view.ok()) << view.error();
        return view.ok() ? *view : NotificationsView {};
    }

    // Loads from the file on each call, so checks see what was stored and not a value held in
    // memory.
    NotificationsCache cache() { return load_cache(m_app).value(); }
    // Puts a prepared state in place without an ingestion, for states that are slow or awkward to
    // reach through the operations. A failed ASSERT leaves only this helper, not the calling test.
    void store(NotificationsCache const& cache) { ASSERT_TRUE(write_cache(m_app, cache).ok()); }
    std::filesystem::path path() { return cache_path(m_app); }
};

// An item must pass all conditions. Both time limits are inclusive: an item ending at the very
// second of ingestion is kept, one that ended a second earlier is not. Unreadable times and empty
// target lists set no limit. An empty minimum version compares as zero and lets the application
// pass, but for the same reason an empty maximum version shuts it out.
TEST(NotificationKeepRule, filters_by_id_delivery_time_platform_channel_and_version)
{
    struct Case {
        char const* item;
        bool kept;
    };
    // Ingested at 2024-01-01T00:00:00Z by version 0.3.1 on linux, stable.
    std::vector<Case> cases {
        { R"({"id":"a"})", true },
        { R"({"id":"  "})", false },
        { R"({"id":""})", false },
        { R"({"id":"a","delivery":{"inbox":false,"bubble":true}})", false },
        { R"({"id":"a","delivery":{"inbox":true}})", true },
        { R"({"id":"a","startsAt":"2024-01-01T00:00:00Z"})", true },
        { R"({"id":"a","startsAt":"2024-01-01T00:00:01Z"})", false },
        { R"({"id":"a","endsAt":"2024-01-01T00:00:00Z"})", true },
        { R"({"id":"a","endsAt":"2023-12-31T23:59:59Z"})", false },
        { R"({"id":"a","startsAt":"soon","endsAt":"never"})", true },
        { R"({"id":"a","target":{}})", true },
        { R"({"id":"a","target":{"platforms":["iOS"," Linux "]}})", true },
        { R"({"id":"a","target":{"platforms":["ios"]}})", false },
        { R"({"id":"a","target":{"platforms":["macos"]}})", false },
        { R"({"id":"a","target":{"platforms":[]}})", true },
        { R"({"id":"a","target":{"channels":["Beta"]}})", false },
        { R"({"id":"a","target":{"channels":["STABLE"]}})", true },
        { R"({"id":"a","target":{"minVersion":"0.3.1"}})", true },
        { R"({"id":"a","target":{"minVersion":"v0.3"}})", true },
        { R"({"id":"a","target":{"minVersion":"0.3.1.0"}})", true },
        { R"({"id":"a","target":{"minVersion":""}})", true },
        { R"({"id":"a","target":{"minVersion":"0.3.2"}})", false },
        { R"({"id":"a","target":{"minVersion":"1"}})", false },
        { R"({"id":"a","target":{"maxVersion":"0.3.1"}})", true },
        { R"({"id":"a","target":{"maxVersion":"0.4"}})", true },
        { R"({"id":"a","target":{"maxVersion":"0.3.1-rc"}})", true },
        { R"({"id":"a","target":{"maxVersion":"0.3"}})", false },
        { R"({"id":"a","target":{"maxVersion":""}})", false },
    };
    // The rule is called directly with the item and the time, so no cache or earlier ingestion can
    // influence a row.
    for (auto const& c : cases)
        EXPECT_EQ(keeps_item(read_item_value(Json::parse(c.item)).value(), new_year), c.kept) << c.item;
}

TEST_F(Notifications, ingestion_ranks_by_priority_then_arrival_then_id)
{
    auto view = ingest(R"({"items":[{"id":"l","priority":"LOW "},{"id":"u","priority":"urgent"},{"id":"h","priority":"high"},
        {"id":"b"},{"id":"a"},{"id":"B"},{"id":"x","delivery":{"inbox":false}}]})");
    // "high" leads and "LOW " comes last after trimming and folding. The four in the middle rank
    // as normal, "urgent" included because it is unknown, and are ordered by id with capitals
    // before small letters. The item not meant for the inbox is gone, which leaves 6.
    EXPECT_EQ(ids_of(view), (std::vector<std::string> { "h", "B", "a", "b", "u", "l" }));
    EXPECT_EQ(view.unread_count, 6u);

    // A later feed: the known item keeps its arrival time, the new one
    // arrives now and ranks first among equals.
    auto later = ingest(R"({"items":[{"id":"a"},{"id":"z"}]})", new_year + hour);
    // By id alone "a" would come first. The newer arrival outweighs it, and the id decides only
    // between items that arrived together.
    EXPECT_EQ(ids_of(later), (std::vector<std::string> { "z", "a" }));
    EXPECT_EQ(later.items[0].received_at, new_year + hour);
    EXPECT_EQ(later.items[1].received_at, new_year);
}

// Both items agree in priority, arrival and id, so nothing but the feed's order can tell them
// apart. The ranking must keep that order, and it must not merge items with the same key.
TEST_F(Notifications, ingestion_keeps_duplicates_and_feed_order_among_equals)
{
    auto view = ingest(R"({"items":[{"id":"a","title":{"en-US":"first"}},{"id":"a","title":{"en-US":"second"}}]})");
    ASSERT_EQ(view.items.size(), 2u);
    EXPECT_EQ(view.items[0].title.at("en-US"), "first");
    EXPECT_EQ(view.items[1].title.at("en-US"), "second");
    EXPECT_EQ(view.unread_count, 2u);
    // One mark reads both.
    EXPECT_EQ(mark_read(m_app, "a").value().unread_count, 0u);
}

// The revision is part of the key, so "launch@2" is unknown to a cache that holds "launch@1". It
// gets a new arrival time and counts as unread, while the unchanged "tip" keeps both its time and
// its mark.
TEST_F(Notifications, a_new_revision_arrives_anew_and_loses_its_read_mark)
{
    ingest(R"({"items":[{"id":"launch","revision":1},{"id":"tip"}]})");
    ASSERT_TRUE(mark_read(m_app, "launch@1").ok());
    ASSERT_TRUE(mark_read(m_app, "tip").ok());

    auto view = ingest(R"({"items":[{"id":"launch","revision":2},{"id":"tip"}]})", new_year + hour);
    ASSERT_EQ(view.items.size(), 2u);
    // Both items have the same priority, so the revised one leads by its later arrival.
    EXPECT_EQ(view.items[0].key, "launch@2");
    EXPECT_EQ(view.items[0].received_at, new_year + hour);
    EXPECT_FALSE(view.items[0].read);
    EXPECT_EQ(view.items[1].received_at, new_year);
    EXPECT_TRUE(view.items[1].read);
    // The mark for "launch@1" is dropped because the new feed has no such key. Without this the
    // list would grow with each revision.
    EXPECT_EQ(cache().read_keys, std::vector<std::string> { "tip" });
}

// An accepted feed settles the whole state: the key lists shrink to keys it still contains, the
// failure count and error are cleared, and the next fetch is worked out from its time to live.
TEST_F(Notifications, ingestion_cuts_key_lists_resets_failures_and_sets_the_next_fetch)
{
    // The state before has something to lose in each part, so that a field left untouched by
    // mistake shows up below. "gone" stands for an item no longer in the feed.
    NotificationsCache before;
    before.feed_url_override = "https://h.example/feed.json";
    before.refresh_failure_count = 4;
    before.last_error = "boom";
    before.read_keys = { "gone", "a", "b" };
    before.dismissed_keys = { "a", "gone" };
    before.delivered_keys = { "gone" };
    store(before);

    auto view = ingest(R"({"schemaVersion":1,"ttlSeconds":3600,"items":[{"id":"b"},{"id":"a"}]})");
    auto after = cache();
    // The stored order of the keys stays, though the feed lists b before a.
    EXPECT_EQ(after.read_keys, (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(after.dismissed_keys, std::vector<std::string> { "a" });
    EXPECT_TRUE(after.delivered_keys.empty());
    EXPECT_EQ(after.refresh_failure_count, 0u);
    EXPECT_EQ(after.last_error, std::nullopt);
    EXPECT_EQ(after.last_fetch_at, new_year);
    EXPECT_EQ(after.next_fetch_after, new_year + hour);
    // The override is a setting of the user and not a part of the feed, so ingestion must carry it
    // over.
    EXPECT_EQ(after.feed_url_override, "https://h.example/feed.json");
    EXPECT_EQ(view.unread_count, 0u);

    // The time to live is clamped; without one the next fetch is 6 hours away.
    for (auto [feed, delay] : std::vector<std::pair<std::string, std::int64_t>> {
             { R"({"ttlSeconds":0})", hour / 2 }, { R"({"ttlSeconds":200000})", 24 * hour }, { R"({})", 6 * hour } })
        EXPECT_EQ(ingest(feed).next_fetch_after, new_year + delay) << feed;

    // A feed without items empties every key list.
    EXPECT_TRUE(cache().read_keys.empty());
    // The loop's last feed was an empty object, which is valid and replaces the earlier items with
    // none.
    EXPECT_TRUE(cache().items.empty());
}

// The version is checked before anything is written or announced, so a feed in an unknown layout
// cannot replace a working cache.
TEST_F(Notifications, unsupported_feed_versions_change_nothing)
{
    auto refused = ingest_feed(m_app, feed_of(R"({"schemaVersion":2,"items":[{"id":"a"}]})"), new_year);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "unsupported notifications feed schema version: 2");
    // No earlier ingestion took place in this test, so even the creation of an empty cache would
    // be noticed.
    EXPECT_FALSE(std::filesystem::exists(path()));
    EXPECT_TRUE(m_app.events.empty());

    // Version 0 (also when absent) and 1 are accepted.
    EXPECT_EQ(ingest(R"({"schemaVersion":0,"items":[{"id":"a"}]})").items.size(), 1u);
    EXPECT_EQ(ingest(R"({"items":[{"id":"a"}]})").items.size(), 1u);
}

// Listeners get the complete view with the event and need not ask for it again, so the payload
// must equal what the caller received.
TEST_F(Notifications, each_change_announces_its_view_once)
{
    auto view = ingest(R"({"items":[{"id":"a"}]})");
    ASSERT_EQ(m_app.events.size(), 1u);
    EXPECT_EQ(m_app.events[0].event, "mirevan-notifications-changed");
    EXPECT_EQ(m_app.events[0].payload, view_to_json(view));
    // The file holds what the view was built from.
    EXPECT_EQ(file_text(path()), cache_to_text(cache()));

    ASSERT_TRUE(get_view(m_app).ok());
    // Looking is not a change. If reading announced too, a listener that answers the event by
    // fetching the view would start a loop.
    EXPECT_EQ(m_app.events.size(), 1u);
    ASSERT_TRUE(mark_read(m_app, "a").ok());
    // A blank address with no override stored changes nothing in the cache but is still announced.
    // With the mark before it and the failure after it, the count goes from 1 to 4.
    ASSERT_TRUE(set_feed_url(m_app, "").ok());
    ASSERT_TRUE(record_refresh_failure(m_app, "x", new_year).ok());
    EXPECT_EQ(m_app.events.size(), 4u);
}

// Operations that need the old content stop at a damaged file, while those that can do without it
// move it aside and start afresh. Either way the user's file is not lost.
TEST_F(Notifications, a_damaged_cache_fails_reading_and_is_kept_aside_by_changes)
{
    ASSERT_TRUE(ensure_directory(m_dir.path()).ok());
    // The text ends inside a string, as a file cut short would, and still shows an override and a
    // mark worth keeping.
    ASSERT_TRUE(write_file_atomically(path(), R"({"readKeys":["a"],"feedUrlOverride":"https://h.example/f)").ok());

    auto view = get_view(m_app);
    ASSERT_FALSE(view.ok());
    EXPECT_TRUE(view.error().starts_with("notifications cache parse failed: EOF while parsing a string at line 1")) << view.error();
    // A mark must be added to the existing ones. Starting from an empty list here would drop the
    // others, so the call returns the read error and touches nothing.
    auto marked = mark_read(m_app, "a");
    ASSERT_FALSE(marked.ok());
    EXPECT_EQ(marked.error(), view.error());
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "notifications-cache.json.bak"));
    EXPECT_TRUE(m_app.events.empty());

    // Accepting a feed starts afresh, but the user's file is kept.
    auto ingested = ingest(R"({"items":[{"id":"a"}]})");
    EXPECT_EQ(ingested.items.size(), 1u);
    // The copy is compared byte for byte: it must hold the damaged text itself, not a repaired or
    // reformatted one.
    EXPECT_EQ(file_text(m_dir.path() / "notifications-cache.json.bak"), R"({"readKeys":["a"],"feedUrlOverride":"https://h.example/f)");
    EXPECT_TRUE(get_view(m_app).ok());

    // A second damaged file never replaces the first one kept.
    ASSERT_TRUE(write_file_atomically(path(), "[1,").ok());
    // Recording a failure also starts afresh on a damaged file, as a refresh must be able to store
    // its back-off whatever the file holds.
    ASSERT_TRUE(record_refresh_failure(m_app, "down", new_year).ok());
    EXPECT_EQ(file_text(m_dir.path() / "notifications-cache.json.bak"), R"({"readKeys":["a"],"feedUrlOverride":"https://h.example/f)");
    // The plain .bak name is already taken, so the second copy gets a number.
    EXPECT_EQ(file_text(m_dir.path() / "notifications-cache.json.bak.1"), "[1,");
    // The fresh cache begins at 0 failures, and the one just recorded makes 1.
    EXPECT_EQ(cache().refresh_failure_count, 1u);
}

// Repeated damage must not fill the data folder: after six damaged files, only the three newest
// copies are left.
TEST_F(Notifications, damaged_caches_kept_aside_are_few_and_the_newest)
{
    ASSERT_TRUE(ensure_directory(m_dir.path()).ok());
    for (int i = 0; i < 6; ++i) {
        // The number in the text identifies the copy later, whatever name it was given.
        ASSERT_TRUE(write_file_atomically(path(), "[damaged " + std::to_string(i)).ok());
        // Kept copies are told apart by age.
        std::filesystem::last_write_time(path(), std::filesystem::file_time_type::clock::now() + std::chrono::seconds(i));
        // Each call finds the damaged file, moves it aside and writes a good cache, which the next
        // round overwrites with damage again.
        ASSERT_TRUE(record_refresh_failure(m_app, "down", new_year).ok());
    }
    // The contents are collected as a set because only which copies survive matters, not which
    // suffix belongs to which.
    std::set<std::string> kept;
    for (auto const& entry : std::filesystem::directory_iterator(m_dir.path())) {
        if (entry.path().filename().string().starts_with("notifications-cache.json.bak"))
            kept.insert(file_text(entry.path()));
    }
    EXPECT_EQ(kept, (std::set<std::string> { "[damaged 3", "[damaged 4", "[damaged 5" }));
}

// An absent cache is the normal state of a first start. It gives an empty view with the built-in
// addresses, not an error.
TEST_F(Notifications, the_view_of_an_absent_cache_and_its_defaults)
{
    auto view = get_view(m_app);
    ASSERT_TRUE(view.ok()) << view.error();
    // The text is compared as a whole, which fixes the names and order of the fields and shows
    // that values not yet known are null and not left out.
    EXPECT_EQ(view_to_json(*view).dump(),
        R"({"feedUrl":"https://notify.mirevan.app/notifications/feed.json","eventsUrl":"https://notify.mirevan.app/notifications/events",)"
        R"("lastFetchAt":null,"nextFetchAfter":null,"lastError":null,"unreadCount":0,"items":[]})");
    // Merely showing the inbox must not create the file.
    EXPECT_FALSE(std::filesystem::exists(path()));

    // The view can be built from a cache value alone, without a file, which is handy for overrides
    // that the address check would not store in this form.
    NotificationsCache blank;
    blank.feed_url_override = "   ";
    EXPECT_EQ(cache_view(blank).feed_url, builtin_feed_url());
    // The spaces are trimmed before use, and the events address is derived from the trimmed text.
    blank.feed_url_override = " http://127.0.0.1:8080/beta/feed.json ";
    EXPECT_EQ(cache_view(blank).feed_url, "http://127.0.0.1:8080/beta/feed.json");
    EXPECT_EQ(cache_view(blank).events_url, "http://127.0.0.1:8080/beta/events");
}

// The view is made for display: it fills in defaults, blanks out links that could not be opened
// anyway, and leaves out the fields that only serve the filters.
TEST_F(Notifications, view_items_show_defaults_and_only_allowed_links)
{
    auto view = ingest(R"({"items":[
        {"id":" spaced ","type":"  ","priority":"High ","link":"https://example.com/x","startsAt":"2020-01-01T00:00:00Z",
         "title":{"en-US":"T"},"summary":{"zh-CN":"S"},"body":{"en-US":"B"},"target":{"channels":["stable"]},"delivery":{"bubble":true}},
        {"id":"plain","revision":7,"type":"release","link":"https://mirevan.app/news"}]})");
    ASSERT_EQ(view.items.size(), 2u);
    auto const json = view_to_json(view);
    auto const& first = json["items"][0];
    // The key is trimmed but the id is passed on as sent. A blank type becomes "announcement", yet
    // the priority keeps its spelling "High " although it ranks as high. The foreign link turns
    // into null, and startsAt, target and delivery do not appear.
    EXPECT_EQ(first.dump(),
        R"({"id":" spaced ","key":"spaced","revision":null,"type":"announcement","priority":"High ","title":{"en-US":"T"},)"
        R"("summary":{"zh-CN":"S"},"body":{"en-US":"B"},"link":null,"receivedAt":1704067200000,"read":false})");
    EXPECT_EQ(view.items[1].type, "release");
    // An absent priority is shown as "normal", in agreement with its rank of 2.
    EXPECT_EQ(view.items[1].priority, "normal");
    EXPECT_EQ(view.items[1].key, "plain@7");
    EXPECT_EQ(view.items[1].link, "https://mirevan.app/news");
}

// Marks belong to keys, not to items: they can be stored before an item exists, and the next
// ingestion clears those without one.
TEST_F(Notifications, read_marks)
{
    // A blank key is refused before the cache is touched, so neither a file nor an event appears.
    auto blank = mark_read(m_app, " \t");
    ASSERT_FALSE(blank.ok());
    EXPECT_EQ(blank.error(), "notification key is empty");
    EXPECT_FALSE(std::filesystem::exists(path()));
    EXPECT_TRUE(m_app.events.empty());

    // Without a cache file, a mark creates one with that key only.
    ASSERT_TRUE(mark_read(m_app, " launch@3 ").ok());
    // The expected cache differs from a default one only in its key list. Comparing file texts
    // proves that nothing else was set, and that the key was trimmed.
    NotificationsCache expected;
    expected.read_keys = { "launch@3" };
    EXPECT_EQ(file_text(path()), cache_to_text(expected));

    // Marking again keeps one entry, rewrites the file and announces again.
    ASSERT_TRUE(write_file_atomically(path(), R"({"readKeys":["launch@3"]})").ok());
    // The file was just replaced by a shorter text with the same mark. Only a real rewrite can
    // bring back the full layout compared next.
    ASSERT_TRUE(mark_read(m_app, "launch@3").ok());
    EXPECT_EQ(file_text(path()), cache_to_text(expected));
    // One event for each of the two accepted marks; the refused blank key added none.
    EXPECT_EQ(m_app.events.size(), 2u);

    // A key no item has is kept until the next ingestion.
    ingest(R"({"items":[{"id":"a"}]})");
    // The call cannot tell a mistyped key from one whose item is yet to come, so it succeeds, and
    // the unread count stays at 1.
    ASSERT_TRUE(mark_read(m_app, "nobody").ok());
    EXPECT_EQ(get_view(m_app).value().unread_count, 1u);
    ingest(R"({"items":[{"id":"a"}]})");
    EXPECT_TRUE(cache().read_keys.empty());
}

// Items and marks belong to the feed they came from. Changing the stored override therefore clears
// them, while storing the same value again does not.
TEST_F(Notifications, setting_the_feed_address)
{
    ingest(R"({"items":[{"id":"a"}]})");
    ASSERT_TRUE(mark_read(m_app, "a").ok());
    // The address is checked first. The item still present in the next step shows that a refusal
    // left the cache alone.
    auto failed = set_feed_url(m_app, "ftp://h.example/feed.json");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "feed_url must start with http:// or https://");
    // Taken after the refusal, so that the next call is measured on its own.
    auto events = m_app.events.size();

    // With no override stored, a blank address keeps everything.
    auto same = set_feed_url(m_app, "  ");
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(same->items.size(), 1u);
    // Even without a change the view is announced once, so a caller can rely on the event after
    // each success.
    EXPECT_EQ(m_app.events.size(), events + 1);

    // Naming the built-in address explicitly is a change of the stored
    // override: everything starts afresh though the address in force stays.
    auto explicit_builtin = set_feed_url(m_app, " " + builtin_feed_url() + " ");
    ASSERT_TRUE(explicit_builtin.ok());
    EXPECT_EQ(explicit_builtin->feed_url, builtin_feed_url());
    EXPECT_TRUE(explicit_builtin->items.empty());
    // What counts is the stored override, absent before and explicit now, and not the address in
    // force. It is stored trimmed.
    EXPECT_EQ(cache().feed_url_override, builtin_feed_url());

    ingest(R"({"items":[{"id":"b"}]})");
    ASSERT_TRUE(mark_read(m_app, "b").ok());
    // Adds a failure count and an error to the state, so that the later move to another address
    // has these to clear as well.
    ASSERT_TRUE(record_refresh_failure(m_app, "down", new_year).ok());
    // The same override again keeps items and marks.
    EXPECT_EQ(set_feed_url(m_app, builtin_feed_url()).value().items.size(), 1u);

    auto moved = set_feed_url(m_app, "http://127.0.0.1:8080/api/notifications/feed.json");
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_EQ(moved->events_url, "http://127.0.0.1:8080/api/notifications/events");
    // The whole cache is compared with a default one that has only the override set, so a field
    // added later is covered too and cannot survive the move unnoticed.
    NotificationsCache fresh;
    fresh.feed_url_override = "http://127.0.0.1:8080/api/notifications/feed.json";
    EXPECT_EQ(cache(), fresh);

    // A blank address removes the override again.
    ASSERT_TRUE(set_feed_url(m_app, "").ok());
    // Equal to a default cache: removing the override is a change of feed like any other and
    // leaves nothing behind.
    EXPECT_EQ(cache(), NotificationsCache {});
}

// A failure changes only the next fetch, the count and the error text. Items stay visible, since
// old notifications are better than an empty inbox.
TEST_F(Notifications, refresh_failures_back_off_and_keep_a_clean_text)
{
    // Sets the time of the last successful fetch, which the failures below must not move.
    ingest(R"({"items":[{"id":"a"}]})");
    // The last delay is listed twice to show that the back-off stays at 24 hours after the fifth
    // failure.
    std::vector<std::int64_t> delays { 5 * 60'000, 30 * 60'000, 2 * hour, 6 * hour, 24 * hour, 24 * hour };
    for (std::size_t i = 0; i < delays.size(); ++i) {
        // The time moves by a second per round, so a delay counted from an earlier failure would
        // give a wrong result.
        auto now = new_year + static_cast<std::int64_t>(i + 1) * 1000;
        auto view = record_refresh_failure(m_app, "fetch\n failed:\t503  ", now);
        ASSERT_TRUE(view.ok()) << view.error();
        EXPECT_EQ(view->next_fetch_after, now + delays[i]) << i;
        EXPECT_EQ(view->last_fetch_at, new_year);
        EXPECT_EQ(view->last_error, "fetch failed: 503");
        EXPECT_EQ(view->items.size(), 1u);
        EXPECT_EQ(cache().refresh_failure_count, i + 1);
    }

    auto blank = record_refresh_failure(m_app, " \n ", new_year);
    ASSERT_TRUE(blank.ok());
    // An error that is blank after cleaning is kept as an empty string. Null would say that the
    // last refresh had succeeded.
    EXPECT_EQ(view_to_json(*blank)["lastError"], "");

    // The counter stops at its largest value.
    auto stored = cache();
    // Counting up to this value is not practical, so it is stored directly. One more step would
    // wrap an unsigned 32-bit number to 0 and start the back-off again at its shortest delay.
    stored.refresh_failure_count = std::numeric_limits<std::uint32_t>::max();
    store(stored);
    ASSERT_TRUE(record_refresh_failure(m_app, "x", new_year).ok());
    EXPECT_EQ(cache().refresh_failure_count, std::numeric_limits<std::uint32_t>::max());
}

// The link rule is applied again at the moment of opening, whatever the view has shown, because
// the address comes from the caller.
TEST_F(Notifications, links_open_through_the_desktop_only_when_allowed)
{
    auto refused = open_link(m_app, "https://mirevan.app.example.com/");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "notification link is not an allowed Mirevan URL");
    // The desktop must not be asked at all about a refused link.
    EXPECT_TRUE(m_app.opened.empty());

    ASSERT_TRUE(open_link(m_app, "  HTTPS://Mirevan.APP/News  ").ok());
    // Only the surrounding spaces are removed. The case is ignored for the check but kept in what
    // is opened, since paths can depend on it.
    EXPECT_EQ(m_app.opened, std::vector<std::string> { "HTTPS://Mirevan.APP/News" });

    // Makes the fake desktop fail, to show that its message is passed on behind a text naming the
    // operation.
    m_app.open_error = "no handler for https";
    auto failed = open_link(m_app, "https://www.mirevan.app/");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "failed to open notification link: no handler for https");
}

// A mark reads the file, adds a key and writes the file back. If two threads could do this at
// once, both would start from the same list and the later write would lose the other's key.
TEST_F(Notifications, marks_from_many_threads_are_all_kept)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value, because the loop changes it while the threads
        // run.
        threads.emplace_back([this, t] {
            for (int i = 0; i < 10; ++i)
                EXPECT_TRUE(mark_read(m_app, "key-" + std::to_string(t) + "-" + std::to_string(i)).ok());
        });
    }
    // All writers must have ended before the cache is read, and a thread object destroyed while
    // still joinable would end the program.
    for (auto& thread : threads)
        thread.join();
    // Eight threads with ten different keys each make 80; a lost update would leave fewer.
    EXPECT_EQ(cache().read_keys.size(), 80u);
}

// Adds the command table and the recording tray, so that these tests cover argument reading and
// the label as well as the operations underneath.
class NotificationCommands : public Notifications {
protected:
    ipc::CommandTable m_table = build_command_table();
    // Shared with the application's services, so that the test can read what the commands wrote to
    // it.
    std::shared_ptr<RecordingTray> m_tray = std::make_shared<RecordingTray>();

    void SetUp() override
    {
        m_app.services().set<desktop::TrayMenuItems>(m_tray);
        // The listener is created without a tray or language. It finds the tray through the
        // services, which is why both are registered before a command runs.
        m_app.services().set<UnreadCountListener>(make_tray_unread_label());
    }

    // Looking up a missing entry in the map creates an empty text, so "" means no label was set.
    // Tests that check for an untouched map must not call this first.
    std::string label() { return m_tray->labels[desktop::TrayItem::Notifications]; }

    // Writes the language to the configuration file. Since the tests switch it between two
    // commands, the label must take the language in force at each change and not one remembered
    // from the start.
    void set_language(std::string const& language)
    {
        auto config = config::AppConfig::defaults();
        config.preferences.language = language;
        ASSERT_TRUE(config::write_config(*config::config_path(m_app), config));
    }
};

// Covers the five commands that return a view, whether or not they change the cache.
TEST_F(NotificationCommands, every_view_command_labels_the_tray_with_the_unread_count)
{
    auto feed = R"({"feed":{"items":[{"id":"a"},{"id":"b"},{"id":"c"}]}})";
    auto ingested = invoke(m_table, m_app, "ingest_notifications_feed", feed);
    ASSERT_TRUE(ingested.ok()) << ingested.error();
    EXPECT_EQ((*ingested)["unreadCount"], 3);
    EXPECT_EQ(label(), "Notifications (3)");

    set_language("zh-CN");
    ASSERT_TRUE(invoke(m_table, m_app, "mark_notification_read", R"({"key":"a"})").ok());
    EXPECT_EQ(label(), "通知 (2)");

    set_language("en-US");
    ASSERT_TRUE(invoke(m_table, m_app, "set_notifications_feed_url", R"({"feedUrl":"https://h.example/feed.json"})").ok());
    // The new address clears the items, and at zero the brackets are left away instead of showing
    // "(0)".
    EXPECT_EQ(label(), "Notifications");

    Json many = Json::object();
    // The first push_back turns the empty entry into an array. The inner braces make an object
    // with one field and the outer ones stand for the call's single argument.
    for (int i = 0; i < 150; ++i)
        many["feed"]["items"].push_back({ { "id", "n" + std::to_string(i) } });
    ASSERT_TRUE(invoke(m_table, m_app, "ingest_notifications_feed", many.dump()).ok());
    // The label stops at 99 although 150 items are unread; the count in the view itself is not
    // cut.
    EXPECT_EQ(label(), "Notifications (99)");

    // The earlier label had the same text, so without clearing it the next check would pass even
    // if the command set nothing.
    m_tray->labels.clear();
    ASSERT_TRUE(invoke(m_table, m_app, "get_notifications").ok());
    EXPECT_EQ(label(), "Notifications (99)");
    m_tray->labels.clear();
    ASSERT_TRUE(invoke(m_table, m_app, "record_notifications_refresh_failure", R"({"error":"down"})").ok());
    EXPECT_EQ(label(), "Notifications (99)");
}

TEST_F(NotificationCommands, a_feed_of_many_small_items_keeps_the_first_of_the_ranking_and_stays_readable)
{
    // 94,000 items just under the argument limit, the most important ones
    // last in the feed.
    std::string args = R"({"feed":{"items":[)";
    // Counting from 100,000 gives the ids equal length, so their order as text is the same as
    // their order as numbers and in the feed.
    for (int i = 0; i < 94'000; ++i)
        args += R"({"id":"n)" + std::to_string(100'000 + i) + R"("},)";
    // Placing these two at the end catches a cut made before ranking, which would keep the first
    // items of the feed and lose the critical one.
    args += R"({"id":"urgent","priority":"critical"},{"id":"also-high","priority":"high"}]}})";
    ASSERT_LT(args.size(), max_feed_bytes);

    auto ingested = invoke(m_table, m_app, "ingest_notifications_feed", args);
    ASSERT_TRUE(ingested.ok()) << ingested.error();
    auto const& items = (*ingested)["items"];
    ASSERT_EQ(items.size(), max_kept_items);
    EXPECT_EQ(items[0]["id"], "urgent");
    EXPECT_EQ(items[1]["id"], "also-high");
    EXPECT_EQ(items[2]["id"], "n100000");
    // Two places go to the ranked items, so index k holds number 100,000 + k - 2. For the last
    // index, max_kept_items - 1, that gives max_kept_items - 3.
    EXPECT_EQ(items[max_kept_items - 1]["id"], "n" + std::to_string(100'000 + max_kept_items - 3));
    EXPECT_LT(std::filesystem::file_size(path()), 200'000u);

    // The inbox keeps working on what was written.
    ASSERT_TRUE(invoke(m_table, m_app, "get_notifications").ok());
    auto marked = invoke(m_table, m_app, "mark_notification_read", R"({"key":"urgent"})");
    ASSERT_TRUE(marked.ok()) << marked.error();
    EXPECT_EQ((*marked)["unreadCount"], max_kept_items - 1);
    // The same feed again must recognise the kept items, as shown by the one read mark that
    // survives.
    ASSERT_TRUE(invoke(m_table, m_app, "ingest_notifications_feed", args).ok());
    EXPECT_EQ(cache().read_keys, std::vector<std::string> { "urgent" });
    // A copy set aside would mean that the program could not read back a cache it had written
    // itself.
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "notifications-cache.json.bak"));
}

// Items left out are not in the cache, so at the next refresh they look new. If the latest arrival
// decided who stays, they would push out the kept items, and the marks would go with them. The
// choice of what to keep must therefore give the same answer for the same feed.
TEST_F(Notifications, a_feed_past_the_item_limit_keeps_the_same_items_and_marks_on_every_refresh)
{
    // 400 items of one priority, in an order unlike their ids'.
    Json feed = Json::object();
    // 7 and 400 have no common factor, so the 400 numbers from 1000 to 1399 appear once each, in
    // the order 1000, 1007, 1014 and so on.
    for (int i = 0; i < 400; ++i)
        feed["items"].push_back({ { "id", "n" + std::to_string(1000 + (i * 7) % 400) } });
    auto const feed_json = feed.dump();

    auto first = ingest(feed_json, new_year);
    ASSERT_EQ(first.items.size(), max_kept_items);
    auto const first_ids = ids_of(first);
    // A set, because the question is which items are kept and not how they are ordered.
    auto const kept = std::set<std::string>(first_ids.begin(), first_ids.end());
    auto marks = cache();
    // The marks are spread over the ranking, with one on the last index checked, 199, where an
    // item would be the first to drop out.
    marks.read_keys = { first.items[0].key, first.items[150].key };
    marks.dismissed_keys = { first.items[10].key };
    marks.delivered_keys = { first.items[0].key, first.items[199].key };
    store(marks);

    // Two rounds, as a swap of kept and omitted items could undo itself or show only from the
    // second refresh on.
    for (std::int64_t refresh = 1; refresh <= 2; ++refresh) {
        auto again = ingest(feed_json, new_year + refresh * hour);
        auto const ids = ids_of(again);
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), kept) << "refresh " << refresh;
        // Two of the kept items are marked as read.
        EXPECT_EQ(again.unread_count, max_kept_items - 2) << "refresh " << refresh;
        auto const now = cache();
        EXPECT_EQ(now.read_keys, marks.read_keys);
        EXPECT_EQ(now.dismissed_keys, marks.dismissed_keys);
        EXPECT_EQ(now.delivered_keys, marks.delivered_keys);
        // A later arrival time would betray an item that was dropped and taken in again as new.
        for (auto const& entry : now.items)
            EXPECT_EQ(entry.received_at, new_year) << entry.item.id;
    }

    // A new item at the head of the feed takes the place of the last kept
    // one; a higher priority anywhere in the feed still comes first.
    feed["items"].insert(feed["items"].begin(), Json { { "id", "fresh" } });
    // Added at the very end of the feed, where only its priority can bring it within the limit.
    feed["items"].push_back({ { "id", "late-but-high" }, { "priority", "high" } });
    auto const changed = ids_of(ingest(feed.dump(), new_year + 3 * hour));
    ASSERT_EQ(changed.size(), max_kept_items);
    EXPECT_EQ(changed[0], "late-but-high");
    // It has the same priority as the old items but arrived three hours later, so it ranks ahead
    // of them.
    EXPECT_EQ(changed[1], "fresh");
}

// The number of items alone does not bound the size of the cache, so a second limit counts bytes.
// What is measured must be the text as written and not the size in the feed.
TEST_F(Notifications, large_items_are_kept_only_as_far_as_the_byte_budget_allows)
{
    Json feed = Json::object();
    for (int i = 0; i < 100; ++i) {
        // Many short texts: the cache's layout makes them larger than their
        // size in the feed.
        Json title = Json::object();
        // With one-letter values, names, quotes and indentation make up most of the text, which is
        // the worst case for an estimate based on the content.
        for (int t = 0; t < 2000; ++t)
            title["t" + std::to_string(t)] = "x";
        feed["items"].push_back({ { "id", "big" + std::to_string(100 + i) }, { "title", title } });
    }
    auto read = read_feed_value(feed);
    ASSERT_TRUE(read.ok()) << read.error();
    // All 100 items pass the reading step, so the shortening seen below comes from the ingestion.
    ASSERT_EQ(read->items.size(), 100u);

    auto view = ingest_feed(m_app, std::move(read).value(), new_year);
    ASSERT_TRUE(view.ok()) << view.error();
    // The exact number depends on the layout of the file, so only loose bounds are given: more
    // than a handful kept, but not all.
    EXPECT_GT(view->items.size(), 10u);
    EXPECT_LT(view->items.size(), 100u);
    EXPECT_EQ(view->items.front().id, "big100");
    // The budget covers the items only. The 4096 bytes leave room for the other fields and the
    // brackets around them.
    EXPECT_LE(std::filesystem::file_size(path()), max_kept_items_bytes + 4096);
    EXPECT_TRUE(get_view(m_app).ok());
}

TEST_F(NotificationCommands, an_item_past_the_limits_is_left_out_and_the_others_are_kept)
{
    // Wraps a number in max_item_depth arrays. The item's own object around them adds one more
    // level.
    std::string deep = "0";
    for (std::size_t i = 0; i < max_item_depth; ++i)
        deep = "[" + deep + "]";
    auto args = R"({"feed":{"items":[{"id":"a"},{"id":"deep","extra":)" + deep + R"(},{"id":"b"}]}})";
    auto ingested = invoke(m_table, m_app, "ingest_notifications_feed", args);
    ASSERT_TRUE(ingested.ok()) << ingested.error();
    // Only the item that is too deep is lost. A field of the wrong type, such as a null id, is
    // treated differently and fails the whole feed.
    EXPECT_EQ((*ingested)["items"].size(), 2u);
    EXPECT_EQ((*ingested)["items"][0]["id"], "a");
    EXPECT_EQ((*ingested)["items"][1]["id"], "b");
}

// A failed command must have no side effect. One good ingestion sets the starting point, then each
// failure is compared with its exact message.
TEST_F(NotificationCommands, failures_leave_the_label_and_the_cache_alone)
{
    ASSERT_TRUE(invoke(m_table, m_app, "ingest_notifications_feed", R"({"feed":{"items":[{"id":"a"}]}})").ok());
    // The text and not the parsed cache, so that even a rewrite with a different layout would be
    // noticed.
    auto before = file_text(path());
    // Label and events are emptied after the setup, so whatever appears later comes from a failing
    // command.
    m_tray->labels.clear();
    m_app.events.clear();

    struct Case {
        char const* command;
        std::string args;
        std::string error;
    };
    // The rows fail at different stages: reading the arguments, where the message names the
    // argument and the command, and the operation itself, whose message is passed on unchanged.
    // The padded feed is otherwise valid, so only its size can be the reason for its refusal.
    std::vector<Case> cases {
        { "mark_notification_read", R"({"key":"  "})", "notification key is empty" },
        { "mark_notification_read", R"({})", "invalid args `key` for command `mark_notification_read`: command mark_notification_read missing required key key" },
        { "ingest_notifications_feed", R"({"feed":{"schemaVersion":3}})", "unsupported notifications feed schema version: 3" },
        { "ingest_notifications_feed", R"({"feed":{"ttlSeconds":3600.5}})",
            "invalid args `feed` for command `ingest_notifications_feed`: invalid type: floating point `3600.5`, expected u64" },
        { "ingest_notifications_feed", R"({"feed":[1,null,3600,[],5]})",
            "invalid args `feed` for command `ingest_notifications_feed`: invalid length 5, expected fewer elements in array" },
        { "ingest_notifications_feed", R"({"feed":{"items":[{"id":"ok"},{"id":null}]}})",
            "invalid args `feed` for command `ingest_notifications_feed`: invalid type: null, expected a string" },
        { "ingest_notifications_feed", R"({"feed":{"items":[],"pad":")" + std::string(max_feed_bytes, 'x') + R"("}})",
            "invalid args `feed` for command `ingest_notifications_feed`: the arguments are larger than 4194304 bytes" },
        { "set_notifications_feed_url", R"({"feedUrl":"http://h.example/feed.json"})", "feed_url must use https:// unless its host is this computer" },
        { "record_notifications_refresh_failure", R"({"error":5})",
            "invalid args `error` for command `record_notifications_refresh_failure`: invalid type: integer `5`, expected a string" },
        { "open_notification_link", R"({"url":"https://mirevan.app:8443/"})", "notification link is not an allowed Mirevan URL" },
    };
    for (auto const& c : cases) {
        auto result = invoke(m_table, m_app, c.command, c.args);
        ASSERT_FALSE(result.ok()) << c.command;
        EXPECT_EQ(result.error(), c.error) << c.command;
    }
    // Checked once after all rows: a side effect of one of them would still be visible here, as
    // nothing in between restores the state.
    EXPECT_EQ(file_text(path()), before);
    EXPECT_TRUE(m_tray->labels.empty());
    EXPECT_TRUE(m_app.events.empty());
    EXPECT_TRUE(m_app.opened.empty());

    // A damaged file fails the view and leaves the label as it was.
    ASSERT_TRUE(write_file_atomically(path(), "").ok());
    // An empty file is damaged and not absent, so the view fails instead of showing an empty
    // inbox.
    auto view = invoke(m_table, m_app, "get_notifications");
    ASSERT_FALSE(view.ok());
    EXPECT_EQ(view.error(), "notifications cache parse failed: EOF while parsing a value at line 1 column 0");
    // The label keeps the last known count. Setting it to zero would claim that nothing is unread.
    EXPECT_TRUE(m_tray->labels.empty());
}

// Opening a link returns no view, so a success is answered with a plain null.
TEST_F(NotificationCommands, open_notification_link_answers_null)
{
    auto opened = invoke(m_table, m_app, "open_notification_link", R"({"url":" https://mirevan.app/x "})");
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_TRUE(opened->is_null());
    EXPECT_EQ(m_app.opened, std::vector<std::string> { "https://mirevan.app/x" });
}

// Lets the tray show a count without a command having run before, for example when its menu is
// first built.
TEST_F(NotificationCommands, the_tray_reads_the_unread_count_from_the_cache)
{
    auto source = make_unread_notifications_source();
    // With no cache file the count is 0 and not an error.
    EXPECT_EQ(source->unread_count(m_app).value(), 0u);
    ASSERT_TRUE(invoke(m_table, m_app, "ingest_notifications_feed", R"({"feed":{"items":[{"id":"a"},{"id":"b"}]}})").ok());
    // The same source object, made before the ingestion, now gives 2, so it reads the cache on
    // each call and holds no count of its own.
    EXPECT_EQ(source->unread_count(m_app).value(), 2u);
}

}
