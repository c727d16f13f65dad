/*
 * Runs the client against a scripted WebSocket gateway and checks what it sends, what it streams
 * and how a question ends. A full exchange goes: challenge, signed `connect`, `chat.send`,
 * `agent.wait`, chat events and, when nothing was streamed, the history. A script plays the
 * gateway's half and `Received` records the client's frames. `ask` calls the client directly,
 * while `ask_launched` goes through `ask_selected_provider` with the liveness, progress and
 * withdrawal hooks. Both stop the server before returning, and the tests read what the script
 * recorded after that.
 */
#include "ai_chat/device_identity.hpp"
#include "ai_chat/openclaw_client.hpp"
#include "ai_chat/runtime_protocol.hpp"
#include "ai_chat/text.hpp"
#include "core/files.hpp"
#include "support/ed25519.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_peer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace mirevan;
using namespace mirevan::ai_chat;
using mirevan::test::ScriptedWsServer;
using mirevan::test::TempDir;
using mirevan::test::verify_ed25519;
using mirevan::test::WsPeer;
using namespace std::chrono_literals;

namespace {

using SortedJson = nlohmann::json;

// What the scripted gateway received, in order; null for the end of the
// connection.
class Received {
public:
    // Takes the client's next frame. An empty text is recorded as null, so a test can also check
    // that nothing more was sent. Reading and parsing stay outside the lock, which is held just
    // for the append, so a slow client does not block `frames`.
    SortedJson read(WsPeer& peer)
    {
        auto text = peer.read();
        auto value = text.empty() ? SortedJson() : SortedJson::parse(text);
        std::lock_guard lock(m_mutex);
        m_frames.push_back(value);
        return value;
    }
    // Returns a copy, so the caller can index it without holding the lock.
    std::vector<SortedJson> frames() const
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<SortedJson> m_frames;
};

// The `id` is a fixed word for each kind of request (`connect`, `chat`, `wait`, `history`), and an
// answer must carry the word of the request it belongs to.
std::string response(std::string const& id, SortedJson const& payload) { return SortedJson { { "type", "res" }, { "id", id }, { "ok", true }, { "payload", payload } }.dump(); }

// `error` stands in place of `payload`; the client takes its text from the `message` inside when
// there is one and has a fixed text otherwise.
std::string failed(std::string const& id, SortedJson const& error) { return SortedJson { { "type", "res" }, { "id", id }, { "ok", false }, { "error", error } }.dump(); }

// The text is the whole answer so far and not the new piece, so a script sends `Hel` and then
// `Hello`.
std::string chat_event(std::string const& run, std::string const& state, std::string const& text)
{
    return SortedJson { { "type", "event" }, { "event", "chat" },
        { "payload", { { "runId", run }, { "state", state }, { "message", { { "role", "assistant" }, { "text", text } } } } } }
        .dump();
}

// The gateway's side of signing in: an unrelated event, the challenge, then
// the "connect" request answered.
void sign_in(WsPeer& peer, Received& received, std::string const& connect_answer = response("connect", { { "type", "hello-ok" } }))
{
    // The client must pass over events it is not waiting for, so this one comes before the
    // challenge.
    peer.send(R"({"type":"event","event":"tick","payload":{"ts":1}})");
    peer.send(R"({"type":"event","event":"connect.challenge","payload":{"nonce":"n-1","ts":2},"seq":1})");
    // Reading first keeps the order real: the answer leaves after the request has come in.
    received.read(peer);
    peer.send(connect_answer);
}

// Signs in, takes "chat.send" and answers it with the payload.
void start_chat(WsPeer& peer, Received& received, SortedJson const& chat_payload)
{
    sign_in(peer, received);
    received.read(peer);
    peer.send(response("chat", chat_payload));
}

// What one question gave: the final answer or error, and the pieces passed on while it ran.
struct Outcome {
    Result<std::string> answer;
    std::vector<std::string> deltas;
};

// Cuts the connecting and retry times only. The read limits and the wait slice keep their
// defaults, so a test that depends on one of those sets it itself.
OpenclawLimits quick_limits()
{
    OpenclawLimits limits;
    limits.ws.connect_window = 1s;
    limits.ws.attempt_timeout = 500ms;
    limits.ws.retry_pause = 50ms;
    limits.start_retry_pause = 50ms;
    return limits;
}

// `launched` tells the client that the application started this gateway, which lets it ask again
// after a retryable refusal. The default stands for a gateway that was already running.
Outcome ask(ScriptedWsServer& server, std::filesystem::path const& state_dir, std::optional<std::string> token = std::nullopt,
    OpenclawLimits limits = quick_limits(), bool launched = false)
{
    std::vector<std::string> deltas;
    OpenclawConnection connection { server.url(), std::move(token), launched };
    auto answer = run_blocking(ask_openclaw(connection, state_dir, "What is this?", std::nullopt, [&](std::string delta) { deltas.push_back(delta); }, limits));
    // The gateway's script ends once the client has gone.
    server.stop();
    // `deltas` is moved only here because the callback writes to it by reference until the
    // question has ended.
    return { std::move(answer), std::move(deltas) };
}

}

