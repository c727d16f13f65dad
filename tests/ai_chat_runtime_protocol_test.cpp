/*
 * Plays scripted WebSocket conversations against the Vantorix and Hermes chat clients and checks
 * the answer, the error text and the pieces reported on the way. A Transcript carries out its
 * steps on the server side while ask runs the client to its end, and expect_outcome compares the
 * Outcome that results. What the client sends is collected in a vector shared with the server's
 * handler, so a test reads it through sent, which stops the server first. The helpers that build
 * wire text paste their payload in as raw JSON, which lets a row describe odd or broken frames
 * directly. A few checks call the address, frame and parse functions without a server.
 */
#include "ai_chat/runtime_protocol.hpp"
#include "support/ws_peer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

using namespace mirevan;
using namespace mirevan::ai_chat;
using mirevan::test::ScriptedWsServer;
using mirevan::test::WsPeer;
using namespace std::chrono_literals;

namespace {

// Sends the raw frame, waits until the client answers it (so that it has
// read everything before), then ends the connection with a reset, as a
// peer that goes away abruptly does.
void answer_then_reset(WsPeer& peer, std::string_view frame)
{
    // Writing to the layer below the WebSocket stream sends the bytes as they are, without framing
    // them a second time.
    auto& socket = peer.ws->next_layer();
    boost::beast::error_code ec;
    // The length comes from the string_view, not from a terminator: the two-byte ping ends in a
    // zero byte and would lose it as a plain C string.
    boost::asio::write(socket, boost::asio::buffer(frame), ec);
    char reply[64];
    // Only the arrival of an answer counts, not its content, so one partial read into a small
    // buffer is enough.
    socket.read_some(boost::asio::buffer(reply), ec);
    // With a linger time of zero, close drops the connection with a TCP reset instead of an
    // orderly end. It must be set before close, or the client would see a normal end of stream.
    socket.set_option(boost::asio::socket_base::linger(true, 0));
    socket.close();
}

// A peer that plays a transcript: "<read>" takes the client's next message,
// "<ping>" pings, "<close>" closes, "<close 4401>" closes with that code
// and "bad token", "<close-reset>" sends a close frame and resets the
// connection once the client answered it, "<reset>" resets it (after a
// ping answered), "<binary-flood>" sends empty
// binary messages until the client goes, "<wait>" waits for the client to
// go; anything else is sent as a text frame.
struct Transcript {
    std::vector<std::string> steps;
    // Shared with the handler, which appends one entry for each "<read>" step.
    std::shared_ptr<std::vector<std::string>> received = std::make_shared<std::vector<std::string>>();
    // Declared last because members are initialised in this order: the handler copies steps and
    // received, so both must exist before the server does.
    ScriptedWsServer server;

    // The handler captures its own copies and not this, so it does not depend on the members of
    // the Transcript while it runs.
    explicit Transcript(std::vector<std::string> script)
        : steps(std::move(script))
        , server([steps = steps, received = received](WsPeer& peer) {
            for (auto const& step : steps) {
                if (step == "<read>")
                    received->push_back(peer.read());
                else if (step == "<ping>")
                    peer.ping();
                else if (step == "<close>")
                    peer.close();
                else if (step.starts_with("<close ")) {
                    boost::beast::error_code ec;
                    // The prefix "<close " is 7 characters long and stoi stops at the bracket, so
                    // "<close 4401>" gives 4401. The plain "<close>" and "<close-reset>" lack the
                    // space and do not come here.
                    peer.ws->close({ static_cast<boost::beast::websocket::close_code>(std::stoi(step.substr(7))), "bad token" }, ec);
                } else if (step == "<close-reset>")
                    answer_then_reset(peer, std::string_view("\x88\x02\x03\xe8", 4));
                else if (step == "<reset>")
                    answer_then_reset(peer, std::string_view("\x89\x00", 2));
                else if (step == "<binary-flood>") {
                    boost::beast::error_code ec;
                    peer.ws->binary(true);
                    // A failed write is the only way out of this loop, so the client has to end
                    // the connection itself.
                    while (!ec)
                        peer.ws->write(boost::asio::buffer("", 0), ec);
                }
                else if (step == "<wait>")
                    peer.wait_for_client_end();
                else
                    peer.send(step);
            }
            // Holds the connection open after the last step. A script that simply stops therefore
            // looks like a silent peer and not like a closed one, which the timeout test relies
            // on.
            peer.wait_for_client_end();
        })
    {
    }

