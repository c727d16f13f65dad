/*
 * Runs the websocket client of the AI chat against scripted servers on loopback and checks results
 * and error texts word for word. A server gets a script that plays the peer, while the client side
 * opens a connection with connect_ws, may send messages and reads with next_text until the stream
 * ends or fails. These calls are coroutines, and run_blocking carries them to their result on the
 * test's thread. Waiting happens in real time, so the tests pass in short limits and choose them
 * so that only the limit under test can decide the outcome.
 */
#include "ai_chat/websocket.hpp"
#include "support/ws_peer.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <thread>

using namespace mirevan;
using namespace mirevan::ai_chat;
using mirevan::test::ScriptedWsServer;
using mirevan::test::WsPeer;
using namespace std::chrono_literals;

namespace {

// An attempt that hangs costs 300 ms and then a pause of 50 ms, so about three fit into the window
// of one second. Limits not set here keep their defaults.
WsLimits quick_limits()
{
    WsLimits limits;
    limits.connect_window = 1s;
    limits.attempt_timeout = 300ms;
    limits.retry_pause = 50ms;
    return limits;
}

// A connection lives on its event loop: it is dropped there.
Result<void> connect(std::optional<std::string> endpoint, std::optional<std::string> token = std::nullopt, WsLimits limits = quick_limits())
{
    // The lambda captures by reference, which holds because run_blocking returns only with the
    // finished result, while the lambda and the arguments still exist. The connection itself stays
    // inside the coroutine and only the outcome leaves it.
    return run_blocking([&]() -> Task<Result<void>> {
        auto connection = co_await connect_ws("test", std::move(endpoint), std::move(token), limits);
        if (!connection)
            co_return make_error(connection.error());
        co_return Result<void> {};
    }());
}

// Connects, sends the messages and reads until the end or the first error;
// each read is written as its text, "<end>" or "error: <text>".
std::vector<std::string> exchange(std::string const& url, std::vector<nlohmann::json> const& messages, std::chrono::milliseconds timeout = 2s,
    WsLimits limits = quick_limits())
{
    return run_blocking([&]() -> Task<std::vector<std::string>> {
        std::vector<std::string> seen;
        auto connection = co_await connect_ws("test", url, std::nullopt, limits);
        // A failed connect is marked with "connect: " and a failed send returns its bare error, so
        // neither can be mistaken for a failed read, which starts with "error: ".
        if (!connection)
            co_return std::vector<std::string> { "connect: " + connection.error() };
        for (auto const& message : messages) {
            auto sent = co_await send_text(**connection, message);
            if (!sent)
                co_return std::vector<std::string> { sent.error() };
        }
        while (true) {
            // Each call gets the full timeout again. A peer that keeps sending text is therefore
            // never stopped by it, only by the limit on the whole stream.
            auto read = co_await next_text(**connection, timeout);
            if (!read) {
                seen.push_back("error: " + read.error());
                break;
            }
            if (read->kind == WsRead::Kind::End) {
                seen.push_back("<end>");
                break;
            }
            seen.push_back(read->text);
        }
        co_return seen;
    }());
}

// A loopback port bound without listening: a connect to it is refused, and
// while it is held no other test process running beside this one can be
// given it for a server of its own (whose connection count the refused
// attempts would otherwise raise).
class RefusingPort {
public:
    RefusingPort()
        : m_socket(m_context)
    {
        m_socket.open(boost::asio::ip::tcp::v4());
        // Port 0 lets the system pick a free port; port() reads back which one it was.
        m_socket.bind({ boost::asio::ip::make_address("127.0.0.1"), 0 });
    }

    // Call this before release(): a closed socket has no local address, and asking for it throws.
    unsigned short port() const { return m_socket.local_endpoint().port(); }
    void release() { m_socket.close(); }

private:
    // Declared before the socket, which is constructed on this context and has to be destroyed
    // before it.
    boost::asio::io_context m_context;
    boost::asio::ip::tcp::socket m_socket;
};

}

