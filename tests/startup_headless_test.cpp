// The program's command line: the help, and the headless runner's answers
// to arguments that are not a JSON object.

#include "core/app_info.hpp"
#include "core/files.hpp"
#include "support/fixtures.hpp"
#include "support/headless.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

// Writes into a FIFO as its reader takes it: the given text, or (without
// one) an endless JSON object. Counts what the reader took, and ends when
// the reader closes the FIFO or after `patience` without a reader.
class FifoWriter {
public:
    FifoWriter(std::filesystem::path path, std::optional<std::string> text)
        : m_path(std::move(path))
    {
        ::signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(::mkfifo(m_path.c_str(), 0600), 0);
        m_thread = std::thread([this, text = std::move(text)] { write(text); });
    }
    ~FifoWriter() { finish(); }

    // Waits for the writer to end; what the reader took.
    std::size_t finish()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_written;
    }

private:
    void write(std::optional<std::string> const& text)
    {
        // Opened without blocking, so that a reader that never comes cannot
        // hold the test: no reader yet is ENXIO.
        int fd = -1;
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (fd < 0)
            return;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        std::string const endless = "{\"language\":\"" + std::string(65536, 'a');
        std::string const more(65536, 'a');
        std::string_view chunk = text ? std::string_view(*text) : std::string_view(endless);
        while (true) {
            auto count = ::write(fd, chunk.data(), chunk.size());
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            m_written += static_cast<std::size_t>(count);
            chunk.remove_prefix(static_cast<std::size_t>(count));
            if (chunk.empty()) {
                if (text)
                    break;
                // Without end, until the reader has seen enough.
                if (m_written > (std::size_t(64) << 20))
                    break;
                chunk = more;
            }
        }
        ::close(fd);
    }

    std::filesystem::path m_path;
    std::atomic<std::size_t> m_written { 0 };
    std::thread m_thread;
};

}

TEST(CommandLine, invoke_reads_arguments_from_a_fifo_as_from_a_file)
{
    // As a shell's process substitution (@<(...)) or a named FIFO gives them.
    test::TempDir home;
    auto const fifo = home.path() / "args.fifo";
    {
        FifoWriter writer(fifo, std::string(R"({"language":"zh-CN"})"));
        auto run = test::run_program(home.path(), { "--invoke", "set_language", "@" + fifo.string() });
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.result()["preferences"]["language"], "zh-CN") << run.out;
    }
}

TEST(CommandLine, invoke_refuses_arguments_past_the_commands_limit_after_reading_no_more_than_it)
{
    // An endless writer: the program reads up to the command's own limit
    // (64 KiB for set_language), refuses as the command does and stops
    // reading, from a FIFO named with @ and from standard input alike.
    for (bool from_stdin : { false, true }) {
        SCOPED_TRACE(from_stdin ? "standard input" : "@FIFO");
        test::TempDir home;
        auto const fifo = home.path() / "args.fifo";
        FifoWriter writer(fifo, std::nullopt);
        auto run = from_stdin ? test::run_program(home.path(), { "--invoke", "set_language", "-" }, fifo)
                              : test::run_program(home.path(), { "--invoke", "set_language", "@" + fifo.string() });
        // The writer ends once the reader has closed its end: what it wrote
        // is what the program read, and what the pipe held.
        auto const written = writer.finish();
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, "invalid args `language` for command `set_language`: the arguments are larger than 65536 bytes\n");
        EXPECT_EQ(run.out, "");
        EXPECT_GT(written, 65536u);
        EXPECT_LE(written, 65536u + 2 * 1024 * 1024) << "the program read on past the command's limit";
    }
    // A regular file one byte past the limit, and a sparse one of a
    // terabyte, which costs no more.
    test::TempDir home;
    for (std::uint64_t size : { 65537ull, 1ull << 40 }) {
        auto const file = home.path() / ("args-" + std::to_string(size));
        {
            std::ofstream(file) << R"({"language":")";
        }
        std::filesystem::resize_file(file, size);
        auto run = test::run_program(home.path(), { "--invoke", "set_language", "@" + file.string() });
        EXPECT_EQ(run.exit_code, 1) << size;
        EXPECT_EQ(run.err, "invalid args `language` for command `set_language`: the arguments are larger than 65536 bytes\n") << size;
    }
}

TEST(CommandLine, invoke_prints_a_failed_runtime_status_whole)
{
    // A gateway that exits while starting: its status event carries the
    // reason, which the reader of the run needs in full.
    test::TempDir home;
    auto const program = home.path() / "bin" / "openclaw";
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(test::fixtures_dir() / "ai_chat" / "fake_openclaw.py", program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    ASSERT_TRUE(write_file_atomically(home.path() / "openclaw.json", "{ gateway: { port: " + std::to_string(ntohs(address.sin_port)) + " } }\n").ok());
    ::setenv("OPENCLAW_CONFIG", (home.path() / "openclaw.json").c_str(), 1);
    ::setenv("MIREVAN_FAKE_OPENCLAW_RECORD", (home.path() / "record.jsonl").c_str(), 1);
    ::setenv("MIREVAN_FAKE_OPENCLAW_EXIT", "Error: gateway port is held by another process", 1);

    Json select = { { "patch", { { "provider", "openclaw" }, { "openclaw", { { "externalBinary", program.string() } } } } } };
    auto selected = test::run_headless(home.path(), "set_ai_chat_config", dump_json(select));
    ASSERT_EQ(selected.exit_code, 0) << selected.err;
    auto run = test::run_headless(home.path(), "ask_ai_chat_stream", R"({"message":"hi","requestId":"r-1"})");
    ::unsetenv("MIREVAN_FAKE_OPENCLAW_EXIT");
    ::unsetenv("MIREVAN_FAKE_OPENCLAW_RECORD");
    ::unsetenv("OPENCLAW_CONFIG");

    EXPECT_EQ(run.exit_code, 1);
    std::optional<Json> failed;
    for (auto const& [name, payload] : run.events()) {
        if (name != "pal-ai-runtime-status")
            continue;
        auto parsed = Json::parse(payload, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << "not printed whole: " << payload;
        if (parsed["status"] == "failed")
            failed = parsed;
    }
    ASSERT_TRUE(failed) << run.err.substr(0, 4000);
    EXPECT_EQ((*failed)["provider"], "openclaw");
    auto const& message = (*failed)["statusMessage"].get_ref<std::string const&>();
    EXPECT_THAT(message, StartsWith("AI Agent setup problem.\nProvider: OpenClaw\nProblem: Runtime process exited while starting.\n"));
    EXPECT_THAT(message, HasSubstr("Error: gateway port is held by another process"));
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
