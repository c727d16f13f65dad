/*
 * Runs the real program once per table row, with no display, and compares its exit code and output
 * with the row. The rows share one temporary home directory and run in order, so a command finds
 * whatever an earlier one left there.
 */
#include "support/headless.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace mirevan;

namespace {

// Without a display the desktop queries give their "unavailable" answers,
// and the window commands fail with their texts, from the real program.
TEST(DesktopHeadless, answers_the_fallbacks_without_a_display)
{
    struct Case {
        std::string command;
        std::string args;
        int exit_code;
        std::string out;
        std::string err;
    };
    // "Raw" fails on its id although no pet window exists either, so the id is checked before the
    // window. Ids match by exact letter case.
    std::vector<Case> cases {
        { "get_display_bounds", "{}", 0, R"({"available":false,"left":0.0,"top":0.0,"width":0.0,"height":0.0})", "" },
        { "get_cursor_position", "{}", 0, R"({"available":false,"x":0.0,"y":0.0})", "" },
        { "get_platform_windows", "{}", 0, "[]", "" },
        { "get_control_permission_status", "{}", 0, R"({"ready":true,"inputMonitoring":true,"accessibility":true})", "" },
        { "release_pet_keyboard_focus", "{}", 0, "null", "" },
        { "focus_pet_window", "{}", 1, "", "main window unavailable" },
        { "move_pet_window", R"({"x":1,"y":2,"width":3,"height":4})", 1, "", "main window unavailable" },
        { "select_play_game", R"({"gameId":"Raw"})", 1, "", "Unknown play game" },
    };
    test::TempDir home;
    for (auto const& c : cases) {
        auto run = test::run_headless(home.path(), c.command, c.args);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.command << ": " << run.err;
        // Output is compared whole, newline included. An error need only contain its text, so
        // other lines on stderr do no harm.
        if (c.exit_code == 0)
            EXPECT_EQ(run.out, c.out + "\n") << c.command;
        else
            EXPECT_NE(run.err.find(c.err), std::string::npos) << c.command << ": " << run.err;
    }
}

}
