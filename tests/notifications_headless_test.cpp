// The notification commands through the real program's headless runner,
// with a temporary data folder; the runner prints the events and the tray
// labels it would show on standard error.

#include "core/app_info.hpp"
#include "core/files.hpp"
#include "support/fixtures.hpp"
#include "support/headless.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace mirevan;
using mirevan::test::run_headless;
using mirevan::test::TempDir;

namespace {

std::filesystem::path fixtures_dir() { return test::fixtures_dir() / "notifications"; }

// Gathers the tray labels a run printed, in printing order. Other lines on standard error are
// skipped, so events and diagnostics do not disturb the comparison, and empty output gives an
// empty list.
std::vector<std::string> tray_lines(std::string const& err)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < err.size()) {
        auto end = err.find('\n', start);
        // A last line without a newline leaves end at npos, and substr then takes the rest of the
        // text, so a label printed last is not lost.
        auto line = err.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.starts_with("tray "))
            lines.push_back(line);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

TEST(NotificationsHeadless, ingesting_a_feed_returns_the_ranked_view_announces_it_once_and_labels_the_tray)
{
    TempDir home;
    auto feed = read_file(fixtures_dir() / "feed.json");
    ASSERT_TRUE(feed.ok()) << feed.error();
    // The fixture's text is spliced into the arguments as it stands, so it must be one complete
    // JSON value.
    auto run = run_headless(home.path(), "ingest_notifications_feed", R"({"feed":)" + *feed + "}");
    ASSERT_EQ(run.exit_code, 0) << run.err;

    auto view = run.result();
    std::vector<std::string> keys;
    for (auto const& item : view["items"])
        keys.push_back(item["key"]);
    EXPECT_EQ(keys, (std::vector<std::string> { "security-fix@2", "welcome", "tip" }));
    EXPECT_EQ(view["unreadCount"], 3);
    EXPECT_EQ(view["items"][1]["link"], "https://mirevan.app/welcome");
    EXPECT_TRUE(view["items"][2]["link"].is_null());
    // The run uses the real clock, so only the distance between the two times can be fixed:
    // 3,600,000 ms is one hour.
    EXPECT_EQ(view["nextFetchAfter"].get<std::int64_t>() - view["lastFetchAt"].get<std::int64_t>(), 3'600'000);

    auto events = run.events();
    ASSERT_EQ(events.size(), 1u) << run.err;
    EXPECT_EQ(events[0].first, "mirevan-notifications-changed");
    // The runner prints a long payload by its size: the view's seven fields.
    EXPECT_EQ(events[0].second, "(7 fields)");
    EXPECT_EQ(tray_lines(run.err), std::vector<std::string> { "tray tray-notifications Notifications (3)" });
    EXPECT_TRUE(std::filesystem::exists(home.path() / std::string(bundle_identifier) / "notifications-cache.json"));

    // The next process reads the same cache.
    auto marked = run_headless(home.path(), "mark_notification_read", R"({"key":"welcome"})");
    // This second process knows only what the first one wrote to the folder: three unread items
    // less the marked one leave 2.
    ASSERT_EQ(marked.exit_code, 0) << marked.err;
    EXPECT_EQ(marked.result()["unreadCount"], 2);
    EXPECT_EQ(tray_lines(marked.err), std::vector<std::string> { "tray tray-notifications Notifications (2)" });
}

TEST(NotificationsHeadless, a_link_outside_the_allowed_origins_is_refused)
{
    TempDir home;
    auto run = run_headless(home.path(), "open_notification_link", R"({"url":"https://mirevan.app.example.com/phish"})");
    EXPECT_EQ(run.exit_code, 1);
    // Standard error is compared whole, so a tray line or an event printed beside the message
    // would fail here too.
    EXPECT_EQ(run.err, "notification link is not an allowed Mirevan URL\n");
    EXPECT_TRUE(run.events().empty());
}

}
