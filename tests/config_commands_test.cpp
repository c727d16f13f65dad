/*
 * Runs the config commands through the command table as a caller would: a `FakeApp` on a temporary
 * directory, a command name and JSON arguments. The tests then compare the answer, the events the
 * app recorded and the config.yaml left on disk. Setters pull values into range, store them and
 * announce the result, while `get_config` may write a migrated file without announcing it. Numbers
 * that JSON cannot carry are checked on the change functions directly. The rest covers unreadable
 * files, bad arguments, the tray hook and setters running on several threads.
 */
#include "config/commands.hpp"
#include "config/config_file.hpp"
#include "config/setters.hpp"
#include "config/tray_hook.hpp"
#include "core/files.hpp"
#include "fixtures/config/fake_app.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <thread>

using namespace mirevan;
using namespace mirevan::config;
using mirevan::config_test::FakeApp;
using mirevan::config_test::invoke;
using mirevan::test::TempDir;

namespace {

ipc::CommandTable config_table()
{
    ipc::CommandTable table;
    register_config_commands(table);
    return table;
}

// One call and what must come of it. `check` receives the command's answer, which is the whole
// config as JSON and not just the changed value.
struct SetterCase {
    char const* command;
    char const* args;
    char const* file; // config.yaml before the call, or nullptr for none
    std::function<void(Json const&)> check;
};

}

