/*
 * Drives questions to command-line AI tools from end to end, with small shell scripts in place of
 * the real tools. A typical test builds a RunFixture, puts a script into its bin folder, selects
 * it through set_ai_chat_config and then asks through a chat command. The scripts inherit the
 * environment of the test, so mode and record folder have to be set before the question.
 * Afterwards the test compares the reply, the token events and the files the script recorded. Two
 * tests go through a Router with a thread pool, where replies arrive in callbacks guarded by a
 * mutex and a condition variable.
 */
#include "ai_chat/cli.hpp"
#include "ai_chat/commands.hpp"
#include "ipc/router.hpp"
#include "ai_chat/executables.hpp"
#include "ai_chat/question.hpp"
#include "ai_chat/registry.hpp"
#include "ai_chat/text.hpp"
#include "core/files.hpp"
#include "fixtures/ai_chat/fake_app.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace mirevan;
using namespace mirevan::ai_chat;
using mirevan::ai_chat_test::call_command;
using mirevan::ai_chat_test::FakeApp;
using mirevan::ai_chat_test::fixtures_dir;
using mirevan::ai_chat_test::ScopedEnv;
using mirevan::test::TempDir;

namespace fs = std::filesystem;

namespace {

// The eight bytes of the PNG signature and then plain text: no decodable picture, but enough to
// compare the copy the tool saw byte for byte.
std::string const png_bytes = std::string("\x89PNG\r\n\x1A\n", 8) + "tiny image";

// A final newline adds no empty last element, while empty lines in between are kept: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        // On a last line without newline, end is npos and the count becomes far too large; substr
        // cuts it to what is left of the text.
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Gone, or only a zombie waiting for its new parent to reap it.
bool process_ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    // No stat file under /proc means that the process is gone and already reaped.
    if (!stat)
        return true;
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself hold spaces or a closing parenthesis,
    // so only the last one marks its end. In "12 (a) b) Z 1" the state letter is two characters
    // after it.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A data folder, a fake tool installed under a tool's name, a record
// folder for what the tool saw, and short run limits.
struct RunFixture {
    // Members are built in this order and destroyed in reverse: the paths below derive from dir,
    // and the app and the environment settings go before the folder they point into.
    TempDir dir;
    fs::path data = dir.path() / "data";
    fs::path record = dir.path() / "record";
    fs::path bin = dir.path() / "bin";
    fs::path screenshots = data / "ai-chat" / "screenshots";
    FakeApp app { data };
    ScopedEnv record_env { "MIREVAN_FAKE_CLI_RECORD", record.string() };
    // Names a file that the fixture does not create, and so replaces whatever value the machine
    // running the tests has set.
    ScopedEnv openclaw { "OPENCLAW_CONFIG", (dir.path() / "openclaw.json").string() };
    // Empty until set_mode is called, so a plain fixture leaves the fake tool to its normal
    // answer.
    std::optional<ScopedEnv> mode;

    RunFixture()
    {
        fs::create_directories(record);
        fs::create_directories(bin);
        fs::create_directories(screenshots);
        // The first value is the time limit of a run, reported as "Timeout: 1s" when it is one
        // second. Twenty seconds keep ordinary runs clear of it; a test that wants a timeout sets
        // this service again before it asks.
        app.services().set<ai_chat::CliRunLimits const>(std::make_shared<CliRunLimits>(CliRunLimits { std::chrono::seconds(20), std::chrono::milliseconds(300),
            std::chrono::milliseconds(500) }));
    }

    // The same script serves as each tool, told apart by the file name it is given. The chmod
    // makes it executable whatever mode the fixture file has in the source tree.
    fs::path install(std::string const& tool)
    {
        auto target = bin / tool;
        fs::copy_file(fixtures_dir() / "fake_agent.sh", target, fs::copy_options::overwrite_existing);
        ::chmod(target.c_str(), 0755);
        return target;
    }