TEST(AiChatWebsocket, urls_are_split_and_tokens_kept_out_of_texts)
{
    struct Case {
        std::string url;
        bool tls;
        std::string host;
        unsigned port;
        std::string target;
        std::string host_header;
    };
    std::vector<Case> const cases {
        { "ws://127.0.0.1:18790/tavi/ws?session_id=x", false, "127.0.0.1", 18790, "/tavi/ws?session_id=x", "127.0.0.1:18790" },
        { "wss://example.org/api", true, "example.org", 443, "/api", "example.org" },
        { "ws://localhost", false, "localhost", 80, "/", "localhost" },
        { "ws://[::1]:43112?x=1", false, "::1", 43112, "/?x=1", "[::1]:43112" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = parse_ws_url(c.url);
        ASSERT_TRUE(url.ok()) << url.error();
        EXPECT_EQ(url->tls, c.tls);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->target, c.target);
        EXPECT_EQ(url->host_header, c.host_header);
    }
    // In turn: a scheme of another protocol, no scheme, an empty host, a port above 65535, a port
    // that is not a number, and user information before the host.
    for (auto bad : { "http://127.0.0.1/", "127.0.0.1:80", "ws://:80/", "ws://host:99999/", "ws://host:x/", "ws://user@host/" })
        EXPECT_FALSE(parse_ws_url(bad).ok()) << bad;

    // The whole 127 range counts as this computer, not just 127.0.0.1. The name is compared
    // without regard to case but in full, so a longer name that begins with localhost does not
    // match.
    EXPECT_TRUE(is_loopback_host("127.0.0.1"));
    EXPECT_TRUE(is_loopback_host("127.8.0.3"));
    EXPECT_TRUE(is_loopback_host("LOCALHOST"));
    EXPECT_TRUE(is_loopback_host("::1"));
    EXPECT_FALSE(is_loopback_host("10.0.0.2"));
    EXPECT_FALSE(is_loopback_host("localhost.example.org"));

    // Only the value is cut out. The empty `token=` stays, so a message still shows that the
    // address carried a token, and the other parameters keep their places.
    EXPECT_EQ(redact_token_query("ws://h/api/ws?token=s3cret&x=1"), "ws://h/api/ws?token=&x=1");
    EXPECT_EQ(redact_token_query("ws://h/api/ws?a=1&token=s3cret"), "ws://h/api/ws?a=1&token=");
    EXPECT_EQ(redact_token_query("ws://h/api/ws"), "ws://h/api/ws");
    EXPECT_TRUE(has_token_query("ws://h/api/ws?a=1&token=s"));
    // An empty value does not count as a token, and `mytoken` shows that the parameter name has to
    // match in full. The next line has the same text in the path, where it is no parameter.
    EXPECT_FALSE(has_token_query("ws://h/api/ws?token=&mytoken=s"));
    EXPECT_FALSE(has_token_query("ws://h/token=s"));
}

TEST(AiChatWebsocket, refusals_before_any_connection)
{
    struct Case {
        std::optional<std::string> endpoint;
        std::optional<std::string> token;
        std::string error;
    };
    // Blank endpoints count as missing. The line break is refused because it would end the header
    // line the token is sent in.
    std::vector<Case> const cases {
        { std::nullopt, std::nullopt, "test websocket endpoint is not configured" },
        { "   ", std::nullopt, "test websocket endpoint is not configured" },
        { "http://127.0.0.1:1/", std::nullopt, "invalid test websocket url: unsupported URL scheme: http" },
        { "ws://127.0.0.1:1/", "line\nbreak", "invalid test bearer token: failed to parse header value" },
        // The token would cross the network in the clear.
        { "ws://10.255.255.1:9/", "secret",
            "test websocket will not send the access token over unencrypted ws:// to 10.255.255.1; use a wss:// address or a runtime on this computer "
            "(127.0.0.1)" },
    };
    for (auto const& c : cases) {
        auto started = std::chrono::steady_clock::now();
        auto result = connect(c.endpoint, c.token);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
        // A connection that was tried and refused would be repeated for the window of one second,
        // so an answer within 200 ms shows that the check came before any attempt.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms);
    }
}

TEST(AiChatWebsocket, frames_in_both_directions)
{
    // The peer returns the first message, puts a ping and a binary message in between, and only
    // then returns the second. A client that reported either of them would show an extra entry or
    // a changed order.
    ScriptedWsServer server([](WsPeer& peer) {
        auto first = peer.read();
        auto second = peer.read();
        peer.send(first);
        peer.ping();
        peer.send_binary("\x01\x02");
        peer.send(second);
        peer.close();
        peer.wait_for_client_end();
    });
    nlohmann::json message = { { "type", "message.send" }, { "id", "1" }, { "payload", { { "content", "hi there" } } } };
    // The second message is a JSON string, so it travels with its quotes and comes back with them:
    // a read hands over the raw text and does not parse it.
    auto seen = exchange(server.url("/tavi/ws?session_id=a"), { message, "plain" });
    // Keys in ascending order, compact; the ping is answered inside and the
    // binary frame passed over.
    EXPECT_EQ(seen, (std::vector<std::string> { R"({"id":"1","payload":{"content":"hi there"},"type":"message.send"})", R"("plain")", "<end>" }));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target(), "/tavi/ws?session_id=a");
    EXPECT_EQ(requests[0].count(boost::beast::http::field::authorization), 0u);
    EXPECT_EQ(requests[0].count(boost::beast::http::field::user_agent), 0u);
    EXPECT_EQ(requests[0].count(boost::beast::http::field::origin), 0u);
}

