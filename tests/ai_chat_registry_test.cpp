#include "ai_chat/executables.hpp"
#include "ai_chat/registry.hpp"
#include "core/app_info.hpp"
#include "core/files.hpp"
#include "ipc/router.hpp"
#include "fixtures/ai_chat/fake_app.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <csignal>
#include <sys/stat.h>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace mirevan;
using namespace mirevan::ai_chat;
using mirevan::ai_chat_test::call_command;
using mirevan::ai_chat_test::FakeApp;
using mirevan::ai_chat_test::ScopedEnv;
using mirevan::test::TempDir;

namespace fs = std::filesystem;

namespace {

// Thirty seconds outlasts the tests that use it, yet a process that is left behind still ends by
// itself.
ChildProcess start_sleeper()
{
    SpawnRequest request;
    request.program = "/bin/sleep";
    request.args = { "30" };
    auto child = spawn_process(request);
    EXPECT_TRUE(child.ok());
    return std::move(child).value();
}

// Signal 0 delivers nothing and only checks that the pid exists. A zombie still has its pid, so
// this turns true only after the process has ended and been reaped. A refusal for any reason other
// than ESRCH does not count as gone.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Starts a sleeping process for every launch and records what it saw.
class FakeRuntimeClient final : public RuntimeClient {
public:
    explicit FakeRuntimeClient(AiRuntimeRegistry& registry)
        : m_registry(registry)
    {
    }

    // Stands in for the real start and runs while the registry is in the middle of one, which is
    // why the status it reads can show what other callers see at that moment. The endpoint it
    // returns is worked out from the configuration it was given, so a test can compare the two.
    // The child moves to the caller, and from then on the registry entry owns the process.
    Result<LaunchedRuntime> launch_runtime_binary(fs::path const& program, AiProvider provider, ProviderConfig const& config) override
    {
        ++launches;
        launched_program = program;
        (void)m_registry.with_lock([&](AiRuntimeRegistry::State& state) { status_during_launch = state.runtimes.at(provider).status; });
        // Makes the start last long enough for questions from other threads to arrive while it is
        // still going on.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Comes after the counter but before any process exists, so a failed launch adds to
        // launches and leaves pids unchanged.
        if (fail_with)
            return make_error(*fail_with);
        auto child = start_sleeper();
        // The pid has to be noted here, because the next statement moves the child away.
        pids.push_back(child.pid());
        return LaunchedRuntime { std::move(child), RuntimeEndpoint { configured_endpoint(provider, config), runtime_token(provider, config) } };
    }

    Task<Result<std::string>> ask_selected_provider(RuntimeEndpoint, AiProvider, ProviderConfig, fs::path, std::string, std::optional<AiChatImage>,
        OnDelta, RuntimeQuestionContext) override
    {
        co_return std::string("unused");
    }

    // Counts attempts, including failed ones. It is atomic because several threads may ask at
    // once; the plain fields below rely on launches running one at a time.
    std::atomic<int> launches { 0 };
    fs::path launched_program;
    std::optional<RuntimeStatus> status_during_launch;
    // While set, each launch fails with this text; resetting it lets the next one succeed.
    std::optional<std::string> fail_with;
    std::vector<pid_t> pids;

private:
    AiRuntimeRegistry& m_registry;
};

// The reference points into the locked state, so use it only inside with_lock and copy out what is
// needed.
RuntimeEntry const& entry_of(AiRuntimeRegistry::State const& state, AiProvider provider) { return state.runtimes.at(provider); }

// Needs a registry that is not poisoned and a provider that already has an entry. For a missing
// one, at() throws inside the lock, which poisons the registry for all later calls.
RuntimeStatus status_of(AiRuntimeRegistry& registry, AiProvider provider)
{
    return *registry.with_lock([&](AiRuntimeRegistry::State& state) { return entry_of(state, provider).status; });
}

// Member order matters: the program path and the environment value are built from dir, and the
// client keeps a reference to registry, so both must be constructed first. OPENCLAW_CONFIG names a
// file that is never written here, which keeps a configuration on the developer's machine from
// supplying a token or address.
struct RegistryFixture {
    TempDir dir;
    fs::path program = dir.path() / "bin" / "openclaw";
    AiRuntimeRegistry registry;
    std::shared_ptr<FakeRuntimeClient> client = std::make_shared<FakeRuntimeClient>(registry);
    ScopedEnv openclaw_config { "OPENCLAW_CONFIG", (dir.path() / "openclaw.json").string() };

