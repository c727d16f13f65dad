#include "ai_chat/registry.hpp"
#include "core/files.hpp"
#include "fixtures/ai_chat/fake_app.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <csignal>
#include <cstdlib>
#include <thread>

using namespace mirevan;
using namespace mirevan::ai_chat;
using mirevan::ai_chat_test::call_command;
using mirevan::ai_chat_test::FakeApp;
using mirevan::ai_chat_test::fixtures_dir;
using mirevan::ai_chat_test::ScopedEnv;
using mirevan::test::TempDir;
using namespace std::chrono_literals;

namespace fs = std::filesystem;

namespace {

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

bool wait_until(std::function<bool()> const& done, std::chrono::milliseconds limit = 5s)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The runtime processes the stand-in recorded, by pid.
std::vector<pid_t> recorded_pids(fs::path const& record)
{
    std::vector<pid_t> pids;
    for (auto const& entry : fs::directory_iterator(record))
        pids.push_back(std::stoi(entry.path().filename().string()));
    std::sort(pids.begin(), pids.end());
    return pids;
}

Result<Json> configure(AppHandle& app, AiProvider provider, Json const& settings)
{
    Json patch = Json::object();
    patch["provider"] = provider_id(provider);
    patch[std::string(provider_id(provider))] = settings;
    auto view = call_command(app, "set_ai_chat_config", dump_json(Json { { "patch", patch } }));
    // Only the question's own events are looked at.
    if (auto* fake = dynamic_cast<FakeApp*>(&app))
        fake->clear_events();
    return view;
}

// A long question by default: it must still reach the runtime as one text
// frame.
Result<Json> ask(AppHandle& app, std::string message = std::string(20000, 'q'))
{
    Json args = { { "message", std::move(message) }, { "imageDataUrl", nullptr }, { "imagePath", nullptr }, { "requestId", "r" } };
    return call_command(app, "ask_ai_chat_stream", dump_json(args));
}

std::vector<std::string> deltas_of(FakeApp& app)
{
    std::vector<std::string> deltas;
    for (auto const& [target, name, payload] : app.events_named("ai-chat-token")) {
        if (!payload["begin"].template get<bool>() && !payload["done"].template get<bool>())
            deltas.push_back(payload["delta"].get<std::string>());
    }
    return deltas;
}

RuntimeStatus status_of(AppHandle& app, AiProvider provider)
{
    return *app.services().get<ai_chat::AiRuntimeRegistry>()->with_lock([&](AiRuntimeRegistry::State& state) { return state.runtimes.at(provider).status; });
}

}

TEST(AiChatRuntimeRun, a_stand_in_runtime_is_started_reused_restarted_and_stopped)
{
    TempDir dir;
    auto const record = dir.path() / "record";
    fs::create_directories(record);
    ScopedEnv record_env("MIREVAN_STAND_IN_RECORD", record.string());
    auto const runtime = (fixtures_dir() / "stand_in_vantorix.py").string();
    std::vector<pid_t> pids;
    {
        FakeApp app(dir.path() / "data");
        // The settings always give Vantorix its default endpoint.
        std::string const endpoint = "ws://127.0.0.1:18790/tavi/ws";
        ASSERT_TRUE(configure(app, AiProvider::Vantorix, { { "externalBinary", runtime } }).ok());

        // Nobody started the runtime: the question does, and waits for it.
        auto reply = ask(app);
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ((*reply)["answer"], "Stand-in answer.");
        EXPECT_EQ(deltas_of(app), (std::vector<std::string> { "Stand-in answer", "." }));
        EXPECT_EQ(status_of(app, AiProvider::Vantorix), RuntimeStatus::Ready);
        pids = recorded_pids(record);
        ASSERT_EQ(pids.size(), 1u);
        auto launched = Json::parse(*read_file(record / std::to_string(pids[0])));
        EXPECT_EQ(launched["argv"], Json::array({ "gateway" }));
        EXPECT_EQ(launched["provider"], "vantorix");
        EXPECT_EQ(launched["endpoint"], endpoint);
        // The runtime leads a process group of its own.
        EXPECT_EQ(launched["pgid"], pids[0]);

        // Unchanged settings: the same process answers again.
        ASSERT_TRUE(ask(app).ok());
        EXPECT_EQ(recorded_pids(record).size(), 1u);

        // A new token stops the old runtime; the next questions, two at
        // once, start one new process.
        ASSERT_TRUE(configure(app, AiProvider::Vantorix, { { "token", "new-token" } }).ok());
        EXPECT_EQ(status_of(app, AiProvider::Vantorix), RuntimeStatus::Stopped);
        EXPECT_TRUE(wait_until([&] { return process_gone(pids[0]); }));
        Result<Json> first = make_error("not run");
        Result<Json> second = make_error("not run");
        std::thread other([&] { second = ask(app); });
        first = ask(app);
        other.join();
        EXPECT_TRUE(first.ok()) << first.error();
        EXPECT_TRUE(second.ok()) << second.error();
        auto const all = recorded_pids(record);
        ASSERT_EQ(all.size(), 2u);
        // The new process is the one that is not the first: process ids
        // wrap around, so it need not be the larger.
        pid_t const restarted = all[0] == pids[0] ? all[1] : all[0];
        EXPECT_NE(restarted, pids[0]);
        pids = { restarted };
        EXPECT_FALSE(process_gone(pids[0]));
    }
    // The program's end takes its runtimes with it.
    EXPECT_TRUE(wait_until([&] { return process_gone(pids[0]); }));
}

