// The program's command line: the help, and the headless runner's answers
// to arguments that are not a JSON object.

#include "core/app_info.hpp"
#include "support/headless.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace mirevan;
using testing::HasSubstr;
using testing::StartsWith;

TEST(CommandLine, help_prints_the_usage_and_the_data_folder_and_starts_nothing)
{
    for (std::string flag : { "--help", "-h" }) {
        test::TempDir home;
        auto run = test::run_program(home.path(), { flag });
        EXPECT_EQ(run.exit_code, 0) << flag << ": " << run.err;
        EXPECT_THAT(run.out, StartsWith("Usage: mirevan")) << flag;
        EXPECT_THAT(run.out, HasSubstr("--invoke NAME [JSON]")) << flag;
        EXPECT_THAT(run.out, HasSubstr("Data folder: " + (home.path() / std::string(bundle_identifier)).string() + "\n")) << flag;
        EXPECT_EQ(run.err, "") << flag;
    }
}

TEST(CommandLine, invoke_refuses_arguments_that_are_not_a_json_object)
{
    struct Case {
        char const* command;
        char const* args;
        char const* error;
    };
    Case const cases[] = {
        // A command without arguments reads none, and still says so.
        { "get_config", "{bad", "invalid JSON arguments: parse error at line 1, column 2" },
        { "set_liveliness", "{\"liveliness\":", "invalid JSON arguments: parse error" },
        { "set_liveliness", "[0.3]", "invalid JSON arguments: expected an object" },
        { "set_liveliness", "", "invalid JSON arguments: parse error" },
    };
    for (auto const& c : cases) {
        test::TempDir home;
        auto run = test::run_headless(home.path(), c.command, c.args);
        EXPECT_EQ(run.exit_code, 1) << c.command << " " << c.args;
        EXPECT_THAT(run.err, StartsWith(c.error)) << c.command << " " << c.args;
        EXPECT_EQ(run.out, "") << c.command << " " << c.args;
        // Nothing ran: not even the configuration file was created.
        EXPECT_FALSE(std::filesystem::exists(home.path() / std::string(bundle_identifier) / "config.yaml")) << c.command;
    }
}
