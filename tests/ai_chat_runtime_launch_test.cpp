/*
 * Checks how the gateway runtimes are started: which arguments, environment and folder a provider
 * gets, and which text the user sees when a start fails. The first tests look only at the prepared
 * request or the chosen folders and start nothing. The last ones launch small scripts from a
 * temporary folder through launch_runtime_binary. Those scripts and the folders around them take
 * the place of an installed Hermes, whose layout decides the result.
 */
#include "ai_chat/executables.hpp"
#include "ai_chat/runtime_launch.hpp"
#include "core/files.hpp"
#include "fixtures/ai_chat/fake_app.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <tuple>

using namespace mirevan;
using namespace mirevan::ai_chat;
using mirevan::ai_chat_test::ScopedEnv;
using mirevan::test::TempDir;

namespace fs = std::filesystem;

namespace {

// Creates missing parent folders too, so a test can lay out a whole tree by naming its files. By
// default the file is an executable script; passing false leaves it readable but not startable.
fs::path make_file(fs::path const& path, std::string const& text = "#!/bin/sh\n", bool executable = true)
{
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(write_file_atomically(path, text).ok());
    ::chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
}

// Nothing is returned for a name that was not set, which a comparison tells apart from a variable
// set to an empty text.
std::optional<std::string> env_of(SpawnRequest const& request, std::string const& name)
{
    for (auto const& [key, value] : request.extra_env) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

}

TEST(AiChatRuntimeLaunch, gateway_arguments_and_environment)
{
    using Args = std::vector<std::string>;
    struct Case {
        AiProvider provider;
        std::string endpoint;
        Args args;
    };
    // For OpenClaw the port is taken from the endpoint and written as a plain number: "0443"
    // becomes "443", and an endpoint without a port gives 18789. Vantorix gets the same single
    // argument whatever the port.
    std::vector<Case> const cases {
        { AiProvider::Vantorix, "ws://127.0.0.1:18790/tavi/ws", { "gateway" } },
        { AiProvider::Openclaw, "ws://127.0.0.1:19001", { "gateway", "run", "--port", "19001" } },
        { AiProvider::Openclaw, "ws://127.0.0.1", { "gateway", "run", "--port", "18789" } },
        { AiProvider::Openclaw, "wss://gw.example.org:0443/x", { "gateway", "run", "--port", "443" } },
        // The port the gateway opens is the one the connection goes to: the
        // scheme in any case, and an address no connection takes (a signed
        // port) leaves the default.
        { AiProvider::Openclaw, "WS://127.0.0.1:19002", { "gateway", "run", "--port", "19002" } },
        { AiProvider::Openclaw, "ws://127.0.0.1:+19003", { "gateway", "run", "--port", "18789" } },
        { AiProvider::Hermes, "ws://127.0.0.1:43112/api/ws", {} },
        { AiProvider::Codex, "", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.endpoint);
        EXPECT_EQ(provider_launch_args(c.provider, c.endpoint), c.args);
    }
    auto request = gateway_spawn_request("/opt/openclaw", AiProvider::Openclaw, "ws://127.0.0.1:19001");
    EXPECT_EQ(request.program, "/opt/openclaw");
    EXPECT_EQ(env_of(request, "MIREVAN_PROVIDER"), "openclaw");
    EXPECT_EQ(env_of(request, "MIREVAN_WS_ENDPOINT"), "ws://127.0.0.1:19001");
    EXPECT_FALSE(request.working_dir);
    // All three streams are closed off from the application, so the gateway can neither wait for
    // input nor block on output that nobody reads.
    EXPECT_EQ(request.stdin_mode, StdioMode::Null);
    EXPECT_EQ(request.stdout_mode, StdioMode::Null);
    EXPECT_EQ(request.stderr_mode, StdioMode::Null);
}

// The steps build on each other: files are added to one tree, and each check depends on what
// exists by then.
TEST(AiChatRuntimeLaunch, hermes_python_source_root_and_port)
{
    TempDir dir;
    auto const root = dir.path() / "hermes-src";
    make_file(root / "tui_gateway" / "entry.py", "");
    auto const hermes = make_file(root / "venv" / "bin" / "hermes");
    // A tui_gateway folder without entry.py nearer to the program does not count.
    fs::create_directories(root / "venv" / "tui_gateway");

    // First no interpreter is there, then python, then python3 beside it. The last step shows that
    // python3 is preferred when both exist.
    EXPECT_EQ(hermes_gateway_python_path(hermes).error(), "cannot find python next to hermes binary: " + hermes.string());
    make_file(hermes.parent_path() / "python");
    EXPECT_EQ(*hermes_gateway_python_path(hermes), hermes.parent_path() / "python");
    make_file(hermes.parent_path() / "python3");
    EXPECT_EQ(*hermes_gateway_python_path(hermes), hermes.parent_path() / "python3");
    // A bare command name has no folder in which to look for an interpreter.
    EXPECT_EQ(hermes_gateway_python_path("hermes").error(), "cannot resolve hermes python from binary path: hermes");
    // The search goes upwards from venv/bin, passes the incomplete tui_gateway folder in venv and
    // stops at the first folder that holds tui_gateway/entry.py.
    EXPECT_EQ(*hermes_gateway_source_root(hermes), root);
    auto lone = make_file(dir.path() / "lone" / "hermes");
    EXPECT_EQ(hermes_gateway_source_root(lone).error(), "cannot find Hermes tui_gateway source root above " + lone.string());

    // Without HOME, and with a source folder not called "hermes-agent", no home can be chosen;
    // this is why HERMES_HOME is expected to be missing below.
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv python_path("PYTHONPATH", "/a:/b");
    // Another host or path in the endpoint: only its port is used.
    auto request = hermes_spawn_request(hermes, "ws://example.org/elsewhere");
    ASSERT_TRUE(request.ok()) << request.error();
    EXPECT_EQ(request->program, hermes.parent_path() / "python3");
    ASSERT_EQ(request->args.size(), 3u);
    EXPECT_EQ(request->args[0], "-c");
    EXPECT_EQ(request->args[1], hermes_gateway_script());
    // The endpoint names no port, so the Hermes default is passed on; the request with port 5001
    // further down shows the other case.
    EXPECT_EQ(request->args[2], "43112");
    EXPECT_EQ(request->working_dir, root);
    EXPECT_EQ(env_of(*request, "PYTHONPATH"), root.string() + ":/a:/b");
    EXPECT_EQ(env_of(*request, "HERMES_PYTHON_SRC_ROOT"), root.string());
    EXPECT_EQ(env_of(*request, "HERMES_CWD"), root.string());
    EXPECT_FALSE(env_of(*request, "HERMES_HOME"));
    EXPECT_FALSE(env_of(*request, "MIREVAN_PROVIDER"));
    EXPECT_EQ(hermes_spawn_request(hermes, "ws://127.0.0.1:5001/api/ws")->args[2], "5001");

    // The root comes first and the old list follows unchanged, empty entries included. A root that
    // contains the separator itself is returned alone, since in a list it would read as two
    // folders.
    EXPECT_EQ(prepend_python_path("/src", std::nullopt), "/src");
    EXPECT_EQ(prepend_python_path("/src", "/a::/b"), "/src:/a::/b");
    EXPECT_EQ(prepend_python_path("/s:rc", "/a"), "/s:rc");

    auto script = std::string(hermes_gateway_script());
    // The script is only compared as text, not run. These lines tie it to the rest: the handler it
    // imports, the path the client connects to, and the loopback address it listens on.
    EXPECT_NE(script.find("from tui_gateway.ws import handle_ws"), std::string::npos);
    EXPECT_NE(script.find("@app.websocket(\"/api/ws\")"), std::string::npos);
    EXPECT_NE(script.find("uvicorn.run(app, host=\"127.0.0.1\", port=port, log_level=\"warning\", proxy_headers=False)"), std::string::npos);
}

TEST(AiChatRuntimeLaunch, hermes_home_choice)
{
    TempDir dir;
    // The outer folder counts as a home only because the source folder in it is called
    // "hermes-agent"; the folder "src" has no such effect.
    auto const outer = dir.path() / "outer";
    auto const agent = outer / "hermes-agent";
    auto const other = dir.path() / "src";
    auto const home = dir.path() / "home";
    fs::create_directories(agent);
    fs::create_directories(other);
    fs::create_directories(home);

    // Nothing configured anywhere: the parent of "hermes-agent", else ~/.hermes.
    EXPECT_EQ(resolve_hermes_home(agent, home), outer);
    EXPECT_EQ(resolve_hermes_home(other, home), home / ".hermes");
    EXPECT_EQ(resolve_hermes_home(other, std::nullopt), std::nullopt);
    // A configured ~/.hermes wins over an unconfigured parent...
    make_file(home / ".hermes" / "config.yaml", "");
    EXPECT_EQ(resolve_hermes_home(agent, home), home / ".hermes");
    // ...but not over a configured one.
    make_file(outer / ".env", "");
    // Both candidates are configured now, one by .env and one by config.yaml, and the parent of
    // the source folder wins.
    EXPECT_EQ(resolve_hermes_home(agent, home), outer);
    EXPECT_TRUE(hermes_home_has_config(outer));
    EXPECT_FALSE(hermes_home_has_config(other));
}

TEST(AiChatRuntimeLaunch, launch_failures_are_setup_problems)
{
    TempDir dir;
    ProviderConfig config;
    // No path is configured, so the text names the bundled runtime as the current value.
    auto missing = launch_runtime_binary(dir.path() / "none", AiProvider::Vantorix, config);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), runtime_binary_not_file_error(AiProvider::Vantorix, std::nullopt, dir.path() / "none"));
    EXPECT_NE(missing.error().find("\nCurrent value: bundled runtime\n"), std::string::npos);

    // The file exists but lacks the execute bit, so the failure comes from the system at the start
    // and carries its message.
    auto not_executable = make_file(dir.path() / "vantorix", "#!/bin/sh\n", false);
    auto refused = launch_runtime_binary(not_executable, AiProvider::Vantorix, config);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), runtime_launch_failed_error(AiProvider::Vantorix, not_executable, "Permission denied"));

    auto hermes = make_file(dir.path() / "hermes" / "hermes");
    // The program itself could be started, but no interpreter lies next to it; the launch ends
    // with the setup text before any process exists.
    auto incomplete = launch_runtime_binary(hermes, AiProvider::Hermes, config);
    ASSERT_FALSE(incomplete.ok());
    EXPECT_EQ(incomplete.error(), hermes_runtime_setup_error(hermes, "cannot find python next to hermes binary: " + hermes.string()));
    // Spells out the whole message once, while the checks above rely on the functions that build
    // it.
    EXPECT_EQ(incomplete.error(),
        "AI Agent setup problem.\nProvider: Hermes\nProblem: Hermes runtime folder is incomplete or cannot be started.\n\nHow to fix:\n"
        "1. Open Mirevan Help and read the \"Configure AI Runtime\" page.\n2. Open Settings > AI Chat and update Binary Path.\nBinary: "
            + hermes.string() + "\nDetail: cannot find python next to hermes binary: " + hermes.string()
            + "\nThe Hermes folder must include the gateway source and a python/python3 runtime next to the hermes binary.\n"
              "For Hermes, leave Binary Path empty to use `hermes` from PATH, or set an absolute executable path. If you rely on PATH, restart "
              "Mirevan after changing PATH.");
}