TEST(ConfigCommands, setters_make_their_values_safe_before_storing_them)
{
    // Numbers out of range are moved to the nearest bound, and bounds stored in the file are
    // themselves corrected first. Text is mapped to a known value: `zh_TW` becomes `zh-CN`, and
    // `fr-FR` falls back to `en-US`. The rules differ between setters: appearance ignores case and
    // surrounding spaces, while base facing ignores case but not spaces, so " left" ends as the
    // fallback `right`.
    SetterCase const cases[] = {
        { "set_liveliness", R"({"liveliness": 1.7})", nullptr, [](Json const& c) { EXPECT_EQ(c["behavior"]["liveliness"], 1.0); } },
        { "set_liveliness", R"({"liveliness": -0.2})", nullptr, [](Json const& c) { EXPECT_EQ(c["behavior"]["liveliness"], 0.0); } },
        { "set_avatar_size", R"({"size": 9})", nullptr, [](Json const& c) { EXPECT_EQ(c["avatar"]["size"], 4.0); } },
        { "set_avatar_size", R"({"size": 1})", "avatar:\n  min_size: 5\n", [](Json const& c) {
             // The stored minimum of 5 is cut to the ceiling of 4, and the maximum also ends at 4.
             // The range is then the single value 4, which is where the requested 1 lands.
             EXPECT_EQ(c["avatar"]["min_size"], 4.0);
             EXPECT_EQ(c["avatar"]["max_size"], 4.0);
             EXPECT_EQ(c["avatar"]["size"], 4.0);
         } },
        { "set_avatar_size", R"({"size": 0.1})", "avatar:\n  min_size: 0.5\n  max_size: 2\n", [](Json const& c) { EXPECT_EQ(c["avatar"]["size"], 0.5); } },
        { "set_bubble_style", R"({"bubbleScale": 2, "bubbleTextSize": 6})", nullptr, [](Json const& c) {
             // Both values are limited separately in one call: 2 comes down to 1.6 and 6 goes up
             // to 9.
             EXPECT_EQ(c["layout"]["bubble_scale"], 1.6);
             EXPECT_EQ(c["layout"]["bubble_text_size"], 9.0);
         } },
        { "set_teleport_animation", R"({"teleportMs": 40})", nullptr, [](Json const& c) { EXPECT_EQ(c["animation"]["teleport_ms"], 100.0); } },
        { "set_teleport_animation", R"({"teleportMs": 5000})", "animation:\n  teleport_max_ms: 2000\n", [](Json const& c) {
             // The file's own maximum of 2000 is tighter than the 3000 ceiling and wins over the
             // requested 5000.
             EXPECT_EQ(c["animation"]["teleport_ms"], 2000.0);
         } },
        { "set_teleport_animation", R"({"teleportMs": 500})", "animation:\n  teleport_min_ms: .nan\n  teleport_max_ms: 9000\n", [](Json const& c) {
             // A stored NaN is replaced by the floor of 100 and a stored 9000 is cut to 3000. The
             // requested 500 lies between the corrected bounds and is kept.
             EXPECT_EQ(c["animation"]["teleport_min_ms"], 100.0);
             EXPECT_EQ(c["animation"]["teleport_max_ms"], 3000.0);
             EXPECT_EQ(c["animation"]["teleport_ms"], 500.0);
         } },
        { "set_normal_animation_speed", R"({"normalSpeed": 0.05})", "animation:\n  normal_min_speed: 0.3\n", [](Json const& c) {
             // The stored minimum of 0.3 is above the floor of 0.1, so it is what the request for
             // 0.05 is raised to.
             EXPECT_EQ(c["animation"]["normal_speed"], 0.3);
         } },
        { "set_normal_animation_speed", R"({"normalSpeed": 2})", "animation:\n  normal_min_speed: 0.01\n  normal_max_speed: 1.5\n", [](Json const& c) {
             // The stored minimum of 0.01 is raised to the floor of 0.1, while the maximum of 1.5
             // is valid, stays, and limits the requested 2.
             EXPECT_EQ(c["animation"]["normal_min_speed"], 0.1);
             EXPECT_EQ(c["animation"]["normal_speed"], 1.5);
         } },
        { "set_language", R"({"language": "zh_TW"})", nullptr, [](Json const& c) { EXPECT_EQ(c["preferences"]["language"], "zh-CN"); } },
        { "set_language", R"({"language": "fr-FR"})", nullptr, [](Json const& c) { EXPECT_EQ(c["preferences"]["language"], "en-US"); } },
        { "set_appearance", R"({"appearance": " Light "})", nullptr, [](Json const& c) { EXPECT_EQ(c["preferences"]["appearance"], "light"); } },
        { "set_appearance", R"({"appearance": "blue"})", nullptr, [](Json const& c) { EXPECT_EQ(c["preferences"]["appearance"], "dark"); } },
        { "set_avatar_base_facing", R"({"baseFacing": "LEFT"})", nullptr, [](Json const& c) { EXPECT_EQ(c["avatar"]["base_facing"], "left"); } },
        { "set_avatar_base_facing", R"({"baseFacing": " left"})", nullptr, [](Json const& c) { EXPECT_EQ(c["avatar"]["base_facing"], "right"); } },
        { "set_play_collectible_skin", R"({"collectibleSkin": "Bell"})", nullptr, [](Json const& c) { EXPECT_EQ(c["play"]["collectible_skin"], "bell"); } },
        { "set_play_collectible_skin", R"({"collectibleSkin": "gem"})", nullptr, [](Json const& c) { EXPECT_EQ(c["play"]["collectible_skin"], "coin"); } },
        { "set_onboarding_help_done", R"({"helpDone": true})", nullptr, [](Json const& c) { EXPECT_EQ(c["onboarding"]["help_done"], true); } },
        { "set_screen_capture_allowed", R"({"allowScreenCapture": false})", nullptr, [](Json const& c) { EXPECT_EQ(c["privacy"]["allow_screen_capture"], false); } },
    };
    auto table = config_table();
    for (auto const& test : cases) {
        SCOPED_TRACE(std::string(test.command) + " " + test.args);
        // A new directory for each case, so a case without a file starts from the defaults and not
        // from what the previous case stored.
        TempDir dir;
        if (test.file) {
            ASSERT_TRUE(write_file_atomically(dir.path() / "config.yaml", test.file).ok());
        }
        FakeApp app(dir.path());
        auto result = invoke(table, app, test.command, test.args);
        ASSERT_TRUE(result.ok()) << result.error();
        test.check(*result);
        // One announcement carrying exactly the answer, and the file holds it too.
        ASSERT_EQ(app.events.size(), 1u);
        EXPECT_EQ(app.events[0].event, "pal-config-changed");
        EXPECT_EQ(app.events[0].payload, *result);
        auto stored = load_config(app);
        ASSERT_TRUE(stored.ok());
        EXPECT_EQ(config_to_json(*stored), *result);
    }
}