    // Goes through the configuration command rather than setting state directly, so the patch is
    // handled as the application handles it. ASSERT_TRUE returns without a value, which is why
    // this helper has to be void.
    void select(AiProvider provider, fs::path const& binary_path)
    {
        Json patch = Json::object();
        patch["provider"] = provider_id(provider);
        // The provider's own settings sit under its id, next to the choice itself:
        // {"provider":"claude_code","claude_code":{"externalBinary":".../bin/claude"}}.
        patch[std::string(provider_id(provider))] = { { "externalBinary", binary_path.string() } };
        auto result = call_command(app, "set_ai_chat_config", dump_json(Json { { "patch", patch } }));
        ASSERT_TRUE(result.ok()) << result.error();
        // Only the question's own events are looked at.
        app.clear_events();
    }

    // Has to come before the question, because the tool receives its environment when it is
    // started.
    void set_mode(char const* value) { mode.emplace("MIREVAN_FAKE_CLI_MODE", value); }

    // Keeps a file that was never written apart from an empty one: a check for "" then proves that
    // the tool did record its input and that it was empty.
    std::string recorded(char const* name) const
    {
        auto text = read_file(record / name);
        return text ? *text : std::string("<missing>");
    }

    // The request id is fixed to "req-1", the one that token() puts into the expected events. A
    // missing image is sent as an explicit null, not left out.
    ipc::CommandResult ask_stream(std::string const& message, std::optional<std::string> image_path = std::nullopt)
    {
        Json args = { { "message", message }, { "imageDataUrl", nullptr }, { "imagePath", image_path ? Json(*image_path) : Json(nullptr) },
            { "requestId", "req-1" } };
        return call_command(app, "ask_ai_chat_stream", dump_json(args));
    }

    // An event of another name fails the test but does not stop it; its payload is still
    // collected, so the comparison that follows shows it as well.
    std::vector<Json> token_events() const
    {
        std::vector<Json> events;
        for (auto const& [target, name, payload] : app.events()) {
            EXPECT_EQ(name, "ai-chat-token");
            events.push_back(payload);
        }
        return events;
    }
};

// Builds one expected event. A successful run is begin with an empty delta, then the answer with
// both flags false, then done with an empty delta.
Json token(char const* provider, bool begin, std::string const& delta, bool done)
{
    return Json { { "requestId", "req-1" }, { "provider", provider }, { "begin", begin }, { "delta", delta }, { "done", done } };
}

}