    RegistryFixture()
    {
        fs::create_directories(program.parent_path());
        EXPECT_TRUE(write_file_atomically(program, "#!/bin/sh\n").ok());
        ::chmod(program.c_str(), 0755);
        registry.set_runtime_client(client);
    }

    ProviderConfig config() const
    {
        ProviderConfig config;
        config.external_binary = program.string();
        config.endpoint = "ws://127.0.0.1:19001";
        return config;
    }
};

}

TEST(AiChatRuntimeToken, configured_tokens_win_and_files_fill_in)
{
    TempDir dir;
    auto openclaw = dir.path() / "openclaw.json";
    ASSERT_TRUE(write_file_atomically(openclaw, R"({"gateway":{"auth":{"token":" file token "}}})").ok());
    ScopedEnv openclaw_env("OPENCLAW_CONFIG", openclaw.string());

    ProviderConfig config;
    // A configured token is trimmed, and one that is only whitespace counts as not set, so the
    // lookup moves on to the file. The file's token is returned as it stands, with its spaces.
    // Hermes and Codex find no token in this setup.
    config.token = "  set  ";
    EXPECT_EQ(runtime_token(AiProvider::Openclaw, config), "set");
    config.token = " \t ";
    EXPECT_EQ(runtime_token(AiProvider::Openclaw, config), " file token ");
    EXPECT_FALSE(runtime_token(AiProvider::Hermes, config));
    EXPECT_FALSE(runtime_token(AiProvider::Codex, config));

    // A token that is not a JSON string is treated as absent; the number 7 is not turned into
    // text.
    ASSERT_TRUE(write_file_atomically(openclaw, R"({"gateway":{"auth":{"token":7}}})").ok());
    EXPECT_FALSE(runtime_token(AiProvider::Openclaw, config));

    auto security = "channel_list:\n  tavi:\n    settings:\n      token: vt-1\n";
    fs::create_directories(dir.path() / "home" / ".vantorix");
    fs::create_directories(dir.path() / "vhome");
    fs::create_directories(dir.path() / "conf");
    ASSERT_TRUE(write_file_atomically(dir.path() / "home" / ".vantorix" / ".security.yml", security).ok());
    // The two security files carry different tokens, so each result below shows which file was
    // read: vt-1 for the one under HOME, from-config for the one in conf.
    ASSERT_TRUE(write_file_atomically(dir.path() / "conf" / ".security.yml", "channel_list:\n  tavi:\n    settings:\n      token: from-config\n").ok());
    ScopedEnv home("HOME", (dir.path() / "home").string());
    {
        ScopedEnv vantorix_home("VANTORIX_HOME", "");
        // The vantorix.yml named here does not exist. Only its folder matters, as the security
        // file is looked for beside it.
        ScopedEnv vantorix_config("VANTORIX_CONFIG", (dir.path() / "conf" / "vantorix.yml").string());
        EXPECT_EQ(runtime_token(AiProvider::Vantorix, config), "from-config");
    }
    {
        // Only the chosen file is read, even when it is missing.
        ScopedEnv vantorix_home("VANTORIX_HOME", (dir.path() / "vhome").string());
        // vhome has no security file while HOME still has one with vt-1, so an empty result proves
        // that there is no fallback.
        EXPECT_FALSE(runtime_token(AiProvider::Vantorix, config));
    }
    // With both variables removed, the lookup ends at the .vantorix folder under HOME.
    ScopedEnv vantorix_home("VANTORIX_HOME", std::nullopt);
    ScopedEnv vantorix_config("VANTORIX_CONFIG", std::nullopt);
    EXPECT_EQ(runtime_token(AiProvider::Vantorix, config), "vt-1");
}

