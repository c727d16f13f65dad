/*
 * Checks the desktop commands by calling them as a page would, through a command table and against
 * a fake app. The window commands are judged by a log shared by the fake windows and the surface
 * recorder, which shows both what was called and in which order. The queries read a fake desktop
 * placed among the app's services, and the platform windows also depend on the configuration file,
 * which is written, edited and re-dated on disk. Each test makes its own app, so logs and services
 * do not carry over.
 */
#include "config/config_file.hpp"
#include "desktop/commands.hpp"
#include "desktop/desktop_backend.hpp"
#include "desktop/pet_window.hpp"
#include "desktop/surface_hooks.hpp"
#include "desktop/tray_menu.hpp"
#include "support/invoke.hpp"
#include "desktop_fake_app.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <fstream>
#include <map>
#include <unistd.h>

using namespace mirevan;
using namespace mirevan::desktop;
using mirevan::test::FakeApp;
using mirevan::test::RecordingSurfaces;

namespace {

// Runs a command through the real router, as a page in window `label` would.
ipc::CommandResult invoke(AppHandle& app, std::string const& name, Json const& args = Json::object(), std::string const& label = "main")
{
    ipc::CommandTable table;
    register_desktop_commands(table);
    return test::invoke(table, app, name, args.dump(), label);
}

double const inf = std::numeric_limits<double>::infinity();
double const nan_value = std::nan("");

TEST(PetRectCleaning, clamps_positions_and_sizes_and_replaces_non_finite_numbers)
{
    struct Case {
        double x, y, width, height;
        LogicalRect want;
    };
    // A finite number out of range goes to the nearest limit, but one that is not finite is
    // replaced: 0 for a position, 1 for a size. An infinite height therefore becomes 1, not 4096.
    // Fractions within range are kept.
    std::vector<Case> cases {
        { 10, 20, 300, 200, { 10, 20, 300, 200 } },
        { 0, 0, 0, 5000, { 0, 0, 1, 4096 } },
        { inf, -250000, nan_value, 0.5, { 0, -100000, 1, 1 } },
        { -inf, 250000, -inf, inf, { 0, 100000, 1, 1 } },
        { nan_value, -100000, 4096, 1, { 0, -100000, 4096, 1 } },
        { 12.75, -0.5, 1.5, 4095.5, { 12.75, -0.5, 1.5, 4095.5 } },
    };
    for (auto const& c : cases) {
        auto got = clean_pet_rect(c.x, c.y, c.width, c.height);
        EXPECT_EQ(got.x, c.want.x);
        EXPECT_EQ(got.y, c.want.y);
        EXPECT_EQ(got.width, c.want.width);
        EXPECT_EQ(got.height, c.want.height);
    }
}

TEST(MovePetWindow, moves_the_calling_window_in_one_step_then_the_anchored_windows)
{
    FakeApp app;
    auto& pet = app.add_window("main");
    app.services().set<desktop::SurfaceWindowHooks>(std::make_shared<RecordingSurfaces>(app.log));

    auto answer = invoke(app, "move_pet_window", { { "x", 40 }, { "y", -250000 }, { "width", 0 }, { "height", 5000 } });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());
    // The anchored windows are given the cleaned rectangle, not the numbers sent, so they line up
    // with where the pet really is.
    EXPECT_EQ(app.log, (std::vector<std::string> { "main.set_frame", "sync main 40,-100000,1,4096 move" }));
    EXPECT_EQ(pet.frame.y, -100000);
}

TEST(MovePetWindow, a_failed_move_answers_the_shell_text_and_leaves_the_anchored_windows)
{
    FakeApp app;
    app.add_window("main").failing.insert("set_frame");
    app.services().set<desktop::SurfaceWindowHooks>(std::make_shared<RecordingSurfaces>(app.log));

    auto answer = invoke(app, "move_pet_window", { { "x", 1 }, { "y", 2 }, { "width", 3 }, { "height", 4 } });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "set_frame failed");
    // The log holds the attempt even though it failed. No sync follows, since the anchored windows
    // would otherwise leave a pet that stayed where it was.
    EXPECT_EQ(app.log, (std::vector<std::string> { "main.set_frame" }));
}

TEST(MovePetWindow, the_anchored_window_error_is_the_answer_after_the_move)
{
    FakeApp app;
    app.add_window("main");
    auto surfaces = std::make_shared<RecordingSurfaces>(app.log);
    // Makes the recorder's sync fail, while the pet window itself moves normally.
    surfaces->sync_error = "surface window manager lock poisoned";
    app.services().set<desktop::SurfaceWindowHooks>(surfaces);

    auto answer = invoke(app, "move_pet_window", { { "x", 1 }, { "y", 2 }, { "width", 3 }, { "height", 4 } });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "surface window manager lock poisoned");
    // The move comes first and has succeeded by the time the sync fails, so an error answer does
    // not mean that the pet stayed in place.
    EXPECT_EQ(app.log.front(), "main.set_frame");
}