TEST(AiChatCliRun, each_command_line_provider_answers_through_the_streaming_command)
{
    struct Case {
        AiProvider provider;
        char const* tool;
        // When true, the configured path is the folder that holds the tool and not the tool
        // itself; the run must then find codex inside it.
        bool folder_as_path;
        char const* answer;
        char const* work_folder;
    };
    Case const cases[] = {
        { AiProvider::Opencode, "opencode", false, "Answer from opencode", "opencode" },
        { AiProvider::ClaudeCode, "claude", false, "Answer from claude", "claude" },
        { AiProvider::Codex, "codex", false, "Answer from codex", "codex" },
        { AiProvider::CodexDesktop, "codex", true, "Answer from codex", "codex" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.tool);
        RunFixture f;
        auto tool = f.install(c.tool);
        f.select(c.provider, c.folder_as_path ? f.bin : tool);
        auto shot = f.screenshots / "window-context-1.png";
        ASSERT_TRUE(write_file_atomically(shot, png_bytes).ok());

        // The blanks around the question are there to be trimmed: prompt_end below expects "User:
        // what is this?" directly at the end.
        auto reply = f.ask_stream("  what is this?  ", shot.string());
        ASSERT_TRUE(reply.ok()) << reply.error();
        auto const id = std::string(provider_id(c.provider));
        EXPECT_EQ(dump_json(*reply), dump_json(Json { { "provider", id }, { "answer", c.answer } }));
        // The answer of a command-line tool comes as one delta holding the whole text, between the
        // begin and the done event.
        EXPECT_EQ(f.token_events(), (std::vector<Json> { token(id.c_str(), true, "", false), token(id.c_str(), false, c.answer, false),
                                        token(id.c_str(), false, "", true) }));

        auto const work = f.data / "ai-chat" / "cli" / c.work_folder;
        EXPECT_EQ(f.recorded("cwd"), work.string() + "\n");
        // The tool recorded the image while it ran, so equal bytes show that the copy existed
        // then, although the folder is empty by now.
        EXPECT_EQ(f.recorded("image"), png_bytes);
        // The image copy is gone once the run is over.
        for (auto const& entry : fs::directory_iterator(work))
            ADD_FAILURE() << "left behind: " << entry.path();

        auto argv = lines_of(f.recorded("argv"));
        auto const prompt_end = std::string("\n\nUser: what is this?");
        if (c.provider == AiProvider::Opencode) {
            // The prompt is the last argument and contains newlines, so it takes up several
            // entries and the count is only a lower bound: eight fixed entries, up to and
            // including "--", and at least one line of prompt.
            ASSERT_GE(argv.size(), 9u);
            EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 5), (std::vector<std::string> { "run", "--format", "json", "--dir", work.string() }));
            EXPECT_EQ(argv[5], "--file");
            // The rest of the copy's file name is generated for the run, so only the prefix can be
            // compared.
            EXPECT_TRUE(argv[6].starts_with((work / "mirevan-image-").string()));
            EXPECT_EQ(argv[7], "--");
            EXPECT_TRUE(f.recorded("argv").ends_with(prompt_end + "\n"));
            // A prompt of this size travels as an argument, and standard input stays empty. The
            // test with 300000 bytes covers the other way.
            EXPECT_EQ(f.recorded("stdin"), "");
        } else if (c.provider == AiProvider::ClaudeCode) {
            // No argument carries the prompt or the image here: both reach Claude Code through
            // standard input, so the whole command line can be compared exactly.
            EXPECT_EQ(argv, (std::vector<std::string> { "-p", "--output-format", "json", "--permission-mode", "dontAsk", "--no-session-persistence" }));
            auto stdin_text = f.recorded("stdin");
            // The path is relative because the tool runs inside the work folder, as the recorded
            // cwd shows.
            EXPECT_NE(stdin_text.find(prompt_end + "\n\nAttached image copied into the current CLI work directory: ./mirevan-image-"), std::string::npos);
            EXPECT_NE(stdin_text.find("Inline fallback image data URL (use only if the file path cannot be read): data:image/png;base64,"), std::string::npos);
        } else {
            // An exact count is possible because the prompt is not among the arguments; the last
            // one, "-", makes Codex read it from standard input.
            ASSERT_EQ(argv.size(), 14u);
            EXPECT_EQ(argv[3], "-c");
            EXPECT_EQ(argv[4], "approval_policy=\"never\"");
            EXPECT_EQ(argv[10], "--image");
            EXPECT_EQ(argv[12], "--");
            EXPECT_EQ(argv[13], "-");
            // The image goes by --image, so unlike with Claude Code no text about an attachment
            // follows the question.
            EXPECT_TRUE(f.recorded("stdin").ends_with(prompt_end));
        }
    }
}

// Checks the text for a tool that exits with an error and for one killed by a signal. The parts
// are searched for one by one, since paths and help text stand between them.
TEST(AiChatCliRun, failures_end_with_their_setup_blocks_and_no_done_event)
{
    struct Case {
        char const* mode;
        std::vector<std::string> expected;
    };
    // Each second part spans several lines to fix their order. In the signal case the help text
    // follows the status directly, which shows that empty streams get no stderr or stdout line.
    std::vector<Case> const cases {
        { "fail", { "Problem: CLI process failed.", "\nExit status: 2\nstderr: model not configured\nstdout: partial output\nFor Claude Code," } },
        { "signal", { "Problem: CLI process failed.", "\nExit status: terminated by signal\nFor Claude Code," } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.mode);
        RunFixture f;
        f.select(AiProvider::ClaudeCode, f.install("claude"));
        f.set_mode(c.mode);
        auto reply = f.ask_stream("hi");
        ASSERT_FALSE(reply.ok());
        EXPECT_TRUE(reply.error().starts_with("AI Agent setup problem.\nProvider: Claude Code\n"));
        for (auto const& part : c.expected)
            EXPECT_NE(reply.error().find(part), std::string::npos) << reply.error();
        EXPECT_NE(reply.error().find("\nCommand: " + (f.bin / "claude").string() + " -p --output-format json"), std::string::npos);
        // The begin event had gone out before the tool failed. No done event follows it; the error
        // of the command itself ends the question.
        EXPECT_EQ(f.token_events(), (std::vector<Json> { token("claude_code", true, "", false) }));
    }
}