// JSON carries no NaN or infinity, so the non-finite rules are checked on
// the change functions themselves.
TEST(ConfigCommands, non_finite_values_fall_back_as_each_setter_says)
{
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    // These three settings keep their old value when the new one is not finite, so they get known
    // values to compare with below.
    AppConfig config;
    config.avatar.size = 1.5;
    config.animation.teleport_ms = 900;
    config.animation.normal_speed = 2;

    apply_liveliness(config, nan);
    EXPECT_EQ(config.behavior.liveliness, 0.5);
    // Infinity gives the fallback of 0.5 as NaN does; it is not treated as a very large number and
    // limited to 1.
    apply_liveliness(config, inf);
    EXPECT_EQ(config.behavior.liveliness, 0.5);
    apply_bubble_style(config, inf, nan);
    EXPECT_EQ(config.layout.bubble_scale, 0.7);
    EXPECT_EQ(config.layout.bubble_text_size, 12);
    apply_avatar_size(config, nan);
    EXPECT_EQ(config.avatar.size, 1.5);
    apply_teleport_animation(config, -inf);
    EXPECT_EQ(config.animation.teleport_ms, 900);
    apply_normal_animation_speed(config, nan);
    EXPECT_EQ(config.animation.normal_speed, 2);

    // Non-finite stored bounds: the avatar's minimum falls back to 0.2, the
    // others to their floors; maximums to their ceilings.
    config.avatar.min_size = nan;
    config.avatar.max_size = inf;
    // The bounds are repaired before the value is limited. With the NaN minimum replaced by 0.2,
    // the request for 0.05 ends at 0.2; limiting against NaN would have no meaningful result.
    apply_avatar_size(config, 0.05);
    EXPECT_EQ(config.avatar.min_size, 0.2);
    EXPECT_EQ(config.avatar.max_size, 4);
    EXPECT_EQ(config.avatar.size, 0.2);
    config.animation.normal_min_speed = -inf;
    config.animation.normal_max_speed = nan;
    // The same order for the speed: the range becomes 0.1 to 3, and the requested 10 ends at 3.
    apply_normal_animation_speed(config, 10);
    EXPECT_EQ(config.animation.normal_min_speed, 0.1);
    EXPECT_EQ(config.animation.normal_max_speed, 3);
    EXPECT_EQ(config.animation.normal_speed, 3);
}

TEST(ConfigCommands, a_broken_file_fails_every_command_and_stays_as_it_was)
{
    auto table = config_table();
    TempDir dir;
    // YAML does not allow a tab as indentation, so this file cannot be parsed.
    std::string const broken = "avatar:\n\tsize: 1\n";
    ASSERT_TRUE(write_file_atomically(dir.path() / "config.yaml", broken).ok());
    FakeApp app(dir.path());
    // The calls include a read and setters of a number, a text and a flag, because all of them
    // have to load the file before they can answer.
    std::pair<char const*, char const*> const calls[] = {
        { "get_config", "{}" },
        { "set_liveliness", R"({"liveliness": 0.3})" },
        { "set_language", R"({"language": "zh"})" },
        { "set_onboarding_help_done", R"({"helpDone": true})" },
    };
    for (auto const& [name, args] : calls) {
        auto result = invoke(table, app, name, args);
        ASSERT_FALSE(result.ok()) << name;
        EXPECT_TRUE(result.error().starts_with("config.yaml 解析失败: ")) << result.error();
    }
    EXPECT_TRUE(app.events.empty());
    // The file must be the same byte for byte. A setter that carried on with defaults after a
    // failed load would overwrite the settings the user could still repair by hand.
    EXPECT_EQ(read_file(dir.path() / "config.yaml").value(), broken);
    // The language lookup returns a fallback here, where the commands return an error.
    EXPECT_EQ(current_language(app), "en-US");
}