TEST(AiChatRuntimeLaunch, hermes_launched_without_a_token_gets_a_fresh_one_in_its_environment_only)
{
    TempDir dir;
    auto const root = dir.path() / "hermes-src";
    make_file(root / "tui_gateway" / "entry.py", "");
    auto const hermes = make_file(root / "bin" / "hermes");
    // A stand-in python: records its arguments and the token it was given.
    make_file(hermes.parent_path() / "python3",
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.$$\"\nprintf '%s' \"$MIREVAN_HERMES_TOKEN\" > \"$0.token.$$\"\n");

    // Returns the token the client would use, the token the process saw and the arguments it got.
    // The script puts its own process id into the file names, so launches do not overwrite each
    // other, and the wait ensures that the files are complete before they are read.
    auto launch = [&](ProviderConfig const& config) {
        auto launched = launch_runtime_binary(hermes, AiProvider::Hermes, config);
        EXPECT_TRUE(launched.ok()) << launched.error();
        auto pid = launched->child->pid();
        EXPECT_TRUE(launched->child->wait().ok());
        auto const base = (hermes.parent_path() / "python3").string();
        auto args = read_file(base + ".args." + std::to_string(pid));
        auto given = read_file(base + ".token." + std::to_string(pid));
        EXPECT_TRUE(args && given);
        return std::tuple { launched->endpoint.token, given ? *given : std::string(), args ? *args : std::string() };
    };
    ScopedEnv home("HOME", dir.path().string());
    auto [first, first_given, first_args] = launch(ProviderConfig {});
    auto [second, second_given, second_args] = launch(ProviderConfig {});
    ASSERT_TRUE(first && second);
    // 32 random bytes, told to the gateway and used by the client; never on
    // the command line; another one for each launch.
    EXPECT_EQ(first->size(), 43u);
    EXPECT_EQ(first_given, *first);
    EXPECT_EQ(second_given, *second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first_args.find(*first), std::string::npos);
    EXPECT_EQ(second_args.find(*second), std::string::npos);

    // The user's token is the one both sides use.
    ProviderConfig configured;
    // The blanks are there to be trimmed: both the client and the gateway must end up with "mine".
    configured.token = " mine ";
    auto [token, given, args] = launch(configured);
    EXPECT_EQ(token, std::optional<std::string>("mine"));
    EXPECT_EQ(given, "mine");
}