TEST(AiChatCliRun, time_limit_ends_the_whole_process_group)
{
    RunFixture f;
    // Replaces the limits set by the fixture, so that the tool that hangs is stopped after one
    // second instead of twenty.
    f.app.services().set<ai_chat::CliRunLimits const>(std::make_shared<CliRunLimits>(CliRunLimits { std::chrono::seconds(1), std::chrono::milliseconds(300),
        std::chrono::milliseconds(500) }));
    f.select(AiProvider::Codex, f.install("codex"));
    f.set_mode("hang");
    auto started = std::chrono::steady_clock::now();
    auto reply = f.ask_stream("hi");
    auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(reply.ok());
    EXPECT_NE(reply.error().find("Problem: CLI process timed out."), std::string::npos);
    EXPECT_NE(reply.error().find("\nTimeout: 1s\nstderr (last output): Reconnecting... 1/5 Connection failed\n"
                                 "stdout (last output): {\"type\":\"thread.started\"}\nFor Codex CLI,"),
        std::string::npos)
        << reply.error();
    // Leaves ample room for the one-second limit and the shutdown after it, yet stays under the
    // fixture's twenty seconds, so a run that ignored the shorter limit would fail here.
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    auto tool_pid = std::stoi(f.recorded("pid"));
    auto helper_pid = std::stoi(f.recorded("helper"));
    // Checked without polling: the tool itself has to be ended by the time the command returns,
    // while the helper below gets up to two seconds.
    EXPECT_TRUE(process_ended(tool_pid));
    // The helper got SIGKILL with its group; its end is not waited for.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!process_ended(helper_pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(process_ended(helper_pid));
}

TEST(AiChatCliRun, a_prompt_larger_than_one_argument_goes_through_standard_input)
{
    // Codex writes megabytes before it reads: neither side may block.
    // OpenCode takes a prompt over 128 KiB on standard input, without the
    // message argument that Linux would refuse.
    for (auto [provider, tool] : { std::pair { AiProvider::Codex, "codex" }, std::pair { AiProvider::Opencode, "opencode" } }) {
        SCOPED_TRACE(tool);
        RunFixture f;
        f.select(provider, f.install(tool));
        f.set_mode("chatty");
        // 300000 bytes are more than the 128 KiB (131072 bytes) that Linux takes in one argument,
        // and also more than a pipe holds by default, so the write needs a tool that reads.
        std::string const message(300000, 'q');
        auto reply = f.ask_stream(message);
        // The error text is shortened so that a failure does not print the whole prompt into the
        // test log.
        ASSERT_TRUE(reply.ok()) << reply.error().substr(0, 500);
        EXPECT_EQ((*reply)["answer"], std::string("Answer from ") + tool);
        EXPECT_TRUE(f.recorded("stdin").ends_with("\n\nUser: " + message));
        // The size of the whole recorded command line in bytes: far below the message, so no part
        // of the long prompt can have been passed as an argument as well.
        EXPECT_LT(f.recorded("argv").size(), 1000u);
    }
}