TEST(ConfigCommands, a_file_with_surrogate_escapes_keeps_its_settings_and_is_written_with_the_characters)
{
    auto table = config_table();
    TempDir dir;
    ASSERT_TRUE(write_file_atomically(dir.path() / "config.yaml",
        "version: 11\navatar:\n  active_id: \"pet\\ud83d\\ude00\"\n  size: 1.5\nnote: \"\\ud83d\"\npreferences:\n  language: zh-CN\n")
            .ok());
    FakeApp app(dir.path());
    auto result = invoke(table, app, "set_liveliness", R"({"liveliness": 0.3})");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ((*result)["avatar"]["active_id"], "pet\xF0\x9F\x98\x80");
    // The size and the language were not part of the call. Their values show that the file was
    // really loaded and not replaced by defaults.
    EXPECT_EQ((*result)["avatar"]["size"], 1.5);
    EXPECT_EQ((*result)["preferences"]["language"], "zh-CN");
    auto text = read_file(dir.path() / "config.yaml").value();
    EXPECT_NE(text.find("  active_id: pet\xF0\x9F\x98\x80\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\\u"), std::string::npos) << text;
    // Loads the written file again, to show that the new form reads back to the same values.
    auto again = load_config_file(dir.path() / "config.yaml");
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->avatar.active_id, "pet\xF0\x9F\x98\x80");
    EXPECT_EQ(again->behavior.liveliness, 0.3);
}

TEST(ConfigCommands, undecodable_arguments_touch_nothing)
{
    auto table = config_table();
    TempDir dir;
    FakeApp app(dir.path());
    auto result = invoke(table, app, "set_avatar_size", R"({"size": "big"})");
    ASSERT_FALSE(result.ok());
    // The error names both the argument and the command. Only this beginning is compared, so the
    // detail after the colon may change freely.
    EXPECT_TRUE(result.error().starts_with("invalid args `size` for command `set_avatar_size`: ")) << result.error();
    result = invoke(table, app, "set_bubble_style", R"({"bubbleScale": 1})");
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("missing required key bubbleTextSize"), std::string::npos) << result.error();
    EXPECT_TRUE(app.events.empty());
    // Arguments are decoded before the config is touched, so a bad call does not even leave a new
    // file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.yaml"));
}

TEST(ConfigCommands, get_config_persists_the_migrated_record_without_an_event)
{
    auto table = config_table();
    TempDir dir;
    // 1.2 is a scale the setter would accept, as its upper bound is 1.6. The 0.7 expected below
    // therefore comes from the step from version 10 to 11 and not from limiting the value.
    ASSERT_TRUE(write_file_atomically(dir.path() / "config.yaml", "version: 10\nlayout:\n  bubble_scale: 1.2\n").ok());
    FakeApp app(dir.path());
    auto result = invoke(table, app, "get_config");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ((*result)["version"], 11);
    EXPECT_EQ((*result)["layout"]["bubble_scale"], 0.7);
    // The file is rewritten, yet nothing is announced, unlike a setter, which sends one event per
    // call.
    EXPECT_TRUE(app.events.empty());
    auto text = read_file(dir.path() / "config.yaml").value();
    EXPECT_NE(text.find("version: 11\n"), std::string::npos);
    EXPECT_NE(text.find("  bubble_scale: 0.7\n"), std::string::npos);
}

TEST(ConfigCommands, set_language_relabels_the_tray_when_there_is_one)
{
    // Stands in for the tray and notes the language of each relabel, so the test can count the
    // calls as well as compare the text.
    struct RecordingTray final : TrayRelabeler {
        std::vector<std::string> languages;
        void relabel(std::string const& language) override { languages.push_back(language); }
    };
    auto table = config_table();
    TempDir dir;
    FakeApp app(dir.path());
    // Without a tray the command still succeeds.
    ASSERT_TRUE(invoke(table, app, "set_language", R"({"language": "en"})").ok());

    // Shared ownership lets the test keep its own handle and read the recorded list after the
    // services have been given theirs.
    auto tray = std::make_shared<RecordingTray>();
    app.services().set<config::TrayRelabeler>(tray);
    ASSERT_TRUE(invoke(table, app, "set_language", R"({"language": "zh_TW"})").ok());
    ASSERT_TRUE(invoke(table, app, "set_appearance", R"({"appearance": "light"})").ok());
    // Exactly one entry: the call with `en` came before there was a tray, and `set_appearance`
    // does not relabel. The tray gets the stored form `zh-CN`, not the `zh_TW` that was passed in.
    EXPECT_EQ(tray->languages, std::vector<std::string> { "zh-CN" });
    EXPECT_EQ(current_language(app), "zh-CN");
}