    // What the client sent, once the peer is done.
    std::vector<nlohmann::json> sent()
    {
        // The vector has no lock, so the handler must be finished before it is read.
        server.stop();
        std::vector<nlohmann::json> values;
        // An empty entry becomes a JSON null, since parse would throw on it; the entries so keep
        // the order and number of the "<read>" steps.
        for (auto const& text : *received)
            values.push_back(text.empty() ? nlohmann::json() : nlohmann::json::parse(text));
        return values;
    }
};

// What one question led to. The pieces are kept beside a failed answer too, because text may have
// been reported before the error came.
struct Outcome {
    Result<std::string> answer;
    std::vector<std::string> deltas;
};

// Short limits, so that the cases that run into a timeout do not hold up the test run.
RuntimeQuestionLimits quick_limits()
{
    RuntimeQuestionLimits limits;
    limits.read_timeout = 2s;
    limits.transport.connect_window = 500ms;
    return limits;
}

// Asks one question and blocks until the client is done. With disable_tools the text sent starts
// with tool_instruction; without it the prompt goes out alone.
Outcome ask(AiProvider provider, RuntimeEndpoint endpoint, std::optional<AiChatImage> image = std::nullopt, bool disable_tools = false,
    RuntimeQuestionLimits limits = quick_limits())
{
    // The callback holds a share of this vector, so it stays valid for as long as the client keeps
    // the callback.
    auto deltas = std::make_shared<std::vector<std::string>>();
    ProviderConfig config;
    config.disable_tool_skill_calls = disable_tools;
    auto answer = run_blocking(ask_selected_provider(endpoint, provider, config, "/nonexistent", "the prompt", image,
        [deltas](std::string piece) { deltas->push_back(std::move(piece)); }, limits));
    return { std::move(answer), *deltas };
}

// The payload must already be JSON: frame("error", R"({"code":3})") gives
// {"type":"error","payload":{"code":3}}.
std::string frame(std::string const& type, std::string const& payload) { return R"({"type":")" + type + R"(","payload":)" + payload + "}"; }

// The default payload has no fields, which gives a message.delta or message.complete without text.
std::string hermes_event(std::string const& type, std::string const& payload = "{}")
{
    return R"({"jsonrpc":"2.0","method":"event","params":{"type":")" + type + R"(","payload":)" + payload + "}}";
}

// The exchange up to the submitted prompt. The first "<read>" takes session.create and the second
// prompt.submit. The answer with id 7 belongs to no request of the client, so its session id
// "wrong" must be passed over in favour of "s-1".
std::vector<std::string> hermes_opening()
{
    return { hermes_event("status"), hermes_event("gateway.ready"), "<read>", R"({"id":7,"result":{"session_id":"wrong"}})",
        R"({"id":"session","result":{"session_id":"s-1"}})", "<read>" };
}

// There is no message.complete here, so the client can build "one two three" only from the pieces.
std::vector<std::string> three_pieces()
{
    return { R"({"id":"submit","result":{}})", hermes_event("message.delta", R"({"text":"one "})"), hermes_event("message.delta", R"({"text":"two "})"),
        hermes_event("message.delta", R"({"text":"three"})") };
}

std::vector<std::string> join(std::vector<std::string> a, std::vector<std::string> const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// With an answer given, success is expected and error_start is not looked at; without one, the
// error needs only to begin with error_start, as the rest may be the system's or a library's
// wording. A failed ASSERT leaves this function alone, so the table loops go on with their next
// row.
void expect_outcome(Outcome const& outcome, std::optional<std::string> const& answer, std::string const& error_start,
    std::vector<std::string> const& deltas)
{
    if (answer) {
        ASSERT_TRUE(outcome.answer.ok()) << outcome.answer.error();
        EXPECT_EQ(*outcome.answer, *answer);
    } else {
        ASSERT_FALSE(outcome.answer.ok());
        EXPECT_TRUE(outcome.answer.error().starts_with(error_start)) << outcome.answer.error();
        // An empty expected text means exactly that.
        if (error_start.empty()) {
            // Every text starts with an empty prefix, so the check above would accept any error
            // here.
            EXPECT_EQ(outcome.answer.error(), "");
        }
    }
    EXPECT_EQ(outcome.deltas, deltas);
}

AiChatImage test_image() { return AiChatImage { "data:image/png;base64,AAAA", "image/png", std::string("/shots/a.png") }; }

}

TEST(AiChatVantorix, transcripts)
{
    struct Case {
        std::string name;
        std::vector<std::string> frames;
        // No value means that the question must fail, and error then holds the start of the
        // expected text.
        std::optional<std::string> answer;
        std::string error;
        std::vector<std::string> deltas;
    };
    // Rows ending in "<wait>" keep the connection open, so the answer must be settled without a
    // close. Their last update carries context_usage, even as null, or the create has no message
    // id; a blank text with context_usage 1 does not end the answer. In rows ending in "<close>"
    // or "<reset>", text received so far becomes the answer, and without any the question fails.
    // The 200 nested brackets exceed the limit of 128 levels.
    std::vector<Case> const cases {
        { "typing then growing message",
            { R"({"type":"typing.start"})", frame("message.create", R"({"message_id":"A","content":"Hel"})"),
                frame("message.update", R"({"message_id":"A","content":"Hello"})"), "<ping>",
                frame("message.update", R"({"message_id":"A","content":"Hello!","context_usage":null})"), "<wait>" },
            "Hello!", "", { "Hello", "!" } },
        { "a create without id completes at once", { R"({"type":"message.create","payload":{"content":"Done."}})", "<wait>" }, "Done.", "", { "Done." } },
        { "another message id is ignored and the close completes",
            { frame("message.create", R"({"message_id":"A","content":"Hi"})"), frame("message.update", R"({"message_id":"B","content":"other"})"),
                "<close>" },
            "Hi", "", { "Hi" } },
        { "tool calls and blank texts are skipped",
            { frame("message.create", R"({"kind":"TOOL_CALLS","content":"call x"})"), frame("message.update", R"({"content":"   ","context_usage":1})"),
                R"(["not","an","object"])", frame("message.update", R"({"content":"ok","context_usage":{}})"), "<wait>" },
            "ok", "", { "ok" } },
        { "a rewritten text is reported whole",
            { R"({"type":"message.create","id":"A","payload":{"content":"abc"}})", frame("message.update", R"({"message_id":"A","content":"xyz"})"),
                "<close>" },
            "xyz", "", { "abc", "xyz" } },
        { "error frame", { frame("message.create", R"({"message_id":"A","content":"part"})"), frame("error", R"({"message":""})") }, std::nullopt, "",
            { "part" } },
        { "error frame without text", { frame("error", R"({"code":3})") }, std::nullopt, "vantorix chat failed", {} },
        { "closed before any text", { R"({"type":"typing.start"})", "<close>" }, std::nullopt, "empty vantorix response", {} },
        { "not json", { "plain words" }, std::nullopt, "vantorix response: ", {} },
        { "nested too deep", { std::string(200, '[') + std::string(200, ']') }, std::nullopt,
            "vantorix response: recursion limit exceeded (more than 128 levels)", {} },
        { "dropped after a text", { frame("message.create", R"({"message_id":"A","content":"Hi"})"), "<reset>" }, "Hi", "", { "Hi" } },
        { "dropped before any text", { R"({"type":"typing.start"})", "<reset>" }, std::nullopt, "vantorix websocket read failed: ", {} },
        { "a flood of empty binary frames", { R"({"type":"typing.start"})", "<binary-flood>" }, std::nullopt,
            "vantorix websocket read failed: the runtime sent more than 1000 frames without text", {} },
        { "refused without a token", { "<close 4401>" }, std::nullopt, "vantorix runtime asks for an access token and none is set (close 4401: bad token)",
            {} },
    };
    for (auto const& c : cases) {
        // All rows fail at the same lines of expect_outcome, so the name is what tells them apart.
        SCOPED_TRACE(c.name);
        // The client's question is taken first, so each row's frames come as a reply to it.
        Transcript peer(join({ "<read>" }, c.frames));
        // No token is given here, hence the "none is set" wording for close code 4401; the test of
        // a refused token covers the other wording.
        expect_outcome(ask(AiProvider::Vantorix, { peer.server.url("/tavi/ws"), std::nullopt }), c.answer, c.error, c.deltas);
    }
}

TEST(AiChatVantorix, session_address_and_message_frame)
{
    Transcript peer({ "<read>", R"({"type":"message.create","payload":{"content":"seen"}})", "<wait>" });
    // The address already has a query, so the session id has to be added with "&" and not with a
    // second "?".
    auto outcome = ask(AiProvider::Vantorix, { peer.server.url("/tavi/ws?x=1"), "tok" }, test_image(), true);
    ASSERT_TRUE(outcome.answer.ok()) << outcome.answer.error();
    auto sent = peer.sent();
    ASSERT_EQ(sent.size(), 1u);
    auto requests = peer.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    std::string target(requests[0].target());
    EXPECT_TRUE(target.starts_with("/tavi/ws?x=1&session_id=mirevan-")) << target;
    // 44 is the 8 characters of "mirevan-" and the 36 of a UUID in text form.
    EXPECT_EQ(target.size(), std::string("/tavi/ws?x=1&session_id=").size() + 44);
    EXPECT_EQ(requests[0][boost::beast::http::field::authorization], "Bearer tok");

    auto const& message = sent[0];
    EXPECT_EQ(message["type"], "message.send");
    EXPECT_EQ(message["id"].get<std::string>().size(), 36u);
    auto const content = std::string(tool_instruction) + "\n\nthe prompt";
    EXPECT_EQ(message["payload"]["content"], content);
    EXPECT_EQ(message["payload"]["imageDataUrl"], "data:image/png;base64,AAAA");
    EXPECT_EQ(message["payload"]["contentParts"][0]["text"], content);
    EXPECT_EQ(message["payload"]["attachments"][0]["filePath"], "/shots/a.png");
    // The name is fixed and not taken from the path, which ends in "a.png".
    EXPECT_EQ(message["payload"]["attachments"][0]["name"], "window-screenshot.png");

    // The JSON library sorts object keys, so the whole text can be compared. Without an image,
    // none of the image fields appear.
    EXPECT_EQ(vantorix_message_frame("i", "m", std::nullopt).dump(), R"({"id":"i","payload":{"content":"m"},"type":"message.send"})");
    EXPECT_EQ(vantorix_session_address("ws://h/tavi/ws", "mirevan-1"), "ws://h/tavi/ws?session_id=mirevan-1");
}

TEST(AiChatVantorix, a_refused_token_says_so)
{
    Transcript peer({ "<read>", "<close 4401>" });
    auto outcome = ask(AiProvider::Vantorix, { peer.server.url("/tavi/ws"), "wrong" });
    ASSERT_FALSE(outcome.answer.ok());
    EXPECT_EQ(outcome.answer.error(), "vantorix runtime refused the access token (close 4401: bad token)");
}

TEST(AiChatVantorix, silence_and_missing_endpoints)
{
    // After this frame the peer stays silent but connected, so only the read timeout can end the
    // question.
    Transcript peer({ "<read>", R"({"type":"typing.start"})" });
    auto limits = quick_limits();
    // The limit shows up in the error text, so the two must be changed together.
    limits.read_timeout = 1s;
    auto silent = ask(AiProvider::Vantorix, { peer.server.url(), std::nullopt }, std::nullopt, false, limits);
    ASSERT_FALSE(silent.answer.ok());
    EXPECT_EQ(silent.answer.error(), "vantorix websocket timed out after 1s");

    // An address of blanks alone counts as no address.
    auto blank = ask(AiProvider::Vantorix, { "  ", std::nullopt });
    EXPECT_EQ(blank.answer.error(), "vantorix websocket endpoint is not configured");
    // OpenClaw questions go to its own client, whose texts say "openclaw".
    auto openclaw = ask(AiProvider::Openclaw, { "ws://127.0.0.1:1", std::nullopt });
    EXPECT_TRUE(openclaw.answer.error().starts_with("openclaw websocket")) << openclaw.answer.error();
}

TEST(AiChatRuntimeFrames, frames_are_read_within_bounds)
{
    // Many keys in one object are read (in time linear in the text; the
    // benchmark measures it), nesting past the limit is refused at once.
    std::string many = "{";
    // Only the first key goes without a comma, which gives {"k0":0,"k1":1 and so on.
    for (int i = 0; i < 150000; ++i)
        many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    many += "}";
    auto read = read_runtime_frame(many);
    ASSERT_TRUE(read.ok()) << read.error();
    // The keys all differ, so the count shows that none was dropped.
    EXPECT_EQ(read->size(), 150000u);
    EXPECT_EQ((*read)["k149999"], 149999);

    struct Case {
        std::string text;
        std::string error;
    };
    // The 16 MiB of opening brackets are never closed. Getting the depth error and not a syntax
    // error shows that reading stops at the limit, before the end of the text.
    std::vector<Case> const cases {
        { std::string(16u * 1024 * 1024, '['), "recursion limit exceeded (more than 128 levels)" },
        { "plain words", "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: 'p'" },
    };
    for (auto const& c : cases) {
        auto refused = read_runtime_frame(c.text);
        ASSERT_FALSE(refused.ok());
        EXPECT_NE(refused.error().find(c.error), std::string::npos) << refused.error();
        // The JSON library puts its own exception tag before its messages, and that tag must not
        // reach the user.
        EXPECT_FALSE(refused.error().starts_with("[json.exception")) << refused.error();
    }
}

TEST(AiChatHermes, transcripts)
{
    struct Case {
        std::string name;
        std::vector<std::string> script;
        std::optional<std::string> answer;
        std::string error;
        std::vector<std::string> deltas;
    };
    // A complete text equal to the joined pieces is not reported again, as with "Hel" and "lo";
    // after blank pieces it is reported whole. A connection lost before any piece gives "empty
    // hermes response" for a close and a reset alike, where Vantorix reports a reset as a failed
    // read. Before that point the error names the step still awaited. A blank error message is
    // skipped, and " no model " is trimmed.
    std::vector<Case> const cases {
        { "deltas then the complete text",
            join(hermes_opening(),
                { R"({"id":"submit","result":{}})", hermes_event("message.delta", R"({"text":"Hel"})"), hermes_event("message.delta"),
                    hermes_event("message.delta", R"({"text":"lo"})"), hermes_event("message.complete", R"({"text":"Hello"})"), "<wait>" }),
            "Hello", "", { "Hel", "lo" } },
        { "only the complete text", join(hermes_opening(), { hermes_event("message.complete", R"({"text":"Whole"})"), "<wait>" }), "Whole", "",
            { "Whole" } },
        { "blank deltas then another complete text",
            join(hermes_opening(), { hermes_event("message.delta", R"({"text":"  "})"), hermes_event("message.complete", R"({"text":"Answer"})"), "<wait>" }),
            "Answer", "", { "  ", "Answer" } },
        { "closed after deltas", join(hermes_opening(), { hermes_event("message.delta", R"({"text":"so far"})"), "<close>" }), "so far", "", { "so far" } },
        // A gateway that closes and goes at once leaves a reset behind.
        { "three pieces, then a close and a reset", join(hermes_opening(), join(three_pieces(), { "<close-reset>" })), "one two three", "",
            { "one ", "two ", "three" } },
        { "three pieces, then a reset", join(hermes_opening(), join(three_pieces(), { "<reset>" })), "one two three", "", { "one ", "two ", "three" } },
        { "a reset before any piece", join(hermes_opening(), { "<reset>" }), std::nullopt, "empty hermes response", {} },
        { "closed before any piece", join(hermes_opening(), { "<close>" }), std::nullopt, "empty hermes response", {} },
        { "complete without text", join(hermes_opening(), { hermes_event("message.complete") }), std::nullopt, "empty hermes response", {} },
        { "error answer to the submission",
            join(hermes_opening(), { R"({"id":"submit","error":{"message":"   "}})", R"({"id":"submit","error":{"message":" no model "}})" }), std::nullopt,
            "no model", {} },
        { "error event before ready", { hermes_event("error", R"({"error":"not logged in"})") }, std::nullopt, "not logged in", {} },
        { "closed before ready", { hermes_event("status"), "<close>" }, std::nullopt, "missing hermes event gateway.ready", {} },
        { "closed before the session", { hermes_event("gateway.ready"), "<read>", R"({"id":1,"result":{"session_id":"x"}})", "<close>" }, std::nullopt,
            "missing hermes session.create result", {} },
        { "session without id", { hermes_event("gateway.ready"), "<read>", R"({"id":"session","result":{"session_id":5}})" }, std::nullopt,
            "missing hermes session_id", {} },
        { "not json", { "hello" }, std::nullopt, "hermes response: ", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each script brings its own opening, so a row can break off before the gateway is ready
        // or the session exists.
        Transcript peer(c.script);
        expect_outcome(ask(AiProvider::Hermes, { peer.server.url("/api/ws"), std::nullopt }), c.answer, c.error, c.deltas);
    }
}

TEST(AiChatHermes, requests_and_the_token_in_the_address)
{
    Transcript peer(join(hermes_opening(), { hermes_event("message.complete", R"({"text":"ok"})"), "<wait>" }));
    auto outcome = ask(AiProvider::Hermes, { peer.server.url("/api/ws"), "a b&c/d" }, test_image());
    ASSERT_TRUE(outcome.answer.ok()) << outcome.answer.error();
    auto sent = peer.sent();
    // One entry for each of the two "<read>" steps in hermes_opening.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].dump(), R"({"id":"session","jsonrpc":"2.0","method":"session.create"})");
    EXPECT_EQ(sent[1]["method"], "prompt.submit");
    EXPECT_EQ(sent[1]["params"]["session_id"], "s-1");
    EXPECT_EQ(sent[1]["params"]["text"], "the prompt");
    EXPECT_EQ(sent[1]["params"]["image_path"], "/shots/a.png");
    EXPECT_EQ(sent[1]["params"]["images"], nlohmann::json::array({ "data:image/png;base64,AAAA" }));
    EXPECT_EQ(sent[1]["params"]["attachments"][0]["mime_type"], "image/png");
    auto requests = peer.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The token is percent-encoded, since a bare "&" would cut it short and start another
    // parameter.
    EXPECT_EQ(requests[0].target(), "/api/ws?token=a%20b%26c%2Fd");
    // Hermes gets the token in the address alone, unlike Vantorix, which gets it as a bearer
    // header.
    EXPECT_EQ(requests[0].count(boost::beast::http::field::authorization), 0u);

    EXPECT_EQ(hermes_address("ws://h/api/ws?x=1", "t"), "ws://h/api/ws?x=1&token=t");
    // A token already in the address wins over the one passed in.
    EXPECT_EQ(hermes_address("ws://h/api/ws?token=old", "t"), "ws://h/api/ws?token=old");
    EXPECT_EQ(hermes_submit_params("s", "q", std::nullopt).dump(), R"({"session_id":"s","text":"q"})");
}
