#include "ai_chat/registry.hpp"
#include "core/files.hpp"
#include "fixtures/ai_chat/fake_app.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <csignal>
#include <sys/stat.h>
#include <thread>

using namespace mirevan;
using namespace mirevan::ai_chat;
using mirevan::ai_chat_test::ScopedEnv;
using mirevan::test::TempDir;

namespace fs = std::filesystem;

namespace {

ChildProcess start_sleeper()
{
    SpawnRequest request;
    request.program = "/bin/sleep";
    request.args = { "30" };
    auto child = spawn_process(request);
    EXPECT_TRUE(child.ok());
    return std::move(child).value();
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Starts a sleeping process for every launch and records what it saw.
class FakeRuntimeClient final : public RuntimeClient {
public:
    explicit FakeRuntimeClient(AiRuntimeRegistry& registry)
        : m_registry(registry)
    {
    }

    Result<LaunchedRuntime> launch_runtime_binary(fs::path const& program, AiProvider provider, ProviderConfig const& config) override
    {
        ++launches;
        launched_program = program;
        (void)m_registry.with_lock([&](AiRuntimeRegistry::State& state) { status_during_launch = state.runtimes.at(provider).status; });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (fail_with)
            return make_error(*fail_with);
        auto child = start_sleeper();
        pids.push_back(child.pid());
        return LaunchedRuntime { std::move(child), RuntimeEndpoint { configured_endpoint(provider, config), runtime_token(provider, config) } };
    }

    Task<Result<std::string>> ask_selected_provider(RuntimeEndpoint, AiProvider, ProviderConfig, fs::path, std::string, std::optional<AiChatImage>,
        OnDelta) override
    {
        co_return std::string("unused");
    }

    std::atomic<int> launches { 0 };
    fs::path launched_program;
    std::optional<RuntimeStatus> status_during_launch;
    std::optional<std::string> fail_with;
    std::vector<pid_t> pids;

private:
    AiRuntimeRegistry& m_registry;
};

RuntimeEntry const& entry_of(AiRuntimeRegistry::State const& state, AiProvider provider) { return state.runtimes.at(provider); }

RuntimeStatus status_of(AiRuntimeRegistry& registry, AiProvider provider)
{
    return *registry.with_lock([&](AiRuntimeRegistry::State& state) { return entry_of(state, provider).status; });
}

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
    config.token = "  set  ";
    EXPECT_EQ(runtime_token(AiProvider::Openclaw, config), "set");
    config.token = " \t ";
    EXPECT_EQ(runtime_token(AiProvider::Openclaw, config), " file token ");
    EXPECT_FALSE(runtime_token(AiProvider::Hermes, config));
    EXPECT_FALSE(runtime_token(AiProvider::Codex, config));

    ASSERT_TRUE(write_file_atomically(openclaw, R"({"gateway":{"auth":{"token":7}}})").ok());
    EXPECT_FALSE(runtime_token(AiProvider::Openclaw, config));

    auto security = "channel_list:\n  tavi:\n    settings:\n      token: vt-1\n";
    fs::create_directories(dir.path() / "home" / ".vantorix");
    fs::create_directories(dir.path() / "vhome");
    fs::create_directories(dir.path() / "conf");
    ASSERT_TRUE(write_file_atomically(dir.path() / "home" / ".vantorix" / ".security.yml", security).ok());
    ASSERT_TRUE(write_file_atomically(dir.path() / "conf" / ".security.yml", "channel_list:\n  tavi:\n    settings:\n      token: from-config\n").ok());
    ScopedEnv home("HOME", (dir.path() / "home").string());
    {
        ScopedEnv vantorix_home("VANTORIX_HOME", "");
        ScopedEnv vantorix_config("VANTORIX_CONFIG", (dir.path() / "conf" / "vantorix.yml").string());
        EXPECT_EQ(runtime_token(AiProvider::Vantorix, config), "from-config");
    }
    {
        // Only the chosen file is read, even when it is missing.
        ScopedEnv vantorix_home("VANTORIX_HOME", (dir.path() / "vhome").string());
        EXPECT_FALSE(runtime_token(AiProvider::Vantorix, config));
    }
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

TEST(AiChatRuntimeKey, tool_restriction_is_not_part_of_the_key_but_file_tokens_are)
{
    TempDir dir;
    auto openclaw = dir.path() / "openclaw.json";
    ScopedEnv env("OPENCLAW_CONFIG", openclaw.string());
    ProviderConfig config;
    auto key = runtime_config_key(AiProvider::Openclaw, config);
    EXPECT_EQ(key.endpoint, "ws://127.0.0.1:18789");
    config.disable_tool_skill_calls = false;
    EXPECT_EQ(runtime_config_key(AiProvider::Openclaw, config), key);
    ASSERT_TRUE(write_file_atomically(openclaw, R"({"gateway":{"auth":{"token":"t"}}})").ok());
    EXPECT_NE(runtime_config_key(AiProvider::Openclaw, config), key);
    config.external_binary = " /x ";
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
    changed.endpoint = "ws://127.0.0.1:19002";
    auto restarted = ensure_runtime_endpoint(f.registry, AiProvider::Openclaw, changed);
    ASSERT_TRUE(restarted.ok());
    EXPECT_EQ(f.client->launches, 2);
    EXPECT_TRUE(process_gone(f.client->pids.at(0)));
    EXPECT_FALSE(process_gone(f.client->pids.at(1)));
    stop_runtime_process(f.registry.with_lock([](AiRuntimeRegistry::State& state) { return std::move(state.runtimes.at(AiProvider::Openclaw).child); }).value());
    EXPECT_TRUE(process_gone(f.client->pids.at(1)));
}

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
        stop_runtime_process(std::exchange(entry.child, std::nullopt));
        return entry.message;
    });
    EXPECT_FALSE(*cleared);

    // No Binary Path for Vantorix: the setup block is the failure, nothing is launched.
    auto vantorix = ensure_runtime_endpoint(f.registry, AiProvider::Vantorix, ProviderConfig {});
    ASSERT_FALSE(vantorix.ok());
    EXPECT_NE(vantorix.error().find("Problem: Binary Path is empty."), std::string::npos);
    EXPECT_EQ(f.client->launches, 2);
    EXPECT_EQ(status_of(f.registry, AiProvider::Vantorix), RuntimeStatus::Failed);
}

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