TEST(MovePetWindow, rejects_missing_or_mistyped_numbers_and_a_missing_window)
{
    FakeApp app;
    app.add_window("main");
    EXPECT_FALSE(invoke(app, "move_pet_window", { { "x", 1 }, { "y", 2 }, { "width", 3 } }));
    EXPECT_FALSE(invoke(app, "move_pet_window", { { "x", "1" }, { "y", 2 }, { "width", 3 }, { "height", 4 } }));
    // The arguments are read before the window is touched, and a number sent as text is not
    // converted.
    EXPECT_TRUE(app.log.empty());

    // Valid arguments and no window at all, so the error can come from nothing but the missing
    // window.
    FakeApp headless;
    auto answer = invoke(headless, "move_pet_window", { { "x", 1 }, { "y", 2 }, { "width", 3 }, { "height", 4 } });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "main window unavailable");
}

TEST(PetKeyboardFocus, focus_needs_the_pet_window_and_answers_panel_errors)
{
    FakeApp app;
    auto answer = invoke(app, "focus_pet_window");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "main window unavailable");

    auto& pet = app.add_window("main");
    EXPECT_TRUE(invoke(app, "focus_pet_window"));
    // The same call has just succeeded, so the refusal below is the panel's own error passed on.
    pet.failing.insert("focus_for_keyboard");
    answer = invoke(app, "focus_pet_window");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "focus_for_keyboard failed");
}

TEST(PetKeyboardFocus, release_without_a_pet_window_answers_null)
{
    FakeApp app;
    // Unlike taking the focus, giving it back without a pet window counts as done: there is
    // nothing that could hold it.
    auto answer = invoke(app, "release_pet_keyboard_focus");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_null());

    auto& pet = app.add_window("main");
    EXPECT_TRUE(invoke(app, "release_pet_keyboard_focus"));
    EXPECT_EQ(app.log, (std::vector<std::string> { "main.restore_nonactivating" }));
    pet.failing.insert("restore_nonactivating");
    EXPECT_EQ(invoke(app, "release_pet_keyboard_focus").error(), "restore_nonactivating failed");
}

TEST(SelectPlayGame, a_listed_game_is_sent_to_the_pet_and_the_play_menu_hides)
{
    // Walks the program's own list of ids, so a newly listed game is tested without a change here.
    // A new app for each id keeps its log to that id's two entries.
    for (auto id : play_game_ids) {
        FakeApp app;
        app.add_window("main");
        app.services().set<desktop::SurfaceWindowHooks>(std::make_shared<RecordingSurfaces>(app.log));
        auto answer = invoke(app, "select_play_game", { { "gameId", std::string(id) } });
        // The hide fails in the recorder; the command ignores that.
        ASSERT_TRUE(answer) << id;
        // The pet is told first and the menu hides afterwards, so a send that fails can still
        // leave the menu open.
        EXPECT_EQ(app.log, (std::vector<std::string> { "emit_to main pal-play-game-selected", "hide surface play-menu" }));
        EXPECT_EQ(app.events_named("pal-play-game-selected").at(0).payload, Json(std::string(id)));
    }
}

TEST(SelectPlayGame, other_ids_and_other_letter_cases_are_unknown)
{
    // Ids are compared whole: a capital letter, a trailing space or a missing letter makes them
    // unknown, and nothing is sent or hidden.
    for (auto id : { "RAINNING", "coinrush", "", "raw ", "snake" }) {
        FakeApp app;
        app.add_window("main");
        app.services().set<desktop::SurfaceWindowHooks>(std::make_shared<RecordingSurfaces>(app.log));
        auto answer = invoke(app, "select_play_game", { { "gameId", id } });
        ASSERT_FALSE(answer) << id;
        EXPECT_EQ(answer.error(), "Unknown play game");
        EXPECT_TRUE(app.log.empty()) << id;
    }
}

TEST(SelectPlayGame, a_failed_send_is_the_answer_and_the_play_menu_stays)
{
    FakeApp app;
    // No pet window is added, so the event has no one to go to and the send fails.
    app.services().set<desktop::SurfaceWindowHooks>(std::make_shared<RecordingSurfaces>(app.log));
    auto answer = invoke(app, "select_play_game", { { "gameId", "raw" } });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "window not found: main");
    EXPECT_TRUE(app.log.empty());
}