TEST(AiChatOpenclawClient, signs_in_streams_the_run_and_skips_other_runs)
{
    TempDir dir;
    Received received;
    ScriptedWsServer server([&](WsPeer& peer) {
        start_chat(peer, received, { { "runId", "run-1" }, { "status", "started" } });
        // Takes `agent.wait`, so the events below arrive while the wait is still unanswered.
        received.read(peer);
        // An event for another run must leave neither a delta nor an answer behind.
        peer.send(chat_event("other-run", "delta", "not ours"));
        peer.send(chat_event("run-1", "delta", "Hel"));
        peer.send(chat_event("run-1", "delta", "Hello"));
        // The final event comes before the "agent.wait" response.
        peer.send(chat_event("run-1", "final", "Hello world"));
        peer.send(response("wait", { { "runId", "run-1" }, { "status", "ok" } }));
        // Nothing more should come: this read sees the end of the connection, which becomes the
        // fourth, null frame.
        received.read(peer);
    });
    // The blanks and the newline show that the token is trimmed before use; the checks below
    // expect `tok` in the request, in the signed text and in the HTTP header.
    auto outcome = ask(server, dir.path(), std::string("  tok \n"));
    ASSERT_TRUE(outcome.answer.ok()) << outcome.answer.error();
    EXPECT_EQ(*outcome.answer, "Hello world");
    // The pieces are cut from full texts: `Hel`, then `Hello` adds `lo`, then `Hello world` adds `
    // world`. Joined, they give the answer.
    EXPECT_EQ(outcome.deltas, (std::vector<std::string> { "Hel", "lo", " world" }));

    auto frames = received.frames();
    ASSERT_EQ(frames.size(), 4u);
    auto const& connect = frames[0];
    EXPECT_EQ(connect["id"], "connect");
    EXPECT_EQ(connect["method"], "connect");
    EXPECT_EQ(connect["type"], "req");
    auto const& params = connect["params"];
    EXPECT_EQ(params["auth"]["token"], "tok");
    EXPECT_EQ(params["client"]["platform"], openclaw_client::platform);
    auto const& device = params["device"];
    EXPECT_EQ(device["nonce"], "n-1");
    // The token is signed exactly as it is sent.
    auto public_key = base64url_decode_strict(device["publicKey"].get<std::string>());
    auto signature = base64url_decode_strict(device["signature"].get<std::string>());
    ASSERT_TRUE(public_key.ok() && signature.ok());
    // Builds the signed text again from the id and time the client sent plus the token and nonce
    // this test knows, so the check fails if what was signed differs from what was sent.
    auto signed_text = openclaw_signed_text(device["id"].get<std::string>(), device["signedAt"].get<std::uint64_t>(), std::string("tok"), "n-1");
    EXPECT_TRUE(verify_ed25519(*public_key, signed_text, *signature));
    // Signing in also leaves the device identity in the state folder.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "openclaw-device.json"));

    auto const& chat = frames[1];
    EXPECT_EQ(chat["method"], "chat.send");
    EXPECT_EQ(chat["params"]["message"], "What is this?");
    EXPECT_TRUE(chat["params"]["sessionKey"].get<std::string>().starts_with("mirevan:"));
    // 44 is the 8 characters of `mirevan:` and 36 more, the length of a UUID in text form.
    EXPECT_EQ(chat["params"]["sessionKey"].get<std::string>().size(), 44u);
    EXPECT_TRUE(chat["params"]["idempotencyKey"].get<std::string>().starts_with("mirevan-"));
    EXPECT_EQ(frames[2]["method"], "agent.wait");
    // 60000 ms is the default wait slice, which `quick_limits` leaves alone.
    EXPECT_EQ(frames[2]["params"], (SortedJson { { "runId", "run-1" }, { "timeoutMs", 60000 } }));
    // No history was asked for: the connection just ended.
    EXPECT_TRUE(frames[3].is_null());

    // The opening HTTP request carries the token too, and a question that goes well needs just one
    // connection.
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0][boost::beast::http::field::authorization], "Bearer tok");
}