TEST(AiChatRuntimeRegistry, a_failure_inside_the_lock_poisons_the_registry)
{
    AiRuntimeRegistry registry;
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
    stop_runtime_process(std::nullopt);

    // A runtime that ignores SIGTERM, with a helper in its group: both are
    // gone once the grace period has passed.
    TempDir dir;
    SpawnRequest request;
    request.program = "/bin/sh";
    request.args = { "-c", "trap '' TERM; sleep 30 & echo $! > " + (dir.path() / "helper").string() + "; wait" };
    auto stubborn = spawn_process(request);
    ASSERT_TRUE(stubborn.ok());
    auto stubborn_pid = stubborn->pid();
    auto helper_written = [&] {
        auto text = read_file(dir.path() / "helper");
        return text.ok() && text->ends_with("\n");
    };
    while (!helper_written())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto helper_pid = std::stoi(*read_file(dir.path() / "helper"));
    auto started = std::chrono::steady_clock::now();
    stop_runtime_process(std::move(*stubborn), std::chrono::milliseconds(200));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    EXPECT_TRUE(process_gone(stubborn_pid));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!process_gone(helper_pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(process_gone(helper_pid));
}

TEST(AiChatRuntimeRegistry, a_dead_runtime_is_started_again_and_none_outlives_the_registry)
{
    RegistryFixture f;
    auto config = f.config();
    ASSERT_TRUE(ensure_runtime_endpoint(f.registry, AiProvider::Openclaw, config).ok());
    ASSERT_EQ(f.client->pids.size(), 1u);
    ::kill(f.client->pids[0], SIGKILL);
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