TEST(TogglePalVisibility, hides_every_auxiliary_window_then_flips_the_pet)
{
    FakeApp app;
    auto& pet = app.add_window("main");
    app.services().set<desktop::SurfaceWindowHooks>(std::make_shared<RecordingSurfaces>(app.log));

    toggle_pal_visibility(app);
    std::vector<std::string> hides;
    // The expected entries come from the program's own list, in its order, so a new auxiliary
    // window is covered as soon as it is listed.
    for (auto label : surface_window_labels)
        hides.push_back("hide surface " + std::string(label));
    auto expected = hides;
    expected.push_back("main.hide");
    EXPECT_EQ(app.log, expected);
    EXPECT_FALSE(pet.visible);

    app.log.clear();
    toggle_pal_visibility(app);
    // The auxiliary windows are hidden on the way back as well, before the pet is shown.
    expected = hides;
    // Showing the pet takes three calls in this order, the last bringing it to the front without
    // activating it.
    expected.insert(expected.end(), { "main.show", "main.configure_pal_panel", "main.order_front_without_activation" });
    EXPECT_EQ(app.log, expected);
    EXPECT_TRUE(pet.visible);
}

TEST(TogglePalVisibility, failures_are_ignored_and_a_missing_pet_is_no_error)
{
    FakeApp app;
    toggle_pal_visibility(app);
    // Neither a pet window nor surface hooks exist here, and the toggle has to cope with both
    // being absent.
    EXPECT_TRUE(app.log.empty());

    auto& pet = app.add_window("main");
    pet.visible = false;
    pet.failing = { "show", "configure_pal_panel", "order_front_without_activation" };
    toggle_pal_visibility(app);
    // All three calls are in the log although each fails, so one failure does not stop the next
    // step.
    EXPECT_EQ(app.log, (std::vector<std::string> { "main.show", "main.configure_pal_panel", "main.order_front_without_activation" }));
}

// A desktop as the display server would report it.
class FakeDesktop final : public DesktopBackend {
public:
    std::optional<PhysicalPoint> cursor_position() override { return cursor; }
    std::vector<Monitor> monitors() override { return screens; }
    std::optional<WindowList> window_list() override { return windows; }

    // Tests set these fields directly and may change them after the backend is registered, since
    // the app shares the same object. An empty optional means the desktop gave no answer.
    std::optional<PhysicalPoint> cursor;
    std::vector<Monitor> screens;
    std::optional<WindowList> windows;
};

TEST(DesktopQueries, answer_unavailable_without_a_display)
{
    FakeApp app;
    // Comparing the text and not the values also fixes the order of the keys and the "0.0" form of
    // the numbers.
    EXPECT_EQ(invoke(app, "get_display_bounds")->dump(), R"({"available":false,"left":0.0,"top":0.0,"width":0.0,"height":0.0})");
    EXPECT_EQ(invoke(app, "get_cursor_position")->dump(), R"({"available":false,"x":0.0,"y":0.0})");
    EXPECT_EQ(invoke(app, "get_platform_windows")->dump(), "[]");
}

TEST(DesktopQueries, read_the_backend_in_logical_points)
{
    FakeApp app;
    auto desktop = std::make_shared<FakeDesktop>();
    desktop->cursor = PhysicalPoint { 400, 300 };
    // The scale is 2, so physical numbers are halved. The answer comes from the second rectangle,
    // the one starting at 60: top 60 / 2 = 30, height 1540 / 2 = 770.
    desktop->screens = { { { 0, 0, 2560, 1600 }, { 0, 60, 2560, 1540 }, 2, true } };
    app.services().set<DesktopBackend>(desktop);

    EXPECT_EQ(invoke(app, "get_display_bounds")->dump(), R"({"available":true,"left":0.0,"top":30.0,"width":1280.0,"height":770.0})");
    EXPECT_EQ(invoke(app, "get_cursor_position")->dump(), R"({"available":true,"x":200.0,"y":150.0})");
    // The window list was left empty, which answers an empty array and not an error.
    EXPECT_EQ(invoke(app, "get_platform_windows")->dump(), "[]");
}