// Shows that a question waiting for its tool occupies no pool thread. With ten questions and four
// threads, the extra command could not be answered if each question held one.
TEST(AiChatCliRun, waiting_questions_leave_the_pool_to_other_commands)
{
    RunFixture f;
    f.select(AiProvider::Codex, f.install("codex"));
    f.set_mode("wait");
    ipc::CommandTable table;
    register_ai_chat_commands(table);
    table.add({ "other_async_command", ipc::CommandMode::Async, {}, [](ipc::CommandCall&) -> ipc::CommandResult { return Json("here"); } });
    ipc::AsyncRuntime runtime(4);
    ipc::Router router(table, f.app, runtime);

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ipc::CommandResult> answers;
    std::optional<ipc::CommandResult> other;
    // The callback refers to the locals of the test but copies question, because that parameter is
    // gone once dispatch returns and the answer may come later from another thread.
    auto dispatch = [&](std::string name, std::string args, bool question) {
        ipc::CommandRequest request;
        request.name = std::move(name);
        request.args_json = std::move(args);
        router.dispatch(std::move(request), ipc::Responder([&, question](ipc::CommandResult result) {
            std::lock_guard lock(mutex);
            if (question)
                answers.push_back(std::move(result));
            else
                other.emplace(std::move(result));
            changed.notify_all();
        }));
    };
    // Ten questions to a tool that waits: more than the pool's four threads.
    for (int i = 0; i < 10; ++i)
        dispatch("ask_ai_chat", R"({"message":"slow question"})", true);
    // Counts the files named "started.*" in the record folder, of which each tool process leaves
    // one. Ten of them prove that the questions are running at the same time and not queued.
    auto started = [&] {
        int count = 0;
        for (auto const& entry : fs::directory_iterator(f.record))
            count += entry.path().filename().string().starts_with("started.");
        return count;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (started() < 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(started(), 10);

    // Every tool still waits, yet another async command answers.
    dispatch("other_async_command", "{}", false);
    {
        // The lock ends with this block. The callbacks need the mutex to store their answers, so
        // it must be free again before the tools are released.
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return other.has_value(); });
        ASSERT_TRUE(other.has_value());
        EXPECT_EQ(other->value(), "here");
        // Read under the same lock as the other answer: at this moment no question was finished,
        // so the extra command did not simply wait for one to end.
        EXPECT_TRUE(answers.empty());
    }

    // The waiting tools go on once this file exists; until then no question can be answered.
    ASSERT_TRUE(write_file_atomically(f.record / "release", "").ok());
    std::unique_lock lock(mutex);
    // The condition is tested before the first wait, so answers that came in before this line are
    // not missed.
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return answers.size() == 10; });
    ASSERT_EQ(answers.size(), 10u);
    for (auto const& answer : answers) {
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ((*answer)["answer"], "Answer from codex");
    }
}

// The script prints a well-formed answer but never reads its input. That answer must not be passed
// on, because it cannot belong to the question.
TEST(AiChatCliRun, a_tool_that_ends_without_reading_its_prompt_fails)
{
    RunFixture f;
    auto tool = f.bin / "claude";
    ASSERT_TRUE(write_file_atomically(tool, "#!/bin/sh\necho '{\"result\":\"answered without the question\"}'\n").ok());
    ::chmod(tool.c_str(), 0755);
    f.select(AiProvider::ClaudeCode, tool);
    // The length matters: a short prompt would fit into the pipe and the write would succeed
    // unnoticed. 300000 bytes do not fit, so writing goes on until the reading end is closed and
    // fails with "Broken pipe".
    auto reply = f.ask_stream(std::string(300000, 'q'));
    ASSERT_FALSE(reply.ok());
    EXPECT_NE(reply.error().find("Problem: Runtime process could not be started.\n"), std::string::npos);
    EXPECT_NE(reply.error().find("\nSystem error: failed to write CLI prompt to stdin: Broken pipe\n"), std::string::npos);
}

TEST(AiChatCliRun, a_failed_tool_keeps_the_reason_it_printed_last)
{
    // 100 KB of progress, then the reason on the last line of each stream.
    RunFixture f;
    auto tool = f.bin / "claude";
    // The script first drains its input, so that writing the prompt succeeds and the exit status
    // is what gets reported. The bare echo after the filler ends that long line and leaves the
    // reason on a line of its own.
    ASSERT_TRUE(write_file_atomically(tool,
        "#!/bin/sh\ncat > /dev/null\necho 'starting up'\nhead -c 100000 /dev/zero | tr '\\0' 'p'\necho\necho '{\"type\":\"turn.failed\",\"error\":\"quota exceeded\"}'\n"
        "echo 'first warning' >&2\nhead -c 100000 /dev/zero | tr '\\0' 'w' >&2\necho >&2\necho 'Invalid API key' >&2\nexit 1\n").ok());
    ::chmod(tool.c_str(), 0755);
    f.select(AiProvider::ClaudeCode, tool);
    auto reply = f.ask_stream("hi");
    ASSERT_FALSE(reply.ok());
    auto const& error = reply.error();
    EXPECT_NE(error.find("\nExit status: 1\nstderr: first warning\n"), std::string::npos) << error.substr(0, 400);
    // Marks the place where the middle of a stream was dropped. The checks around it show that
    // both the first and the last line of each stream survive.
    EXPECT_NE(error.find("\n[output cut]\n"), std::string::npos);
    EXPECT_NE(error.find("\nInvalid API key\nstdout: starting up\n"), std::string::npos);
    EXPECT_NE(error.find("\n{\"type\":\"turn.failed\",\"error\":\"quota exceeded\"}\nFor Claude Code,"), std::string::npos);
    // The two streams print about 200 KB together, so this bound holds only if both are cut.
    EXPECT_LT(error.size(), 12000u);
}