TEST(AiChatRuntimeToken, security_file_scan_follows_the_key_path)
{
    struct Case {
        char const* name;
        char const* text;
        std::optional<std::string> token;
    };
    // The token counts only at the exact path channel_list, tavi, settings, token. In the last
    // case the scan meets the token under x first, drops it because the path differs, then goes on
    // to tavi and returns yes. An empty value at the right path ends the search, so the filled
    // line after it is not used. Both layers of quotes and the carriage return are stripped from
    // the value.
    Case const cases[] = {
        { "plain", "channel_list:\n  tavi:\n    settings:\n      token: abc\n", "abc" },
        { "quotes and CRLF", "channel_list:\r\n  tavi:\r\n    settings:\r\n      token: \"'abc'\"\r\n", "abc" },
        { "comments are skipped", "channel_list:\n  # token: no\n  tavi:\n    settings:\n      # note\n      token: 'x y'\n", "x y" },
        { "empty value stops the scan", "channel_list:\n  tavi:\n    settings:\n      token:\n      token: later\n", std::nullopt },
        { "other branch", "channel_list:\n  other:\n    settings:\n      token: no\n", std::nullopt },
        { "sibling replaces the key", "channel_list:\n  tavi:\n  other:\n    settings:\n      token: no\n", std::nullopt },
        { "too deep", "channel_list:\n  tavi:\n    settings:\n      inner:\n        token: no\n", std::nullopt },
        { "second match after a wrong one",
            "channel_list:\n  x:\n    settings:\n      token: no\n  tavi:\n    settings:\n      token: yes\n", "yes" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scan_vantorix_security_token(c.text), c.token);
    }
}

// The key decides whether a running process can be reused, so it has to change with whatever the
// process was started with and stay equal otherwise. A token that appears in the file changes it
// although the configuration object is the same.
TEST(AiChatRuntimeKey, tool_restriction_is_not_part_of_the_key_but_file_tokens_are)
{
    TempDir dir;
    auto openclaw = dir.path() / "openclaw.json";
    ScopedEnv env("OPENCLAW_CONFIG", openclaw.string());
    ProviderConfig config;
    auto key = runtime_config_key(AiProvider::Openclaw, config);
    // No configuration file exists yet, so this is the built-in address.
    EXPECT_EQ(key.endpoint, "ws://127.0.0.1:18789");
    config.disable_tool_skill_calls = false;
    EXPECT_EQ(runtime_config_key(AiProvider::Openclaw, config), key);
    ASSERT_TRUE(write_file_atomically(openclaw, R"({"gateway":{"auth":{"token":"t"}}})").ok());
    EXPECT_NE(runtime_config_key(AiProvider::Openclaw, config), key);
    config.external_binary = " /x ";
    // The path goes into the key untrimmed, unlike a configured token.
    EXPECT_EQ(runtime_config_key(AiProvider::Openclaw, config).external_binary, " /x ");
}

TEST(AiChatRuntimeRegistry, first_question_starts_the_runtime_and_later_ones_reuse_it)
{
    RegistryFixture f;
    auto endpoint = ensure_runtime_endpoint(f.registry, AiProvider::Openclaw, f.config());
    ASSERT_TRUE(endpoint.ok()) << endpoint.error();
    EXPECT_EQ(endpoint->url, "ws://127.0.0.1:19001");
    EXPECT_EQ(f.client->status_during_launch, RuntimeStatus::Starting);
    EXPECT_EQ(f.client->launched_program, f.program);
    EXPECT_EQ(status_of(f.registry, AiProvider::Openclaw), RuntimeStatus::Ready);

    auto again = ensure_runtime_endpoint(f.registry, AiProvider::Openclaw, f.config());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *endpoint);
    EXPECT_EQ(f.client->launches, 1);

    // A changed key stops the old process before the new one starts.
    auto changed = f.config();
    // Only the port differs from the first configuration, which is enough to give another key.
    changed.endpoint = "ws://127.0.0.1:19002";
    auto restarted = ensure_runtime_endpoint(f.registry, AiProvider::Openclaw, changed);
    ASSERT_TRUE(restarted.ok());
    EXPECT_EQ(f.client->launches, 2);
    EXPECT_TRUE(process_gone(f.client->pids.at(0)));
    EXPECT_FALSE(process_gone(f.client->pids.at(1)));
    // The child is taken out under the lock and stopped after with_lock has returned, so waiting
    // for the process to end does not hold up the registry.
    stop_runtime_process(f.registry.with_lock([](AiRuntimeRegistry::State& state) { return std::move(state.runtimes.at(AiProvider::Openclaw).child); }).value());
    EXPECT_TRUE(process_gone(f.client->pids.at(1)));
}