TEST(DesktopQueries, platform_windows_use_the_configured_minimum_size)
{
    FakeApp app;
    auto config = config::AppConfig::defaults();
    // Window 11 is 400 wide and window 12 is 600, so a minimum of 500 separates them.
    config.platform.min_width = 500;
    ASSERT_TRUE(config::write_config(*config::config_path(app), config));

    auto desktop = std::make_shared<FakeDesktop>();
    WindowRecord narrow { 11, 0, 4242, std::nullopt, WindowBounds { 0, 0, 400, 300 } };
    WindowRecord wide { 12, 0, 4242, std::nullopt, WindowBounds { 10, 20, 600, 300 } };
    desktop->windows = WindowList { 4242, { narrow, wide }, 1 };
    app.services().set<DesktopBackend>(desktop);
    EXPECT_EQ(invoke(app, "get_platform_windows")->dump(), R"([{"id":12,"x":10.0,"y":20.0,"width":600.0,"height":300.0}])");

    // A changed configuration counts at the next read, saved or edited in place.
    config.platform.min_width = 700;
    // The minimum is now above both widths, so the next query finds nothing. The backend is
    // unchanged; the difference comes from the file.
    ASSERT_TRUE(config::write_config(*config::config_path(app), config));
    EXPECT_EQ(invoke(app, "get_platform_windows")->dump(), "[]");
    {
        // The same file and size, another value.
        std::ifstream in(*config::config_path(app));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto at = text.find("min_width: 700");
        // Without the text there would be no valid position to replace at, so the test stops here.
        ASSERT_NE(at, std::string::npos);
        // Both texts are 14 characters long, which keeps the file size the same. Size alone could
        // not reveal this edit.
        text.replace(at, 14, "min_width: 450");
        // Opening for both reading and writing overwrites the file in place. A plain output stream
        // would empty it first.
        std::ofstream(*config::config_path(app), std::ios::in | std::ios::out) << text;
    }
    EXPECT_EQ(invoke(app, "get_platform_windows")->dump(), R"([{"id":12,"x":10.0,"y":20.0,"width":600.0,"height":300.0}])");

    // A file unchanged since an earlier read (same file, size and time) is
    // not parsed again; a new time makes it count.
    auto const path = *config::config_path(app);
    // A fixed time in the past, which can be set again exactly after the next edit.
    auto const old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    std::filesystem::last_write_time(path, old_time);
    // This read makes the program remember the file under the old time, with a minimum of 450. The
    // steps below rely on it.
    EXPECT_EQ(invoke(app, "get_platform_windows")->dump(), R"([{"id":12,"x":10.0,"y":20.0,"width":600.0,"height":300.0}])");
    {
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        text.replace(text.find("min_width: 450"), 14, "min_width: 300");
        std::ofstream(path, std::ios::in | std::ios::out) << text;
    }
    // Puts the remembered time back, so file, size and time all match the earlier read and the new
    // minimum of 300 goes unseen.
    std::filesystem::last_write_time(path, old_time);
    EXPECT_EQ(invoke(app, "get_platform_windows")->dump(), R"([{"id":12,"x":10.0,"y":20.0,"width":600.0,"height":300.0}])");
    // One second is enough to make the file count as changed. With a minimum of 300 window 11 now
    // qualifies, and as the first in the list it is the one answered.
    std::filesystem::last_write_time(path, old_time + std::chrono::seconds(1));
    EXPECT_EQ(invoke(app, "get_platform_windows")->dump(), R"([{"id":11,"x":0.0,"y":0.0,"width":400.0,"height":300.0}])");

    // Our own process in front: nothing.
    desktop->windows->front_pid = ::getpid();
    EXPECT_EQ(invoke(app, "get_platform_windows")->dump(), "[]");
}

TEST(DesktopQueries, an_unreadable_configuration_falls_back_to_160_by_120)
{
    FakeApp app;
    auto path = *config::config_path(app);
    // Nothing has written a configuration for this app yet, so the folder may not exist, and
    // opening the stream would then fail silently.
    std::filesystem::create_directories(path.parent_path());
    // The bracket is never closed, so the YAML cannot be parsed.
    std::ofstream(path) << "avatar: [unclosed\n";

    auto desktop = std::make_shared<FakeDesktop>();
    // One point too narrow though more than high enough, so both limits must be met. The other
    // window is exactly 160 by 120, which shows that the limits themselves are allowed.
    WindowRecord small { 11, 0, 4242, std::nullopt, WindowBounds { 0, 0, 159, 500 } };
    WindowRecord enough { 12, 0, 4242, std::nullopt, WindowBounds { 0, 0, 160, 120 } };
    desktop->windows = WindowList { 4242, { small, enough }, 1 };
    app.services().set<DesktopBackend>(desktop);
    EXPECT_EQ(invoke(app, "get_platform_windows")->dump(), R"([{"id":12,"x":0.0,"y":0.0,"width":160.0,"height":120.0}])");
}

TEST(ControlPermission, nothing_needs_granting)
{
    // No desktop backend is registered, so the answer cannot depend on there being a display.
    FakeApp app;
    EXPECT_EQ(invoke(app, "get_control_permission_status")->dump(), R"({"ready":true,"inputMonitoring":true,"accessibility":true})");
}

}