TEST(AiChatCliRun, an_answer_longer_than_the_cap_is_kept_as_text_never_as_raw_output)
{
    struct Case {
        char const* name;
        std::size_t answer_bytes;
        bool answered;
    };
    // A 3 MB answer in one JSON document: parsed whole, kept up to 1 MiB. An
    // output past the reading limit is reported as too long.
    Case const cases[] = { { "3 MB", 3000000, true }, { "17 MiB", 17 * 1048576, false } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        RunFixture f;
        f.select(AiProvider::ClaudeCode, f.install("claude"));
        // The output lies in a file and the tool gets only its path, because megabytes would not
        // fit into an environment variable.
        auto const output = f.dir.path() / "output.json";
        std::string text(c.answer_bytes, 'a');
        ASSERT_TRUE(write_file_atomically(output, "{\"type\":\"result\",\"result\":\"" + text + "\"}\n").ok());
        ScopedEnv printed { "MIREVAN_FAKE_CLI_OUTPUT", output.string() };
        auto reply = f.ask_stream("hi");
        if (!c.answered) {
            ASSERT_FALSE(reply.ok());
            EXPECT_EQ(reply.error(), "claude answer is too long: the tool printed more than 16 MiB, which is not kept");
            continue;
        }
        ASSERT_TRUE(reply.ok()) << reply.error().substr(0, 300);
        auto const answer = (*reply)["answer"].get<std::string>();
        // Exactly the limit in letters, then the note on top of it. No piece of the surrounding
        // JSON may show up, which proves that the document was parsed before the text was cut.
        EXPECT_EQ(answer, std::string(cli_output_limit, 'a') + "\n\n[answer truncated: longer than 1 MiB]");
    }
}

// The three steps rewrite one file under the same path, so the provider is selected only once and
// the configuration stays valid throughout.
TEST(AiChatCliRun, start_failures_and_empty_answers)
{
    RunFixture f;
    auto broken = f.bin / "opencode";
    // Written without the execute bit, so the system refuses to start it and its own message ends
    // up in the setup text.
    ASSERT_TRUE(write_file_atomically(broken, "not a program").ok());
    ::chmod(broken.c_str(), 0644);
    f.select(AiProvider::Opencode, broken);
    auto reply = call_command(f.app, "ask_ai_chat", R"({"message":"hi"})");
    ASSERT_FALSE(reply.ok());
    EXPECT_NE(reply.error().find("Problem: Runtime process could not be started.\n"), std::string::npos);
    EXPECT_NE(reply.error().find("\nBinary: " + broken.string() + "\nSystem error: Permission denied\n"), std::string::npos);

    // A tool that prints only "{}" has no answer.
    ASSERT_TRUE(write_file_atomically(broken, "#!/bin/sh\necho '{}'\n").ok());
    ::chmod(broken.c_str(), 0755);
    reply = call_command(f.app, "ask_ai_chat", R"({"message":"hi"})");
    ASSERT_FALSE(reply.ok());
    // The tool ran and ended normally, so this is a plain message and not a setup problem with its
    // instructions.
    EXPECT_EQ(reply.error(), "empty opencode response");

    // Blank standard output: the answer comes from standard error.
    ASSERT_TRUE(write_file_atomically(broken, "#!/bin/sh\necho 'from stderr' >&2\n").ok());
    ::chmod(broken.c_str(), 0755);
    reply = call_command(f.app, "ask_ai_chat", R"({"message":"hi"})");
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ((*reply)["answer"], "from stderr");
    // The command without streaming only returns its reply; any event from the three questions
    // above is an error.
    for (auto const& [target, name, payload] : f.app.events())
        ADD_FAILURE() << "ask_ai_chat sent " << name << " " << dump_json(payload);
}