// A failure is kept in the entry as status and message, but it does not block the provider: the
// next question launches again. The count is 2 after the retry because the failed attempt was
// counted too.
TEST(AiChatRuntimeRegistry, failed_starts_are_recorded_and_tried_again)
{
    RegistryFixture f;
    f.client->fail_with = "launch broke";
    auto failed = ensure_runtime_endpoint(f.registry, AiProvider::Openclaw, f.config());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "launch broke");
    auto message = f.registry.with_lock([](AiRuntimeRegistry::State& state) { return entry_of(state, AiProvider::Openclaw).message; });
    EXPECT_EQ(*message, "launch broke");
    EXPECT_EQ(status_of(f.registry, AiProvider::Openclaw), RuntimeStatus::Failed);

    f.client->fail_with.reset();
    ASSERT_TRUE(ensure_runtime_endpoint(f.registry, AiProvider::Openclaw, f.config()).ok());
    EXPECT_EQ(f.client->launches, 2);
    EXPECT_EQ(status_of(f.registry, AiProvider::Openclaw), RuntimeStatus::Ready);
    auto cleared = f.registry.with_lock([](AiRuntimeRegistry::State& state) {
        auto& entry = state.runtimes.at(AiProvider::Openclaw);
        // The exchange leaves the entry without a child, so the registry does not go on holding a
        // process that has ended. The message must be empty by now, as the successful start has
        // cleared the earlier failure.
        stop_runtime_process(std::exchange(entry.child, std::nullopt));
        return entry.message;
    });
    EXPECT_FALSE(*cleared);

    // No Binary Path for Vantorix: the setup block is the failure, nothing is launched.
    auto vantorix = ensure_runtime_endpoint(f.registry, AiProvider::Vantorix, ProviderConfig {});
    ASSERT_FALSE(vantorix.ok());
    EXPECT_NE(vantorix.error().find("Problem: Binary Path is empty."), std::string::npos);
    // Still 2, the count from the Openclaw attempts above: the missing path was found before the
    // client was called.
    EXPECT_EQ(f.client->launches, 2);
    EXPECT_EQ(status_of(f.registry, AiProvider::Vantorix), RuntimeStatus::Failed);
}

// For an external endpoint the configured address is used directly with the trimmed token, and the
// binary path that is also set in this configuration is ignored. Bundled mode needs a resource
// directory, which this registry was never given, so it fails with that reason.
TEST(AiChatRuntimeRegistry, other_runtime_modes_resolve_without_a_binary)
{
    RegistryFixture f;
    auto config = f.config();
    config.runtime_mode = RuntimeMode::ExternalEndpoint;
    config.token = " tok ";
    auto endpoint = ensure_runtime_endpoint(f.registry, AiProvider::Hermes, config);
    ASSERT_TRUE(endpoint.ok());
    EXPECT_EQ(*endpoint, (RuntimeEndpoint { "ws://127.0.0.1:19001", "tok" }));
    EXPECT_EQ(f.client->launches, 0);

    config.runtime_mode = RuntimeMode::Bundled;
    auto bundled = ensure_runtime_endpoint(f.registry, AiProvider::Hermes, config);
    ASSERT_FALSE(bundled.ok());
    EXPECT_EQ(bundled.error(), "resource directory is not configured");
}

TEST(AiChatRuntimeRegistry, concurrent_questions_start_one_process)
{
    RegistryFixture f;
    std::vector<std::thread> threads;
    std::atomic<int> ready { 0 };
    // All four threads use the same key. One of them launches, and the others must wait for that
    // start and share its result, so four successes go with a single launch.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            if (ensure_runtime_endpoint(f.registry, AiProvider::Openclaw, f.config()).ok())
                ++ready;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(ready, 4);
    EXPECT_EQ(f.client->launches, 1);
    stop_runtime_process(f.registry.with_lock([](AiRuntimeRegistry::State& state) { return std::move(state.runtimes.at(AiProvider::Openclaw).child); }).value());
}

