/*
 * Tests the tray menu from label texts to clicks without a real tray. Labels depend on the item,
 * the language and the unread count, and relabelling hands them to a TrayMenuItems object, here
 * one that stores them in a map. FakeApp provides the configuration path, the service registry and
 * a log, so a click is judged by the lines it leaves there. Services have to be registered before
 * the call that uses them; several tests leave them out on purpose to check that the call then
 * does nothing or counts zero.
 */
#include "config/config_file.hpp"
#include "desktop/tray_menu.hpp"
#include "desktop_fake_app.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

using namespace mirevan;
using namespace mirevan::desktop;
using mirevan::test::FakeApp;
using mirevan::test::RecordingSurfaces;

namespace {

TEST(TrayLabels, follow_the_table_in_both_languages)
{
    struct Row {
        TrayItem item;
        std::string id;
        std::string english;
        std::string chinese;
    };
    // Same order as tray_items, since the loop compares the two by index.
    std::vector<Row> rows {
        { TrayItem::Settings, "tray-settings", "Settings", "设置" },
        { TrayItem::Notifications, "tray-notifications", "Notifications", "通知" },
        { TrayItem::Help, "tray-help", "Help", "帮助" },
        { TrayItem::About, "tray-about", "About", "关于" },
        { TrayItem::TogglePal, "tray-toggle-pal", "Toggle Pal", "显示 / 隐藏" },
        { TrayItem::Quit, "tray-quit", "Quit", "退出" },
    };
    // Stops the test on a mismatch, because the loop would otherwise index past the end of the
    // shorter table.
    ASSERT_EQ(rows.size(), tray_items.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto const& row = rows[i];
        EXPECT_EQ(tray_items[i].item, row.item);
        EXPECT_EQ(tray_items[i].id, row.id);
        EXPECT_EQ(tray_item_from_id(row.id), row.item);
        EXPECT_EQ(tray_label(row.item, "zh-CN"), row.chinese);
        // Only the exact "zh-CN" picks Chinese.
        for (auto language : { "en-US", "zh", "zh-cn", "zh-TW", "fr-FR", "" })
            EXPECT_EQ(tray_label(row.item, language), row.english) << language;
    }
    // Ids are matched exactly: neither an id that is no item nor a different case finds anything.
    EXPECT_EQ(tray_item_from_id("tray-separator"), std::nullopt);
    EXPECT_EQ(tray_item_from_id("TRAY-QUIT"), std::nullopt);
}

TEST(TrayLabels, the_notifications_item_shows_the_unread_count_up_to_99)
{
    struct Case {
        std::uint64_t count;
        std::string english;
        std::string chinese;
    };
    // Zero drops the brackets altogether, and 100 or more is shown as plain 99 without a plus
    // sign. The largest 64-bit value makes sure the count is not cut to a smaller type before it
    // is capped.
    std::vector<Case> cases {
        { 0, "Notifications", "通知" },
        { 1, "Notifications (1)", "通知 (1)" },
        { 3, "Notifications (3)", "通知 (3)" },
        { 99, "Notifications (99)", "通知 (99)" },
        { 100, "Notifications (99)", "通知 (99)" },
        { UINT64_MAX, "Notifications (99)", "通知 (99)" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(tray_label(TrayItem::Notifications, "en-US", c.count), c.english);
        EXPECT_EQ(tray_label(TrayItem::Notifications, "zh-CN", c.count), c.chinese);
    }
    // Other items never show a count.
    EXPECT_EQ(tray_label(TrayItem::About, "en-US", 5), "About");
}

class RecordingItems final : public TrayMenuItems {
public:
    // A later label replaces the earlier one, and items never relabelled have no entry, so the map
    // also shows which items were touched.
    void set_label(TrayItem item, std::string const& label) override { labels[item] = label; }
    std::map<TrayItem, std::string> labels;
};

void write_language(FakeApp& app, std::string const& language)
{
    auto config = config::AppConfig::defaults();
    config.preferences.language = language;
    // A failed ASSERT leaves only this helper, and the calling test carries on. The macro also
    // requires the function to return void.
    ASSERT_TRUE(config::write_config(*config::config_path(app), config));
}

TEST(TrayRelabel, relabels_all_six_items)
{
    RecordingItems items;
    relabel_tray_items(items, "zh-CN", 120);
    EXPECT_EQ(items.labels.size(), 6u);
    EXPECT_EQ(items.labels[TrayItem::Notifications], "通知 (99)");
    EXPECT_EQ(items.labels[TrayItem::TogglePal], "显示 / 隐藏");
    // Relabels the same items again: the new language must replace the old texts, and a count of 0
    // must remove the "(99)".
    relabel_tray_items(items, "en-US", 0);
    EXPECT_EQ(items.labels[TrayItem::Notifications], "Notifications");
    EXPECT_EQ(items.labels[TrayItem::Quit], "Quit");
}

TEST(TrayRelabel, the_unread_count_relabels_only_the_notifications_item_in_the_configured_language)
{
    FakeApp app;
    write_language(app, "zh-CN");
    // Without a tray nothing happens, and nothing fails.
    update_notifications_tray_label(app, 4);

    auto items = std::make_shared<RecordingItems>();
    // Registered under the interface type, not as RecordingItems.
    app.services().set<desktop::TrayMenuItems>(items);
    update_notifications_tray_label(app, 4);
    // Comparing the whole map catches any other item that was relabelled by mistake.
    EXPECT_EQ(items->labels, (std::map<TrayItem, std::string> { { TrayItem::Notifications, "通知 (4)" } }));
}

TEST(TrayRelabel, an_unreadable_configuration_gives_english_labels)
{
    FakeApp app;
    auto path = *config::config_path(app);
    // An ofstream creates the file but not its directories.
    std::filesystem::create_directories(path.parent_path());
    // The brace is never closed, so this is not valid YAML. The zh-CN in it must not take effect,
    // yet the count is still shown.
    std::ofstream(path) << "preferences: {language: zh-CN\n";
    auto items = std::make_shared<RecordingItems>();
    app.services().set<desktop::TrayMenuItems>(items);
    update_notifications_tray_label(app, 2);
    EXPECT_EQ(items->labels[TrayItem::Notifications], "Notifications (2)");
}

// Hands back the stored result unchanged, so one class can stand for both a known count and a
// failed lookup.
class FixedUnread final : public UnreadNotificationsSource {
public:
    explicit FixedUnread(Result<std::uint64_t> count)
        : m_count(std::move(count))
    {
    }
    Result<std::uint64_t> unread_count(AppHandle&) override { return m_count; }

private:
    Result<std::uint64_t> m_count;
};

TEST(TrayRelabel, the_unread_count_comes_from_the_notifications_or_is_zero)
{
    FakeApp app;
    EXPECT_EQ(unread_notifications_count(app), 0u);
    app.services().set<desktop::UnreadNotificationsSource>(std::make_shared<FixedUnread>(std::uint64_t { 7 }));
    EXPECT_EQ(unread_notifications_count(app), 7u);
    // Setting the service again replaces the previous one; an error must then give 0, not the 7
    // seen before.
    app.services().set<desktop::UnreadNotificationsSource>(std::make_shared<FixedUnread>(make_error("cache unreadable")));
    EXPECT_EQ(unread_notifications_count(app), 0u);
}

TEST(TrayClicks, each_item_runs_its_action)
{
    struct Case {
        std::string id;
        std::vector<std::string> log;
    };
    std::vector<std::string> toggle_log;
    // Built from the real list of surfaces, so a new surface is expected here automatically. The
    // surfaces are hidden first and the main window last.
    for (auto label : surface_window_labels)
        toggle_log.push_back("hide surface " + std::string(label));
    toggle_log.push_back("main.hide");
    // Settings asks for a position before it shows its window, so its two lines must come in that
    // order. Unknown and empty ids leave the log empty.
    std::vector<Case> cases {
        { "tray-settings", { "cursor_menu_position 420", "show_menu_window 700,300,520,420" } },
        { "tray-notifications", { "show_notifications_window" } },
        { "tray-help", { "show_help_window" } },
        { "tray-about", { "show_about_window" } },
        { "tray-toggle-pal", toggle_log },
        { "tray-quit", { "exit 0" } },
        { "tray-unknown", {} },
        { "", {} },
    };
    for (auto const& c : cases) {
        FakeApp app;
        app.add_window("main");
        // The hooks are given the app's own log, which puts surface and window calls into one list
        // in the order they happen.
        app.services().set<desktop::SurfaceWindowHooks>(std::make_shared<RecordingSurfaces>(app.log));
        handle_tray_menu_event(app, c.id);
        EXPECT_EQ(app.log, c.log) << c.id;
    }
}

TEST(TrayClicks, without_auxiliary_windows_the_openers_do_nothing)
{
    FakeApp app;
    for (auto const& item : tray_items) {
        // Quit and the toggle are no openers: they act on the application and its existing
        // windows, and Quit would log "exit 0".
        if (item.item != TrayItem::Quit && item.item != TrayItem::TogglePal)
            handle_tray_menu_event(app, std::string(item.id));
    }
    EXPECT_TRUE(app.log.empty());
}

}