TEST(AiChatQuestion, early_failures_send_no_events_and_a_runtime_without_binary_is_a_setup_problem)
{
    RunFixture f;
    auto reply = call_command(f.app, "ask_ai_chat_stream",
        R"({"message":"hi","imageDataUrl":"data:image/jpg;base64,AAAA","imagePath":null,"requestId":"req-1"})");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "invalid screenshot image data url");
    reply = call_command(f.app, "ask_ai_chat_stream", R"({"message":"hi"})");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "invalid args `requestId` for command `ask_ai_chat_stream`: command ask_ai_chat_stream missing required key requestId");
    // Both refusals came before the begin event. It also means that the single event found below
    // belongs to the third question.
    EXPECT_TRUE(f.app.events().empty());

    // The default provider is Vantorix, which has no default Binary Path.
    reply = f.ask_stream("hi");
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(reply.error().starts_with("AI Agent setup problem.\nProvider: Vantorix\nProblem: Binary Path is empty.\n")) << reply.error();
    // A setup problem is found only after the question has begun, so the begin event is already
    // out, and no done event follows.
    EXPECT_EQ(f.token_events(), (std::vector<Json> { token("vantorix", true, "", false) }));
    auto const& registry = f.app.services().get<ai_chat::AiRuntimeRegistry>();
    // The state is shared, so it is read under the registry's lock and only the status is carried
    // out of it.
    auto failed = registry->with_lock([](AiRuntimeRegistry::State& state) { return state.runtimes.at(AiProvider::Vantorix).status; });
    EXPECT_EQ(failed.value(), RuntimeStatus::Failed);
}

TEST(AiChatQuestion, a_missing_binary_is_a_setup_problem)
{
    RunFixture f;
    // PATH holds nothing but the empty bin folder, so a claude installed on the machine cannot be
    // found.
    ScopedEnv path("PATH", f.bin.string());
    // A blank path counts as not set: the expected error names plain "claude", the command looked
    // up instead.
    f.select(AiProvider::ClaudeCode, " ");
    auto reply = call_command(f.app, "ask_ai_chat", R"({"message":"hi","imageDataUrl":null})");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), runtime_binary_not_file_error(AiProvider::ClaudeCode, "claude", "claude"));
}