TEST(AiChatOpenclawClient, each_way_a_question_ends)
{
    using Script = std::function<void(WsPeer&, Received&)>;
    struct Case {
        char const* name;
        Script script;
        // The answer, or "error: " and the error text.
        std::string outcome;
        std::vector<std::string> deltas;
    };
    auto started = SortedJson { { "runId", "r" }, { "status", "started" } };
    // Makes the last step of a script: takes the history request and answers with these messages,
    // under the session key the client itself sent. The messages are copied into the lambda since
    // it runs after this call has returned.
    auto history_answer = [](SortedJson messages) {
        return [messages](WsPeer& peer, Received& received) {
            auto history = received.read(peer);
            peer.send(response("history", { { "sessionKey", history["params"]["sessionKey"] }, { "messages", messages } }));
        };
    };
    // Plays the shared start up to the `agent.wait` request, which is read but not answered;
    // `rest` decides how the run ends.
    auto after_wait = [&](std::function<void(WsPeer&, Received&)> rest) {
        return [started, rest](WsPeer& peer, Received& received) {
            start_chat(peer, received, started);
            received.read(peer);
            rest(peer, received);
        };
    };
    // The scripts differ in how the gateway stops. A finished wait without streamed text makes the
    // client ask for the history, and a `timeout` that comes at once is an error. Outcome and
    // deltas are compared separately because a piece can be passed on although the question fails,
    // as with the blank immediate answer.
    std::vector<Case> const cases {
        { "an immediate answer skips the run",
            [](WsPeer& peer, Received& received) {
                start_chat(peer, received, { { "text", "right away" } });
                received.read(peer);
            },
            "right away", { "right away" } },
        { "a blank immediate answer", [](WsPeer& peer, Received& received) { start_chat(peer, received, { { "text", " " } }); },
            "error: empty openclaw response", { " " } },
        { "without a run id the idempotency key names the run",
            [](WsPeer& peer, Received& received) {
                start_chat(peer, received, { { "status", "started" } });
                // The key from `chat.send` has to appear here as the run id, and the script sends
                // it back in the event so that the client recognises its run.
                auto wait = received.read(peer);
                peer.send(chat_event(wait["params"]["runId"], "final", "keyed"));
            },
            "keyed", { "keyed" } },
        { "nothing streamed: the history answers",
            after_wait([&](WsPeer& peer, Received& received) {
                peer.send(response("wait", { { "status", "ok" } }));
                // The last assistant message counts, not the last message: `older` comes before it
                // and the user's `q` after it.
                history_answer({ { { "role", "assistant" }, { "text", "older" } }, { { "role", "assistant" }, { "text", "from history" } },
                    { { "role", "user" }, { "text", "q" } } })(peer, received);
            }),
            "from history", { "from history" } },
        { "a wait without payload ends the run too",
            after_wait([&](WsPeer& peer, Received& received) {
                // A wait answered with `ok` and no status is taken as finished, so the history is
                // asked for next.
                peer.send(R"({"type":"res","id":"wait","ok":true})");
                // The text may also come as a list of typed parts instead of a `text` member.
                history_answer({ { { "role", "assistant" }, { "content", { { { "type", "text" }, { "text", "parts" } } } } } })(peer, received);
            }),
            "parts", { "parts" } },
        { "a history whose last assistant message has no text",
            after_wait([&](WsPeer& peer, Received& received) {
                peer.send(response("wait", { { "status", "complete" } }));
                // The last assistant message has an empty content list. The client must not go
                // back to `older`, which would pass off a previous message as this answer.
                history_answer({ { { "role", "assistant" }, { "text", "older" } }, { { "role", "assistant" }, { "content", SortedJson::array() } } })(
                    peer, received);
            }),
            "error: empty openclaw response", {} },
        { "the connection ends after some text",
            after_wait([](WsPeer& peer, Received&) {
                // This text is all there is when the connection closes, so it becomes the answer
                // and the early end is no error.
                peer.send(chat_event("r", "delta", "partial"));
                peer.close();
            }),
            "partial", { "partial" } },
        { "a chat error event", after_wait([](WsPeer& peer, Received&) { peer.send(R"({"type":"event","event":"chat","payload":{"runId":"r","state":"error","errorMessage":"quota"}})"); }),
            "error: quota", {} },
        { "the agent timed out", after_wait([](WsPeer& peer, Received&) { peer.send(response("wait", { { "status", "timeout" } })); }),
            "error: openclaw agent timed out waiting for response", {} },
        { "the agent failed", after_wait([](WsPeer& peer, Received&) { peer.send(response("wait", { { "status", "error" }, { "error", "boom" } })); }),
            "error: boom", {} },
        { "another status", after_wait([](WsPeer& peer, Received&) { peer.send(response("wait", { { "status", "cancelled" } })); }),
            "error: openclaw agent finished with status cancelled", {} },
        { "a refused wait", after_wait([](WsPeer& peer, Received&) { peer.send(failed("wait", { { "message", "denied" } })); }), "error: denied", {} },
        { "a refused sign-in without a message",
            [](WsPeer& peer, Received& received) { sign_in(peer, received, failed("connect", { { "code", 1 } })); },
            "error: openclaw request failed", {} },
        { "a refused chat",
            [](WsPeer& peer, Received& received) {
                sign_in(peer, received);
                received.read(peer);
                peer.send(failed("chat", { { "message", "busy" } }));
            },
            "error: busy", {} },
        { "the gateway goes while the chat response is awaited",
            [](WsPeer& peer, Received& received) {
                sign_in(peer, received);
                received.read(peer);
                // Closes after `chat.send` was read, so the error names the request that stayed
                // unanswered, `chat`.
                peer.close();
            },
            "error: missing openclaw response chat", {} },
        { "a frame that is no frame",
            [](WsPeer& peer, Received& received) {
                sign_in(peer, received);
                received.read(peer);
                // The type is matched by exact case, so `RES` ends the question as an unknown
                // variant instead of being skipped like an unrelated event.
                peer.send(R"({"type":"RES","id":"chat","ok":true})");
            },
            "error: openclaw response: unknown variant \"RES\", expected one of `req`, `res`, `event`", {} },
        { "a challenge without a nonce", [](WsPeer& peer, Received&) { peer.send(R"({"type":"event","event":"connect.challenge","payload":{"nonce":5}})"); },
            "error: missing openclaw connect.challenge nonce", {} },
        { "the gateway goes before the challenge", [](WsPeer& peer, Received&) { peer.close(); }, "error: missing openclaw connect.challenge", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case means that no case depends on a device identity an earlier
        // one stored.
        TempDir dir;
        Received received;
        ScriptedWsServer server([&](WsPeer& peer) {
            c.script(peer, received);
            // Keeps the connection open after the script, so the outcome comes from the frames
            // that were sent and not from the server hanging up.
            peer.wait_for_client_end();
        });
        auto outcome = ask(server, dir.path());
        // Folds answer and error into one string so that both kinds fit in the same column of the
        // table.
        EXPECT_EQ(outcome.answer.ok() ? *outcome.answer : "error: " + outcome.answer.error(), c.outcome);
        EXPECT_EQ(outcome.deltas, c.deltas);
    }
}

TEST(AiChatOpenclawClient, each_wait_has_its_own_time_limit)
{
    struct Case {
        char const* name;
        std::function<void(WsPeer&, Received&)> script;
        // Cuts the one limit under test to 300 ms and leaves the other read limits as they are, so
        // a case ends early only if that limit governs its wait.
        std::function<void(OpenclawLimits&)> shorten;
    };
    // Plays `before` and then says nothing while the connection stays open. Closing it would end
    // the question by another way than the time limit.
    auto silent = [](std::function<void(WsPeer&, Received&)> before) {
        return [before](WsPeer& peer, Received& received) {
            before(peer, received);
            peer.wait_for_client_end();
        };
    };
    std::vector<Case> const cases {
        { "the challenge", silent([](WsPeer&, Received&) {}), [](OpenclawLimits& l) { l.handshake_read = 300ms; } },
        { "the run's events",
            silent([](WsPeer& peer, Received& received) {
                start_chat(peer, received, { { "runId", "r" } });
                received.read(peer);
            }),
            [](OpenclawLimits& l) { l.event_read = 300ms; } },
        { "the history",
            silent([](WsPeer& peer, Received& received) {
                start_chat(peer, received, { { "runId", "r" } });
                received.read(peer);
                peer.send(response("wait", { { "status", "ok" } }));
                received.read(peer);
            }),
            [](OpenclawLimits& l) { l.history_read = 300ms; } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Received received;
        ScriptedWsServer server([&](WsPeer& peer) { c.script(peer, received); });
        auto limits = quick_limits();
        c.shorten(limits);
        auto started = std::chrono::steady_clock::now();
        auto outcome = ask(server, dir.path(), std::nullopt, limits);
        ASSERT_FALSE(outcome.answer.ok());
        EXPECT_TRUE(outcome.answer.error().starts_with("openclaw websocket timed out after")) << outcome.answer.error();
        // The bound is far above 300 ms because the measured time also includes connecting,
        // signing in and stopping the server.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
}

TEST(AiChatOpenclawClient, a_run_longer_than_one_wait_is_waited_for_again)
{
    // A run that answers after 75 s, with 60 s waits, scaled down a
    // hundredfold: two waits end with "timeout" at the end of their slice,
    // the third sees the answer.
    TempDir dir;
    Received received;
    std::atomic<int> waits { 0 };
    ScriptedWsServer server([&](WsPeer& peer) {
        start_chat(peer, received, { { "runId", "r" }, { "status", "started" } });
        while (true) {
            auto wait = received.read(peer);
            // Stops at the end of the connection, which reads as null, or at a request other than
            // a wait.
            if (wait.is_null() || wait["method"] != "agent.wait")
                break;
            // Each wait lasts its whole slice, as the gateway's does.
            std::this_thread::sleep_for(std::chrono::milliseconds(wait["params"]["timeoutMs"].get<int>()));
            // Counts 1 and 2 answer `timeout`, count 3 sends the text. At the end of its slice a
            // `timeout` means that the slice is over and the client waits again; sent at once, as
            // in each_way_a_question_ends, it is an error. The sleep above makes the difference.
            if (++waits < 3) {
                peer.send(response("wait", { { "runId", "r" }, { "status", "timeout" } }));
                continue;
            }
            peer.send(chat_event("r", "final", "a slow answer"));
            peer.send(response("wait", { { "runId", "r" }, { "status", "ok" } }));
        }
    });
    auto limits = quick_limits();
    limits.wait_slice = 300ms;
    // The gateway is silent for a whole slice, so the event limit must be longer than 300 ms; 2 s
    // also covers all three slices together, 900 ms.
    limits.event_read = 2s;
    auto outcome = ask(server, dir.path(), std::nullopt, limits);
    ASSERT_TRUE(outcome.answer.ok()) << outcome.answer.error();
    EXPECT_EQ(*outcome.answer, "a slow answer");
    EXPECT_EQ(waits.load(), 3);
    auto frames = received.frames();
    // Guards `frames[2]`, the first wait, which follows `connect` and `chat.send`. Its timeout
    // must be the slice set above, in milliseconds.
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[2]["params"]["timeoutMs"], 300);
}

TEST(AiChatOpenclawClient, a_gateway_we_just_launched_is_retried_while_it_starts)
{
    auto starting = failed("connect", { { "code", "UNAVAILABLE" }, { "message", "gateway starting; retry shortly" }, { "retryable", true } });
    // Makes the script for the first two blocks below. It holds references to the block's
    // `received` and `connections`, which are therefore declared before the server and outlive it.
    auto script = [&](Received& received, std::atomic<int>& connections) {
        return [&, starting](WsPeer& peer) {
            // The first connection is refused and later ones are answered, so the count shows
            // whether the client came back.
            if (connections++ == 0) {
                sign_in(peer, received, starting);
            } else {
                start_chat(peer, received, { { "text", "up now" } });
            }
            peer.wait_for_client_end();
        };
    };
    {
        TempDir dir;
        Received received;
        std::atomic<int> connections { 0 };
        ScriptedWsServer server(script(received, connections));
        auto outcome = ask(server, dir.path(), std::nullopt, quick_limits(), true);
        ASSERT_TRUE(outcome.answer.ok()) << outcome.answer.error();
        EXPECT_EQ(*outcome.answer, "up now");
        // One refused and one answered: the retry opens a new connection instead of repeating
        // `connect` on the old one.
        EXPECT_EQ(connections.load(), 2);
    }
    {
        // A gateway that was already running is not waited for.
        TempDir dir;
        Received received;
        std::atomic<int> connections { 0 };
        ScriptedWsServer server(script(received, connections));
        auto outcome = ask(server, dir.path());
        ASSERT_FALSE(outcome.answer.ok());
        // The refusal's own message becomes the error, even though it is marked retryable.
        EXPECT_EQ(outcome.answer.error(), "gateway starting; retry shortly");
        EXPECT_EQ(connections.load(), 1);
    }
    {
        // Nor is a refusal that is not marked retryable.
        TempDir dir;
        std::atomic<int> connections { 0 };
        Received received;
        ScriptedWsServer server([&](WsPeer& peer) {
            ++connections;
            sign_in(peer, received, failed("connect", { { "message", "device signature invalid" } }));
            peer.wait_for_client_end();
        });
        // The gateway counts as launched here, so the missing `retryable` mark is what stops a
        // retry.
        auto outcome = ask(server, dir.path(), std::nullopt, quick_limits(), true);
        EXPECT_EQ(outcome.answer.error(), "device signature invalid");
        EXPECT_EQ(connections.load(), 1);
    }
}

TEST(AiChatOpenclawClient, the_dispatch_waits_for_a_gateway_it_launched_and_sends_the_tool_instruction)
{
    auto starting = failed("connect", { { "message", "gateway starting; retry shortly" }, { "retryable", true } });
    TempDir dir;
    Received received;
    std::atomic<int> connections { 0 };
    ScriptedWsServer server([&](WsPeer& peer) {
        if (connections++ == 0) {
            sign_in(peer, received, starting);
        } else {
            sign_in(peer, received);
            received.read(peer);
            peer.send(response("chat", { { "text", "ready" } }));
        }
        peer.wait_for_client_end();
    });
    ProviderConfig config;
    config.disable_tool_skill_calls = true;
    // The time point marks the gateway as one the application launched, with its port opened just
    // now; that is what makes the dispatch wait for it.
    RuntimeEndpoint endpoint { server.url(), std::nullopt, std::chrono::steady_clock::now() };
    auto answer = run_blocking(ask_selected_provider(endpoint, AiProvider::Openclaw, config, dir.path(), "the prompt", std::nullopt, {}));
    server.stop();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, "ready");
    auto frames = received.frames();
    // The refused `connect`, the second `connect` and `chat.send`: the prompt goes out once, after
    // the sign-in has worked.
    ASSERT_EQ(frames.size(), 3u);
    // The instruction stands before the prompt with a blank line between them, because the setting
    // above turns tool calls off.
    EXPECT_EQ(frames[2]["params"]["message"], std::string(tool_instruction) + "\n\nthe prompt");
}

TEST(AiChatOpenclawClient, a_refused_new_device_says_where_the_unusable_identity_is_kept)
{
    TempDir dir;
    // JSON cut off in the middle of a string, so the file exists but cannot be parsed.
    ASSERT_TRUE(write_file_atomically(dir.path() / "openclaw-device.json", "{\"version\": 1, \"deviceId\": \"trunc").ok());
    // Its `Received` is local because neither server's frames are looked at.
    auto refusing = [](WsPeer& peer) {
        Received received;
        sign_in(peer, received, failed("connect", { { "message", "pairing required" } }));
        peer.wait_for_client_end();
    };
    ScriptedWsServer first(refusing);
    auto outcome = ask(first, dir.path());
    ASSERT_FALSE(outcome.answer.ok());
    auto const kept = dir.path() / "openclaw-device.json.bak";
    // The gateway's refusal comes first and the explanation follows in brackets. Just the start of
    // the parse error is compared, so its details may vary.
    EXPECT_TRUE(outcome.answer.error().starts_with("pairing required (the OpenClaw device identity " + (dir.path() / "openclaw-device.json").string()
        + " could not be used (parse error"))
        << outcome.answer.error();
    EXPECT_NE(outcome.answer.error().find("it is kept as " + kept.string() + " and a new identity was made"), std::string::npos);
    // The unusable bytes are kept unchanged under the new name.
    EXPECT_EQ(*read_file(kept), "{\"version\": 1, \"deviceId\": \"trunc");

    // The new identity is the device's from then on.
    ScriptedWsServer second(refusing);
    // Same folder and same refusal, but the first question stored an identity that can be read, so
    // the note about the old one is gone.
    EXPECT_EQ(ask(second, dir.path()).answer.error(), "pairing required");
}

namespace {

// Shared by the launched-gateway tests below; `retryable` is the mark that lets the client ask
// again.
std::string const starting_refusal
    = failed("connect", { { "code", "UNAVAILABLE" }, { "message", "gateway starting; retry shortly" }, { "retryable", true } });

// Asks through the runtime dispatch as the application does for a gateway
// it launched; `withdrawal` is set, once the question runs, to what
// withdraws it.
struct LaunchedAsk {
    Result<std::string> answer;
    // The values passed to `on_starting`, in order: true when the client begins to wait for a
    // starting gateway, false when it does not wait or no longer does.
    std::vector<bool> starting_reports;
};

// `alive` tells whether the launched process still runs, and `port_opened` when its port opened.
// With `withdrawal` given, the script can withdraw the question from its side.
LaunchedAsk ask_launched(ScriptedWsServer& server, std::filesystem::path const& state_dir, std::chrono::steady_clock::time_point port_opened,
    std::function<bool()> alive, std::atomic<std::shared_ptr<Withdrawal>>* withdrawal = nullptr)
{
    std::vector<bool> reports;
    // The coroutine reaches its captures through this closure, so the closure has a name and lives
    // until `run_blocking` returns; a temporary one could be gone while the question is still
    // suspended.
    auto run = [&]() -> Task<Result<std::string>> {
        RuntimeQuestionContext context;
        // Moves the callback out of the captured parameter, so `run` can be called just once.
        context.launched_alive = std::move(alive);
        context.on_starting = [&reports](bool starting) { reports.push_back(starting); };
        if (withdrawal) {
            // Made inside the coroutine because it needs the executor the question runs on. It is
            // stored before the question starts, so a script that acts on a client's connection
            // finds it set.
            context.withdrawal = std::make_shared<Withdrawal>(co_await boost::asio::this_coro::executor);
            withdrawal->store(context.withdrawal);
        }
        RuntimeEndpoint endpoint { server.url(), std::nullopt, port_opened };
        co_return co_await ask_selected_provider(endpoint, AiProvider::Openclaw, ProviderConfig {}, state_dir, "the prompt", std::nullopt, {}, {},
            std::move(context));
    };
    auto answer = run_blocking(run());
    server.stop();
    return { std::move(answer), std::move(reports) };
}

}

TEST(AiChatOpenclawClient, a_launched_gateway_that_says_it_is_starting_is_waited_for_while_it_runs)
{
    // Its port opened 40 s ago and it still refuses: a slow start on a busy
    // machine. The question waits on, and the wait is reported.
    {
        TempDir dir;
        Received received;
        std::atomic<int> connections { 0 };
        ScriptedWsServer server([&](WsPeer& peer) {
            // The counter is 0, 1 and 2 for the three refusals, so the fourth connection is the
            // first to be answered.
            if (connections++ < 3) {
                sign_in(peer, received, starting_refusal);
            } else {
                start_chat(peer, received, { { "text", "up at last" } });
            }
            peer.wait_for_client_end();
        });
        // With the process alive, the 40 s since the port opened must not end the wait.
        auto outcome = ask_launched(server, dir.path(), std::chrono::steady_clock::now() - 40s, [] { return true; });
        ASSERT_TRUE(outcome.answer.ok()) << outcome.answer.error();
        EXPECT_EQ(*outcome.answer, "up at last");
        EXPECT_EQ(connections.load(), 4);
        // Three refusals give one `true` and not three; `false` follows when the wait is over.
        EXPECT_EQ(outcome.starting_reports, (std::vector<bool> { true, false }));
    }
    {
        // A gateway whose process has ended is not waited for.
        TempDir dir;
        Received received;
        std::atomic<int> connections { 0 };
        ScriptedWsServer server([&](WsPeer& peer) {
            ++connections;
            sign_in(peer, received, starting_refusal);
            peer.wait_for_client_end();
        });
        // The port has just opened, so the ended process is the reason for giving up after one
        // refusal.
        auto outcome = ask_launched(server, dir.path(), std::chrono::steady_clock::now(), [] { return false; });
        ASSERT_FALSE(outcome.answer.ok());
        EXPECT_EQ(outcome.answer.error(), "gateway starting; retry shortly");
        EXPECT_EQ(connections.load(), 1);
        // No wait began, so `false` comes alone.
        EXPECT_EQ(outcome.starting_reports, (std::vector<bool> { false }));
    }
}

TEST(AiChatOpenclawClient, a_withdrawn_question_is_never_sent_to_a_starting_gateway_and_its_run_is_aborted_once_sent)
{
    {
        // Withdrawn while the gateway still says it is starting.
        TempDir dir;
        Received received;
        std::atomic<int> connections { 0 };
        std::atomic<std::shared_ptr<Withdrawal>> withdrawal;
        ScriptedWsServer server([&](WsPeer& peer) {
            // Withdraws during the third attempt, before this connection has been given its
            // challenge.
            if (++connections == 3)
                withdrawal.load()->withdraw();
            sign_in(peer, received, starting_refusal);
            peer.wait_for_client_end();
        });
        auto outcome = ask_launched(server, dir.path(), std::chrono::steady_clock::now(), [] { return true; }, &withdrawal);
        ASSERT_FALSE(outcome.answer.ok());
        EXPECT_EQ(outcome.answer.error(), withdrawn_text);
        // Leaves room for one connection after the withdrawal, since the script and the client run
        // side by side.
        EXPECT_LE(connections.load(), 4);
        // The prompt must not have left: apart from ends of connections, only sign-in requests may
        // have come in.
        for (auto const& frame : received.frames())
            EXPECT_TRUE(frame.is_null() || frame["method"] == "connect") << frame.dump();
        EXPECT_EQ(outcome.starting_reports, (std::vector<bool> { true, false }));
    }
    {
        // Withdrawn while the run goes on: the gateway is told to abort it.
        TempDir dir;
        Received received;
        std::atomic<std::shared_ptr<Withdrawal>> withdrawal;
        // Written by the script and read after `ask_launched` has stopped the server. They stand
        // before the server because the script holds references to them.
        SortedJson chat_send;
        SortedJson after_withdrawal;
        SortedJson end;
        ScriptedWsServer server([&](WsPeer& peer) {
            sign_in(peer, received);
            chat_send = received.read(peer);
            peer.send(response("chat", { { "runId", "run-9" }, { "status", "started" } }));
            received.read(peer);
            peer.send(chat_event("run-9", "delta", "Half an"));
            // The run has an id and some streamed text by now, so the withdrawal has something to
            // abort.
            withdrawal.load()->withdraw();
            after_withdrawal = received.read(peer);
            end = received.read(peer);
        });
        auto outcome = ask_launched(server, dir.path(), std::chrono::steady_clock::now(), [] { return true; }, &withdrawal);
        ASSERT_FALSE(outcome.answer.ok());
        // The `Half an` already sent does not become the answer here, unlike when the gateway
        // drops the connection.
        EXPECT_EQ(outcome.answer.error(), withdrawn_text);
        EXPECT_EQ(after_withdrawal["method"], "chat.abort");
        // The abort names the session key from `chat.send` and the run id the gateway gave, which
        // together point to this run.
        EXPECT_EQ(after_withdrawal["params"], (SortedJson { { "sessionKey", chat_send["params"]["sessionKey"] }, { "runId", "run-9" } }));
        // Null means the connection ended right after the abort, without a history request or
        // another wait.
        EXPECT_TRUE(end.is_null()) << end.dump();
    }
}