// An exception thrown under the lock does not reach the caller. It comes back as an error, and
// since the state may be half changed, each later use of this registry gets the same error, even
// with a different provider.
TEST(AiChatRuntimeRegistry, a_failure_inside_the_lock_poisons_the_registry)
{
    AiRuntimeRegistry registry;
    // The return type has to be spelled out: a lambda that only throws would be deduced as void.
    auto thrown = registry.with_lock([](AiRuntimeRegistry::State&) -> int { throw std::runtime_error("boom"); });
    ASSERT_FALSE(thrown.ok());
    EXPECT_EQ(thrown.error(), "ai runtime registry lock poisoned");
    auto later = ensure_runtime_endpoint(registry, AiProvider::Hermes, ProviderConfig {});
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error(), "ai runtime registry lock poisoned");
}

TEST(AiChatRuntimeRegistry, stop_ends_the_whole_group_and_reaps)
{
    auto child = start_sleeper();
    auto pid = child.pid();
    stop_runtime_process(std::move(child));
    EXPECT_TRUE(process_gone(pid));
    // Having no child to stop is allowed and does nothing.
    stop_runtime_process(std::nullopt);

    // A runtime that ignores SIGTERM, with a helper in its group: both are
    // gone once the grace period has passed.
    TempDir dir;
    SpawnRequest request;
    request.program = "/bin/sh";
    // An ignored signal stays ignored in child processes, so the sleep survives SIGTERM just as
    // the shell does, and only a forced kill of the whole group ends both. The shell writes the
    // helper's pid to a file, and its wait keeps it alive next to the helper.
    request.args = { "-c", "trap '' TERM; sleep 30 & echo $! > " + (dir.path() / "helper").string() + "; wait" };
    auto stubborn = spawn_process(request);
    ASSERT_TRUE(stubborn.ok());
    auto stubborn_pid = stubborn->pid();
    // The shell creates the file before it writes to it, so the file may exist while still empty.
    // The final newline shows that the whole pid is there.
    auto helper_written = [&] {
        auto text = read_file(dir.path() / "helper");
        return text.ok() && text->ends_with("\n");
    };
    while (!helper_written())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto helper_pid = std::stoi(*read_file(dir.path() / "helper"));
    auto started = std::chrono::steady_clock::now();
    stop_runtime_process(std::move(*stubborn), std::chrono::milliseconds(200));
    // At least the full 200 ms must pass, since neither process reacts to SIGTERM; a shorter time
    // would mean that the grace period was skipped.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    // The shell is a direct child of this process, so it must already be reaped when the stop
    // returns.
    EXPECT_TRUE(process_gone(stubborn_pid));
    // The helper is reaped by whoever adopted it, late on a loaded machine.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!process_gone(helper_pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(process_gone(helper_pid));
}

