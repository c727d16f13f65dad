// The program's command line: the help, and the headless runner's answers
// to arguments that are not a JSON object.

#include "core/app_info.hpp"
#include "core/files.hpp"
#include "support/fixtures.hpp"
#include "support/headless.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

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
        EXPECT_THAT(run.out, HasSubstr("--invoke NAME [JSON | @FILE | -]")) << flag;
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

TEST(CommandLine, invoke_takes_long_arguments_from_a_file_or_standard_input_and_prints_streamed_text)
{
    // Over the 128 KiB that one command-line argument may hold.
    std::string const message(200000, 'q');
    test::TempDir home;
    auto const bin = home.path() / "bin";
    std::filesystem::create_directories(bin);
    auto const codex = bin / "codex";
    std::filesystem::copy_file(test::fixtures_dir() / "ai_chat" / "fake_agent.sh", codex);
    std::filesystem::permissions(codex, std::filesystem::perms::owner_all);
    auto const record = home.path() / "record";
    std::filesystem::create_directories(record);
    ::setenv("MIREVAN_FAKE_CLI_RECORD", record.c_str(), 1);

    Json select = { { "patch", { { "provider", "codex" }, { "codex", { { "externalBinary", codex.string() } } } } } };
    auto const select_file = home.path() / "select.json";
    ASSERT_TRUE(write_file_atomically(select_file, dump_json(select)).ok());
    auto selected = test::run_program(home.path(), { "--invoke", "set_ai_chat_config", "@" + select_file.string() });
    ASSERT_EQ(selected.exit_code, 0) << selected.err;

    auto const ask_file = home.path() / "ask.json";
    ASSERT_TRUE(write_file_atomically(ask_file, dump_json(Json { { "message", message }, { "requestId", "r-1" } })).ok());
    for (bool from_stdin : { false, true }) {
        SCOPED_TRACE(from_stdin ? "standard input" : "file");
        std::filesystem::remove(record / "stdin");
        auto run = from_stdin ? test::run_program(home.path(), { "--invoke", "ask_ai_chat_stream", "-" }, ask_file)
                              : test::run_program(home.path(), { "--invoke", "ask_ai_chat_stream", "@" + ask_file.string() });
        ASSERT_EQ(run.exit_code, 0) << run.err.substr(0, 2000);
        EXPECT_EQ(run.result()["answer"], "Answer from codex");
        auto prompt = read_file(record / "stdin");
        ASSERT_TRUE(prompt.ok());
        EXPECT_TRUE(prompt->ends_with("User: " + message));
        // The streamed piece is printed with its text.
        bool printed = false;
        for (auto const& [name, payload] : run.events())
            printed = printed || (name == "ai-chat-token" && payload.find("\"delta\":\"Answer from codex\"") != std::string::npos);
        EXPECT_TRUE(printed) << run.err;
    }
    ::unsetenv("MIREVAN_FAKE_CLI_RECORD");

    auto missing = test::run_program(home.path(), { "--invoke", "get_config", "@" + (home.path() / "nothing.json").string() });
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_THAT(missing.err, StartsWith("invalid JSON arguments: cannot read arguments from "));
}

TEST(CommandLine, commands_refuse_an_oversized_configuration_and_keep_it)
{
    test::TempDir home;
    auto folder = home.path() / std::string(bundle_identifier);
    std::filesystem::create_directories(folder);
    std::string oversized = "version: 11\n# " + std::string(8 * 1024 * 1024, 'x') + "\n";
    {
        std::ofstream(folder / "config.yaml") << oversized;
    }
    for (auto const& [command, args] : { std::pair { "get_config", "{}" }, std::pair { "set_language", R"({"language":"zh-CN"})" } }) {
        auto run = test::run_headless(home.path(), command, args);
        EXPECT_EQ(run.exit_code, 1) << command;
        EXPECT_THAT(run.err, HasSubstr("config.yaml is too large")) << command;
    }
    std::ifstream kept(folder / "config.yaml", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), oversized);
}