TEST(AiChatRuntimeRun, hermes_answers_through_the_gateway_script_which_refuses_browsers_and_wrong_tokens)
{
    // The gateway script needs fastapi and uvicorn (scripts/setup installs them).
    if (std::system("/usr/bin/python3 -c 'import fastapi, uvicorn' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3 with fastapi and uvicorn is not installed";
    TempDir dir;
    auto const root = dir.path() / "hermes-agent";
    fs::copy(fixtures_dir() / "hermes", root, fs::copy_options::recursive);
    auto const hermes = root / "bin" / "hermes";
    fs::create_directories(hermes.parent_path());
    ASSERT_TRUE(write_file_atomically(hermes, "#!/bin/sh\n").ok());
    fs::permissions(hermes, fs::perms::owner_all);
    fs::create_symlink("/usr/bin/python3", hermes.parent_path() / "python3");

    FakeApp app(dir.path() / "data");
    // The settings always give Hermes its default endpoint; the token goes
    // to the script, and from the client in the address.
    unsigned short const port = 43112;
    ASSERT_TRUE(configure(app, AiProvider::Hermes, { { "externalBinary", hermes.string() }, { "token", "s3cret &x" } }).ok());
    auto reply = ask(app);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ((*reply)["answer"], "Hermes answer");
    EXPECT_EQ(deltas_of(app), (std::vector<std::string> { "Hermes ", "answer" }));

    // The gateway closes the connection after three pieces: they are the
    // answer.
    reply = ask(app, "please close after three pieces");
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ((*reply)["answer"], "one two three");
    EXPECT_EQ(deltas_of(app), (std::vector<std::string> { "Hermes ", "answer", "one ", "two ", "three" }));

    // A page in a browser always sends Origin; a rebound name keeps its own
    // Host; another local program does not know the token. Their upgrades
    // are refused; a local client's with the token is accepted.
    auto handshake = [&](std::optional<std::string> origin, std::string const& host, std::string const& target) {
        namespace beast = boost::beast;
        boost::asio::io_context context;
        beast::websocket::stream<boost::asio::ip::tcp::socket> ws(context);
        beast::error_code ec;
        ws.next_layer().connect({ boost::asio::ip::make_address("127.0.0.1"), port }, ec);
        if (ec)
            return ec.message();
        ws.set_option(beast::websocket::stream_base::decorator([origin](beast::websocket::request_type& request) {
            if (origin)
                request.set(beast::http::field::origin, *origin);
        }));
        ws.handshake(host, target, ec);
        return ec ? ec.message() : std::string("accepted");
    };
    std::string const local = "127.0.0.1:" + std::to_string(port);
    std::string const with_token = "/api/ws?token=s3cret%20%26x";
    EXPECT_EQ(handshake(std::nullopt, local, with_token), "accepted");
    EXPECT_EQ(handshake(std::nullopt, "localhost:" + std::to_string(port), with_token), "accepted");
    EXPECT_NE(handshake("https://example.org", local, with_token), "accepted");
    EXPECT_NE(handshake("null", "localhost", with_token), "accepted");
    EXPECT_NE(handshake(std::nullopt, "attacker.example:" + std::to_string(port), with_token), "accepted");
    for (auto const* target : { "/api/ws", "/api/ws?token=", "/api/ws?token=s3cret", "/api/ws?token=s3cret%20%26xx" })
        EXPECT_NE(handshake(std::nullopt, local, target), "accepted") << target;

    // With no token set, the gateway launched for the question still takes
    // only this program's connections: it was given a token of its own.
    ASSERT_TRUE(configure(app, AiProvider::Hermes, { { "externalBinary", hermes.string() }, { "token", "" } }).ok());
    reply = ask(app);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ((*reply)["answer"], "Hermes answer");
    auto launched_token = *app.services().get<ai_chat::AiRuntimeRegistry>()->with_lock([](AiRuntimeRegistry::State& state) {
        auto const& endpoint = state.runtimes.at(AiProvider::Hermes).endpoint;
        return endpoint ? endpoint->token.value_or("") : std::string();
    });
    ASSERT_EQ(launched_token.size(), 43u);
    for (auto const* target : { "/api/ws", "/api/ws?token=", "/api/ws?token=s3cret%20%26x" })
        EXPECT_NE(handshake(std::nullopt, local, target), "accepted") << target;
    EXPECT_EQ(handshake(std::nullopt, local, "/api/ws?token=" + launched_token), "accepted");
}