TEST(AiChatWebsocket, the_token_goes_out_as_a_bearer_header)
{
    ScriptedWsServer server([](WsPeer& peer) { peer.close(); });
    auto connection = connect(server.url(), " tok en");
    ASSERT_TRUE(connection.ok()) << connection.error();
    server.stop();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The token is sent exactly as given. Its leading blank follows the one after "Bearer", hence
    // two blanks in a row.
    EXPECT_EQ(requests[0][boost::beast::http::field::authorization], "Bearer  tok en");
}

// A peer can stay busy without delivering any text in two ways. If it sends slowly, the read's
// deadline ends the wait; if it floods, the count of frames without text ends it sooner.
TEST(AiChatWebsocket, frames_without_text_never_hold_a_read)
{
    namespace beast = boost::beast;
    // Sends until the client goes away (or a bound): each step one frame.
    auto until_gone = [](std::function<void(WsPeer&, beast::error_code&)> step, std::chrono::milliseconds pause) {
        // Both values are copied, because the script runs after this helper has returned and
        // references to its parameters would dangle.
        return [step, pause](WsPeer& peer) {
            for (int i = 0; i < 1000000; ++i) {
                // The error code makes a failed write end the script quietly once the client is
                // gone, where the throwing form would raise an exception in the server.
                beast::error_code ec;
                step(peer, ec);
                if (ec)
                    return;
                if (pause > 0ms)
                    std::this_thread::sleep_for(pause);
            }
        };
    };
    auto ping = [](WsPeer& peer, beast::error_code& ec) { peer.ws->ping({}, ec); };
    auto empty_binary = [](WsPeer& peer, beast::error_code& ec) {
        // Selects the type of the next message; the write then sends one with no bytes in it.
        peer.ws->binary(true);
        peer.ws->write(boost::asio::buffer("", 0), ec);
    };
    auto empty_text = [](WsPeer& peer, beast::error_code& ec) {
        peer.ws->text(true);
        peer.ws->write(boost::asio::buffer("", 0), ec);
    };
    // Pieces of one message that never ends.
    auto fragment = [](WsPeer& peer, beast::error_code& ec) {
        peer.ws->text(true);
        // The false says that more of the message follows, so each call adds a piece and the
        // message stays open. The client receives bytes of text but never a complete message to
        // return.
        peer.ws->write_some(false, boost::asio::buffer("x", 1), ec);
    };
    struct Case {
        std::string name;
        ScriptedWsServer::Script script;
        std::string error;
    };
    std::string const timed_out = "error: test websocket timed out after 1s";
    std::string const idle = "error: test websocket read failed: the runtime sent more than 20 frames without text";
    std::vector<Case> cases;
    cases.push_back({ "silent", [](WsPeer& peer) { peer.wait_for_client_end(); }, timed_out });
    cases.push_back({ "pings now and then", until_gone(ping, 100ms), timed_out });
    cases.push_back({ "fragments now and then", until_gone(fragment, 100ms), timed_out });
    cases.push_back({ "empty binary messages now and then", until_gone(empty_binary, 100ms), timed_out });
    cases.push_back({ "a flood of pings", until_gone(ping, 0ms), idle });
    cases.push_back({ "a flood of empty binary messages", until_gone(empty_binary, 0ms), idle });
    cases.push_back({ "a flood of empty text messages", until_gone(empty_text, 0ms), idle });
    auto limits = quick_limits();
    // Decides which error wins. At one frame every 100 ms a read of one second sees about ten,
    // below 20, and runs into its deadline; a flood passes 20 long before that.
    limits.idle_frame_limit = 20;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWsServer server(c.script);
        auto started = std::chrono::steady_clock::now();
        // The message list is empty, so the client only reads, and the error has to be its very
        // first result.
        EXPECT_EQ(exchange(server.url(), {}, 1s, limits), (std::vector<std::string> { c.error }));
        // The deadline counts from the call, whatever came meanwhile.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    }

    // Text that keeps coming is cut by the stream's overall limit.
    ScriptedWsServer chatty([](WsPeer& peer) {
        // Thirty texts at 100 ms last about three seconds, well past the stream limit of one
        // second. Each read gets its text quickly, so the read timeout of one second does not come
        // into play.
        for (int i = 0; i < 30; ++i) {
            peer.send("x");
            std::this_thread::sleep_for(100ms);
        }
    });
    // Set only after the cases above: there a stream limit as long as the read timeout could end a
    // read first and change the expected text.
    limits.stream_time_limit = 1s;
    auto seen = exchange(chatty.url(), {}, 1s, limits);
    ASSERT_FALSE(seen.empty());
    // How many texts arrive before the cut depends on timing, so only the last entry is compared.
    EXPECT_EQ(seen.back(), "error: test websocket stream exceeded its time limit of 1s");
}