TEST(ConfigCommands, the_table_holds_the_twelve_commands_with_their_argument_keys)
{
    auto table = config_table();
    std::vector<std::pair<char const*, std::vector<std::string_view>>> const rows = {
        { "get_config", {} },
        { "set_language", { "language" } },
        { "set_appearance", { "appearance" } },
        { "set_liveliness", { "liveliness" } },
        { "set_avatar_size", { "size" } },
        { "set_bubble_style", { "bubbleScale", "bubbleTextSize" } },
        { "set_avatar_base_facing", { "baseFacing" } },
        { "set_teleport_animation", { "teleportMs" } },
        { "set_normal_animation_speed", { "normalSpeed" } },
        { "set_play_collectible_skin", { "collectibleSkin" } },
        { "set_onboarding_help_done", { "helpDone" } },
        { "set_screen_capture_allowed", { "allowScreenCapture" } },
    };
    // Comparing the counts catches a command that was registered without a row here; the lookups
    // below catch a row whose command is gone.
    EXPECT_EQ(table.names().size(), rows.size());
    for (auto const& [name, keys] : rows) {
        auto const* spec = table.find(name);
        ASSERT_NE(spec, nullptr) << name;
        EXPECT_EQ(spec->mode, ipc::CommandMode::Sync);
        std::vector<std::string_view> actual;
        for (auto const& arg : spec->args)
            actual.push_back(arg.key);
        // Compares the order of the keys as well as their names, so swapping the two arguments of
        // `set_bubble_style` would fail.
        EXPECT_EQ(actual, keys) << name;
    }
}

// Four setters change four different settings of the same file at once. Loading, changing and
// writing must happen as one step across handles: a setter that wrote back an older copy would
// wipe out a change another thread had just stored.
TEST(ConfigCommands, setters_running_at_once_on_threads_keep_every_change)
{
    auto table = config_table();
    struct Setter {
        char const* command;
        char const* args;
    } const setters[] = {
        { "set_liveliness", R"({"liveliness": 0.9})" },
        { "set_appearance", R"({"appearance": "light"})" },
        { "set_play_collectible_skin", R"({"collectibleSkin": "bell"})" },
        { "set_onboarding_help_done", R"({"helpDone": true})" },
    };
    // Repeated because threads interleave differently from run to run, and a single round could
    // pass by luck.
    for (int round = 0; round < 10; ++round) {
        TempDir dir;
        FakeApp first(dir.path());
        ASSERT_TRUE(invoke(table, first, "get_config").ok());
        std::vector<std::thread> threads;
        for (auto const& setter : setters) {
            // Capturing by reference is sound because `setters`, `table` and `dir` all outlive the
            // threads, which are joined before the round ends.
            threads.emplace_back([&] {
                // One handle per thread: the fake's event log is not shared.
                FakeApp app(dir.path());
                auto result = invoke(table, app, setter.command, setter.args);
                EXPECT_TRUE(result.ok()) << result.error();
            });
        }
        // All threads must finish before the file is read and before `dir` goes out of scope, and
        // destroying a thread that was not joined would end the program.
        for (auto& thread : threads)
            thread.join();
        auto config = load_config(first).value();
        SCOPED_TRACE(round);
        EXPECT_EQ(config.behavior.liveliness, 0.9);
        EXPECT_EQ(config.preferences.appearance, "light");
        EXPECT_EQ(config.play.collectible_skin, "bell");
        EXPECT_TRUE(config.onboarding.help_done);
    }
}