TEST(AiChatCliRun, a_refused_claude_key_comes_back_with_its_reason_and_a_silent_tool_names_the_command_to_run)
{
    auto write_tool = [](fs::path const& tool, std::string const& script) {
        ASSERT_TRUE(write_file_atomically(tool, script).ok());
        ::chmod(tool.c_str(), 0755);
    };
    {
        // Claude Code's retries are held short unless the user set them;
        // the command line stays as it is.
        for (std::optional<std::string> mine : { std::optional<std::string>(), std::optional<std::string>("7") }) {
            RunFixture f;
            ScopedEnv env("CLAUDE_CODE_MAX_RETRIES", mine);
            auto tool = f.bin / "claude";
            // The answer repeats the variable and all arguments the script received, so one
            // comparison covers both. The script does its own quoting to print valid JSON.
            write_tool(tool, "#!/bin/sh\ncat > /dev/null\necho \"{\\\"result\\\":\\\"retries $CLAUDE_CODE_MAX_RETRIES $*\\\"}\"\n");
            f.select(AiProvider::ClaudeCode, tool);
            auto reply = f.ask_stream("hi");
            ASSERT_TRUE(reply.ok()) << reply.error();
            // Without a value from the user the tool is given 4; the user's 7 passes through
            // unchanged.
            EXPECT_EQ((*reply)["answer"], "retries " + mine.value_or("4") + " -p --output-format json --permission-mode dontAsk --no-session-persistence");
        }
    }
    {
        // What Claude Code prints for a refused key after its retries.
        RunFixture f;
        auto tool = f.bin / "claude";
        // The subtype says "success", yet is_error and the exit status say otherwise. The text in
        // result must then appear as the reason, ahead of the raw output.
        write_tool(tool, "#!/bin/sh\ncat > /dev/null\necho '{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":true,\"api_error_status\":401,"
                         "\"result\":\"Invalid API key \xc2\xb7 Fix external API key\"}'\nexit 1\n");
        f.select(AiProvider::ClaudeCode, tool);
        auto reply = f.ask_stream("hi");
        ASSERT_FALSE(reply.ok());
        EXPECT_NE(reply.error().find("\nExit status: 1\nReason: Invalid API key \xc2\xb7 Fix external API key\nstdout: "), std::string::npos)
            << reply.error();
    }
    {
        // A tool that prints nothing until the time limit: the text says so
        // and names the command that shows what it does.
        RunFixture f;
        f.app.services().set<ai_chat::CliRunLimits const>(std::make_shared<CliRunLimits>(CliRunLimits { std::chrono::seconds(1), std::chrono::milliseconds(300),
            std::chrono::milliseconds(500) }));
        auto tool = f.bin / "claude";
        // exec puts sleep in place of the shell, so the tool is a single process that stays silent
        // well past the one-second limit.
        write_tool(tool, "#!/bin/sh\ncat > /dev/null\nexec sleep 30\n");
        f.select(AiProvider::ClaudeCode, tool);
        auto reply = f.ask_stream("hi");
        ASSERT_FALSE(reply.ok());
        auto const work = f.data / "ai-chat" / "cli" / "claude";
        // The suggested command differs from the one that ran: --verbose with stream-json instead
        // of json. It starts in the work folder and pipes in a prompt, as the run itself does.
        EXPECT_NE(reply.error().find("\nTimeout: 1s\nThe tool printed nothing in that time. To see why, run it by hand in a terminal: cd " + work.string()
                      + " && echo hello | " + tool.string()
                      + " -p --verbose --output-format stream-json --permission-mode dontAsk --no-session-persistence\nFor Claude Code,"),
            std::string::npos)
            << reply.error();
    }
}

// Waits until the tool really runs, cancels first with a wrong id and then with the right one, and
// expects the question itself to be answered with withdrawn_text.
TEST(AiChatCliRun, a_question_given_up_on_ends_the_agent_and_answers_that_it_was_withdrawn)
{
    RunFixture f;
    f.select(AiProvider::Codex, f.install("codex"));
    f.set_mode("wait");
    ipc::CommandTable table;
    register_ai_chat_commands(table);
    ipc::AsyncRuntime runtime(2);
    ipc::Router router(table, f.app, runtime);
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<ipc::CommandResult> answer;
    auto dispatch = [&](std::string name, std::string args, bool question) {
        ipc::CommandRequest request;
        request.name = std::move(name);
        request.args_json = std::move(args);
        router.dispatch(std::move(request), ipc::Responder([&, question](ipc::CommandResult result) {
            std::lock_guard lock(mutex);
            // Replies to the cancel commands are dropped; only the answer to the question is kept.
            if (question)
                answer.emplace(std::move(result));
            changed.notify_all();
        }));
    };
    dispatch("ask_ai_chat", R"({"message":"slow question","requestId":"pet-1"})", true);
    std::optional<pid_t> tool;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!tool && std::chrono::steady_clock::now() < deadline) {
        for (auto const& entry : fs::directory_iterator(f.record)) {
            if (auto name = entry.path().filename().string(); name.starts_with("started."))
                tool = std::stoi(name.substr(8));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(tool);
    // Another id withdraws nothing.
    dispatch("cancel_ai_chat", R"({"requestId":"pet-2"})", false);
    // Nothing announces that a cancel had no effect, so the test gives it time to do harm before
    // it looks at the tool.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(process_ended(*tool));
    dispatch("cancel_ai_chat", R"({"requestId":"pet-1"})", false);
    // Locked only after the dispatch: the callback takes the same mutex, and one that ran on this
    // thread would otherwise block for good.
    std::unique_lock lock(mutex);
    // Five seconds are well below the fixture's limit of twenty, so an answer caused by the
    // timeout would come too late to pass.
    changed.wait_for(lock, std::chrono::seconds(5), [&] { return answer.has_value(); });
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error(), withdrawn_text);
    // No polling here: the tool must already have ended when the answer arrives.
    EXPECT_TRUE(process_ended(*tool));
}