TEST(AiChatWebsocket, refused_credentials_say_so)
{
    // A close with the runtimes' refusal codes, with and without a token.
    struct Case {
        std::uint16_t code;
        std::optional<std::string> token;
        std::string error;
    };
    // In these cases the wording follows the token: with one, the runtime refused it; without one,
    // it asks for it. The peer's reason is added in brackets. Code 1000 is a normal close and
    // gives a plain end even though a token was sent.
    std::vector<Case> const cases {
        { 4401, "tok", "error: test runtime refused the access token (close 4401: bad token)" },
        { 4403, std::nullopt, "error: test runtime asks for an access token and none is set (close 4403: bad token)" },
        { 1000, "tok", "<end>" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.code);
        ScriptedWsServer server([code = c.code](WsPeer& peer) {
            boost::beast::error_code ec;
            // The cast is needed because 4401 and 4403 lie in the range left to applications, for
            // which Beast has no named constants.
            peer.ws->close({ static_cast<boost::beast::websocket::close_code>(code), "bad token" }, ec);
        });
        // Written out here because exchange() has no parameter for a token.
        auto seen = run_blocking([&]() -> Task<std::vector<std::string>> {
            auto connection = co_await connect_ws("test", server.url(), c.token, quick_limits());
            if (!connection)
                co_return std::vector<std::string> { connection.error() };
            auto read = co_await next_text(**connection, 2s);
            co_return std::vector<std::string> { !read ? "error: " + read.error() : read->kind == WsRead::Kind::End ? "<end>" : read->text };
        }());
        EXPECT_EQ(seen, (std::vector<std::string> { c.error }));
    }

    // An upgrade refused with 401, or 403 to a token in the header or the
    // address, is not tried again.
    struct Refusal {
        int status;
        std::string address;
        std::optional<std::string> token;
        std::string error;
    };
    // The first case carries its token only in the address and the second only in the header; both
    // are reported as a refused token. The third has none, so the message asks for one.
    std::vector<Refusal> const refusals {
        { 403, "/api/ws?token=s3cret", std::nullopt, "test runtime refused the access token (HTTP 403)" },
        { 403, "/", "tok", "test runtime refused the access token (HTTP 403)" },
        { 401, "/", std::nullopt, "test runtime asks for an access token and none is set (HTTP 401)" },
    };
    for (auto const& r : refusals) {
        SCOPED_TRACE(r.status);
        ScriptedWsServer server(
            [status = r.status](WsPeer& peer) {
                namespace http = boost::beast::http;
                // This server leaves the websocket handshake to the script, which therefore reads
                // the upgrade request from the raw socket and answers it as plain HTTP.
                boost::beast::flat_buffer buffer;
                http::request<http::string_body> request;
                http::read(*peer.raw, buffer, request);
                http::response<http::string_body> response { static_cast<http::status>(status), 11 };
                // Adds the content length of the empty body, so the client can tell that the
                // response is complete.
                response.prepare_payload();
                http::write(*peer.raw, response);
            },
            0, false);
        auto limits = quick_limits();
        // Five seconds leave room for many attempts. The single connection counted below therefore
        // shows that the refusal ended the retries, not that time ran out.
        limits.connect_window = 5s;
        auto result = connect(server.url(r.address), r.token, limits);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), r.error);
        EXPECT_EQ(server.connections(), 1);
    }
}