// The configuration stays the same throughout, so the key alone would allow reuse. The second
// launch shows that the registry also checks whether its process is still alive.
TEST(AiChatRuntimeRegistry, a_dead_runtime_is_started_again_and_none_outlives_the_registry)
{
    RegistryFixture f;
    auto config = f.config();
    ASSERT_TRUE(ensure_runtime_endpoint(f.registry, AiProvider::Openclaw, config).ok());
    ASSERT_EQ(f.client->pids.size(), 1u);
    ::kill(f.client->pids[0], SIGKILL);
    // The kill takes effect a little later, so the next question has to wait until the process is
    // really dead. Either its pid is gone or its stat line reads like "123 (sleep) Z", where Z
    // marks a zombie.
    while (!process_gone(f.client->pids[0])) {
        // The registry has not reaped it yet: it stays a zombie until then.
        std::ifstream stat("/proc/" + std::to_string(f.client->pids[0]) + "/stat");
        std::string line;
        std::getline(stat, line);
        if (line.find(") Z") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(ensure_runtime_endpoint(f.registry, AiProvider::Openclaw, config).ok());
    ASSERT_EQ(f.client->launches, 2);
    auto second = f.client->pids[1];
    stop_all_runtimes(f.registry);
    EXPECT_TRUE(process_gone(second));
    EXPECT_EQ(status_of(f.registry, AiProvider::Openclaw), RuntimeStatus::Stopped);
}

namespace {

// The stand-in OpenClaw program installed as the Binary Path, a free port
// for it, and the record of its starts.
struct GatewayFixture {
    TempDir dir;
    fs::path data = dir.path() / "data";
    fs::path program = dir.path() / "bin" / "openclaw";
    fs::path record = dir.path() / "requests.jsonl";
    std::uint16_t port = free_port();
    ScopedEnv record_env { "MIREVAN_FAKE_OPENCLAW_RECORD", record.string() };
    ScopedEnv openclaw_config { "OPENCLAW_CONFIG", (dir.path() / "openclaw.json").string() };
    FakeApp app { data };

    GatewayFixture()
    {
        fs::create_directories(program.parent_path());
        fs::copy_file(mirevan::ai_chat_test::fixtures_dir() / "fake_openclaw.py", program);
        ::chmod(program.c_str(), 0755);
        // The address comes from OpenClaw's own configuration.
        EXPECT_TRUE(write_file_atomically(dir.path() / "openclaw.json", "{ gateway: { port: " + std::to_string(port) + " } }\n").ok());
        // Sets only the provider and the binary. The endpoint is left out on purpose, so that the
        // port has to come from the file written above.
        Json patch = { { "provider", "openclaw" }, { "openclaw", { { "externalBinary", program.string() } } } };
        auto saved = call_command(app, "set_ai_chat_config", dump_json(Json { { "patch", patch } }));
        EXPECT_TRUE(saved.ok()) << saved.error();
    }

    // Runs before any member is destroyed, so the app's services and the temporary folder still
    // exist while the gateway is being stopped.
    ~GatewayFixture() { stop_all_runtimes(*app.services().get<ai_chat::AiRuntimeRegistry>()); }

    // Binding to port 0 makes the kernel choose an unused port, and getsockname reads back which
    // one it was. The port arrives in network byte order, hence ntohs. The socket is closed so
    // that the gateway can bind the port itself.
    static std::uint16_t free_port()
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }

    std::string endpoint() const { return "ws://127.0.0.1:" + std::to_string(port); }

    // Sends the question through the app's command, as a window would. The default wait leaves
    // little room beyond a start of 45 s, so the slow test passes a longer one.
    ipc::CommandResult ask(std::chrono::seconds wait = std::chrono::seconds(60))
    {
        return call_command(app, "ask_ai_chat_stream", R"({"message":"hi","requestId":"q"})", wait);
    }

    // Returns one pid per start, in the order they were recorded, or an empty list while no file
    // exists. For "12\n34\n" it cuts at 2 and at 5, then start equals the size 6 and the loop
    // ends, so the last newline adds no empty item. A last line without a newline is taken up to
    // the end of the text.
    std::vector<std::string> launches() const
    {
        auto text = read_file(record.string() + ".launches");
        std::vector<std::string> pids;
        std::size_t start = 0;
        while (text && start < text->size()) {
            auto end = text->find('\n', start);
            pids.push_back(text->substr(start, end - start));
            start = end == std::string::npos ? text->size() : end + 1;
        }
        return pids;
    }

    // Copies only status and message, leaving the process with the registry.
    RuntimeEntry entry()
    {
        auto copy = app.services().get<ai_chat::AiRuntimeRegistry>()->with_lock([](AiRuntimeRegistry::State& state) {
            RuntimeEntry view;
            // Unlike at(), the index operator creates an entry when there is none, so polling
            // before the first question gives a default entry instead of throwing and poisoning
            // the registry.
            auto const& entry = state.runtimes[AiProvider::Openclaw];
            view.status = entry.status;
            view.message = entry.message;
            return view;
        });
        return copy ? std::move(*copy) : RuntimeEntry {};
    }
};

}

TEST(AiChatRuntimeStart, a_gateway_slow_to_open_its_port_is_waited_for_while_it_lives)
{
    // 45 s before the port opens, as on a loaded machine: the question waits
    // and the runtime reads "starting" meanwhile.
    GatewayFixture f;
    ScopedEnv slow("MIREVAN_FAKE_OPENCLAW_LISTEN_AFTER", "45");
    std::atomic<bool> seen_starting { false };
    std::atomic<bool> done { false };
    // The question blocks this thread, so a second one looks for the starting state in the
    // meantime.
    std::thread watcher([&] {
        while (!done) {
            auto entry = f.entry();
            if (entry.status == RuntimeStatus::Starting && entry.message == std::optional<std::string>("OpenClaw runtime is starting"))
                seen_starting = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    auto started = std::chrono::steady_clock::now();
    auto reply = f.ask(std::chrono::seconds(240));
    // The watcher must be told to stop and be joined before the first ASSERT, because leaving the
    // test with a joinable thread would terminate the whole run.
    done = true;
    watcher.join();
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_TRUE((*reply)["answer"].get<std::string>().starts_with("Answer from the stand-in OpenClaw."));
    // One second below the configured 45 s, to allow for differences in timing.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(44));
    EXPECT_TRUE(seen_starting);
    EXPECT_EQ(f.entry().status, RuntimeStatus::Ready);
    EXPECT_EQ(f.launches().size(), 1u);
    // Every window was told that it was starting, then that it was up.
    auto said = f.app.events_named("pal-ai-runtime-status");
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0].target, "*");
    EXPECT_EQ(said[0].payload, Json::parse(R"({"provider":"openclaw","status":"starting","statusMessage":"OpenClaw runtime is starting"})"));
    EXPECT_EQ(said[1].payload, Json::parse(R"({"provider":"openclaw","status":"ready","statusMessage":null})"));
    // A question to the running gateway says nothing of a start.
    f.app.clear_events();
    ASSERT_TRUE(f.ask().ok());
    EXPECT_TRUE(f.app.events_named("pal-ai-runtime-status").empty());
}

// The exit of the process has to end the wait, well before any start timeout. The error carries
// the exit status and the tail of both output streams, with terminal escape codes removed and the
// total length kept under 4000 characters, and the failed event repeats that same text.
TEST(AiChatRuntimeStart, a_gateway_that_exits_while_starting_fails_the_question_at_once_with_its_last_words)
{
    GatewayFixture f;
    ScopedEnv failing("MIREVAN_FAKE_OPENCLAW_EXIT", "Error: gateway port is held by another process");
    auto started = std::chrono::steady_clock::now();
    auto reply = f.ask();
    ASSERT_FALSE(reply.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    auto const& error = reply.error();
    EXPECT_TRUE(error.starts_with("AI Agent setup problem.\nProvider: OpenClaw\nProblem: Runtime process exited while starting.\n")) << error;
    EXPECT_NE(error.find("\nExit status: 1\nstderr (last output): Error: gateway port is held by another process\nstdout (last output): "), std::string::npos)
        << error;
    EXPECT_TRUE(error.ends_with("time loading plugins\n" + provider_setup_hint(AiProvider::Openclaw))) << error;
    EXPECT_EQ(error.find('\x1b'), std::string::npos) << error;
    EXPECT_LT(error.size(), 4000u);
    EXPECT_EQ(f.entry().status, RuntimeStatus::Failed);
    auto said = f.app.events_named("pal-ai-runtime-status");
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0].payload["status"], "starting");
    EXPECT_EQ(said[1].payload, (Json { { "provider", "openclaw" }, { "status", "failed" }, { "statusMessage", error } }));
}

TEST(AiChatRuntimeStart, a_gateway_already_answering_on_the_port_is_used_and_none_is_launched_beside_it)
{
    GatewayFixture f;
    // A gateway the user started: listening before the first question.
    SpawnRequest outside;
    outside.program = f.program;
    outside.args = { "gateway", "run", "--port", std::to_string(f.port) };
    // This gateway writes to a record of its own, so f.launches() lists only processes that the
    // app started.
    outside.extra_env = { { "MIREVAN_FAKE_OPENCLAW_RECORD", (f.dir.path() / "outside.jsonl").string() }, { "MIREVAN_FAKE_OPENCLAW_STARTING", "0" } };
    auto running = spawn_process(outside);
    ASSERT_TRUE(running.ok()) << running.error();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!endpoint_answers(f.endpoint()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // Three questions, two of them at once.
    ipc::CommandResult first = make_error("not run");
    // Two questions at once check that neither launches a process while the other is still finding
    // the gateway. The join must come before first is read.
    std::thread other([&] { first = f.ask(); });
    auto second = f.ask();
    other.join();
    auto third = f.ask();
    for (auto const* reply : { &first, &second, &third })
        EXPECT_TRUE(reply->ok()) << reply->error();
    EXPECT_TRUE(f.launches().empty());

    // Once it is gone, the program starts its own, once.
    stop_runtime_process(std::move(*running));
    ASSERT_TRUE(f.ask().ok());
    ASSERT_TRUE(f.ask().ok());
    // The first question after the stop launches a gateway and the second reuses it.
    EXPECT_EQ(f.launches().size(), 1u);
}

TEST(AiChatRuntimeStart, a_gateway_still_stopping_after_a_settings_change_is_not_taken_for_one_running_on_its_own)
{
    // The old gateway goes on serving for the 2 s grace after SIGTERM: the
    // question after the change waits for it to end and launches its own.
    GatewayFixture f;
    ScopedEnv lingering("MIREVAN_FAKE_OPENCLAW_IGNORE_TERM", "1");
    ScopedEnv quick("MIREVAN_FAKE_OPENCLAW_STARTING", "0");
    ASSERT_TRUE(f.ask().ok());
    ASSERT_EQ(f.launches().size(), 1u);
    // The new token changes the key but not the port, so the old gateway still answers at the very
    // address the next question will try. Were it taken for an outside one, the launch count would
    // stay at 1.
    Json patch = { { "openclaw", { { "token", "changed" } } } };
    ASSERT_TRUE(call_command(f.app, "set_ai_chat_config", dump_json(Json { { "patch", patch } })).ok());
    auto reply = f.ask();
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(f.launches().size(), 2u);
    // A child in the entry shows that the registry owns the new process and did not merely connect
    // to one that was already listening.
    auto launched = *f.app.services().get<ai_chat::AiRuntimeRegistry>()->with_lock(
        [](AiRuntimeRegistry::State& state) { return state.runtimes.at(AiProvider::Openclaw).child.has_value(); });
    EXPECT_TRUE(launched);
}

TEST(AiChatRuntimeStart, a_launched_runtime_ends_with_the_program_killed_outright)
{
    // The headless runner asks a question; its gateway never opens its port.
    GatewayFixture f;
    // Ten minutes is far longer than the test runs, so the gateway is still starting when its
    // parent is killed.
    ScopedEnv slow("MIREVAN_FAKE_OPENCLAW_LISTEN_AFTER", "600");
    SpawnRequest request;
    request.program = MIREVAN_BINARY;
    request.args = { "--invoke", "ask_ai_chat", R"({"message":"hi"})" };
    // The other variables are inherited, among them the record path, so f.launches() also sees a
    // gateway started by the separate runner process.
    request.extra_env = { { "XDG_DATA_HOME", f.dir.path().string() }, { "DISPLAY", "" } };
    // The settings are read from the runner's data folder.
    fs::create_directories(f.dir.path() / std::string(bundle_identifier));
    fs::copy(f.data / "ai-chat-config.json", f.dir.path() / std::string(bundle_identifier) / "ai-chat-config.json");
    auto program = spawn_process(request);
    ASSERT_TRUE(program.ok()) << program.error();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (f.launches().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(f.launches().size(), 1u);
    // The gateway is a grandchild of this test, so its pid is known only from the record, not from
    // a process handle.
    auto const gateway = static_cast<pid_t>(std::stoi(f.launches()[0]));

    ::kill(program->pid(), SIGKILL);
    (void)program->wait();
    // SIGKILL cannot be caught, so no cleanup code ran in the runner, and the gateway has to end
    // without its help. This test is not its parent and cannot reap it, so a zombie counts as
    // ended.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!process_gone(gateway) && std::chrono::steady_clock::now() < deadline) {
        // Orphaned, it may linger as a zombie until its new parent reaps it.
        std::ifstream stat("/proc/" + std::to_string(gateway) + "/stat");
        std::string line;
        std::getline(stat, line);
        if (line.find(") Z") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Read again because the loop may have stopped at its deadline. For a pid that is gone the
    // file does not open and line stays empty.
    std::ifstream stat("/proc/" + std::to_string(gateway) + "/stat");
    std::string line;
    std::getline(stat, line);
    EXPECT_TRUE(process_gone(gateway) || line.find(") Z") != std::string::npos) << line;
    // Keeps a failed run from leaving a gateway behind for ten minutes; on a zombie the signal has
    // no effect.
    if (!process_gone(gateway))
        ::kill(gateway, SIGKILL);
}