TEST(AiChatWebsocket, a_frame_over_the_size_limit_fails_the_read)
{
    ScriptedWsServer server([](WsPeer& peer) {
        peer.send(std::string(2048, 'x'));
        peer.wait_for_client_end();
    });
    auto limits = quick_limits();
    // The peer sends 2048 bytes, twice this limit. The message fails as a whole: the result holds
    // the error alone and no shortened text before it.
    limits.frame_limit = 1024;
    EXPECT_EQ(exchange(server.url(), {}, 2s, limits), (std::vector<std::string> { "error: test websocket read failed: a message is larger than 1024 bytes" }));
}

TEST(AiChatWebsocket, a_peer_that_drops_the_connection_ends_the_stream)
{
    ScriptedWsServer server([](WsPeer& peer) {
        peer.send("one");
        // Closes the TCP socket underneath the websocket, so the client gets no close frame. The
        // text sent just before still has to arrive.
        peer.ws->next_layer().close();
    });
    auto seen = exchange(server.url(), {});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "one");
    // An abrupt end without a close frame is an end or a read error, never
    // a hang.
    EXPECT_TRUE(seen[1] == "<end>" || seen[1].starts_with("error: test websocket read failed: ")) << seen[1];
}

TEST(AiChatWebsocket, connection_attempts_are_retried_within_the_window)
{
    // Nobody listens: attempts go on for the window, then the last refusal
    // is reported with the endpoint (its token value removed).
    RefusingPort refusing;
    // Kept in a variable because the port is needed again after the socket has been released, in
    // the second half of the test.
    auto port = refusing.port();
    auto url = "ws://127.0.0.1:" + std::to_string(port) + "/api/ws?token=s3cret";
    auto started = std::chrono::steady_clock::now();
    auto refused = connect(url);
    auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(refused.ok());
    // The token in the address counts as authorization.
    EXPECT_EQ(refused.error(),
        "test websocket connect failed: Connection refused (endpoint: ws://127.0.0.1:" + std::to_string(port) + "/api/ws?token=, authorization: present)");
    // The lower bound shows that the first refusal did not end the call. The upper one leaves room
    // for a last attempt begun near the end of the window and for a slow machine.
    EXPECT_GE(elapsed, 1s);
    EXPECT_LT(elapsed, 3s);

    // A runtime that opens its port late is reached by a later attempt.
    std::optional<ScriptedWsServer> late;
    // For the first 400 ms the port is still held and attempts are refused. It has to be released
    // before the server is built, as the server binds the same port and would find it in use.
    std::thread opener([&] {
        std::this_thread::sleep_for(400ms);
        refusing.release();
        late.emplace([](WsPeer& peer) { peer.close(); }, port);
    });
    auto limits = quick_limits();
    // Must be clearly longer than the 400 ms delay, so that an attempt still comes after the
    // server has opened.
    limits.connect_window = 5s;
    auto reached = connect("ws://127.0.0.1:" + std::to_string(port) + "/", std::nullopt, limits);
    // Joined before the check and before the server and the port holder are destroyed, since the
    // thread works on both; destroying a thread that was not joined would end the program.
    opener.join();
    EXPECT_TRUE(reached.ok()) << reached.error();
}

TEST(AiChatWebsocket, an_unanswered_handshake_is_one_timed_out_attempt)
{
    // The server accepts the TCP connection but leaves the upgrade request unanswered, so
    // connecting succeeds and only the handshake hangs.
    ScriptedWsServer mute([](WsPeer& peer) { peer.wait_for_client_end(); }, 0, false);
    auto limits = quick_limits();
    // A window of zero still allows the first attempt but no further one. That attempt ends at its
    // own timeout of 300 ms, and the server counts one connection.
    limits.connect_window = 0ms;
    auto result = connect(mute.url(), "tok", limits);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "test websocket connect failed: connect timed out (endpoint: " + mute.url() + ", authorization: present)");
    EXPECT_EQ(mute.connections(), 1);
}

TEST(AiChatWebsocket, wss_requires_a_tls_peer)
{
    // A server without TLS that stays silent: the client's TLS handshake gets no answer, and the
    // connect has to fail instead of going on unencrypted.
    ScriptedWsServer plain([](WsPeer& peer) { peer.wait_for_client_end(); }, 0, false);
    auto limits = quick_limits();
    limits.connect_window = 0ms;
    auto result = connect("wss://127.0.0.1:" + std::to_string(plain.port()) + "/", std::nullopt, limits);
    ASSERT_FALSE(result.ok());
    // Only the prefix is compared, which leaves open how the handshake came to fail.
    EXPECT_TRUE(result.error().starts_with("test websocket connect failed: ")) << result.error();
}
