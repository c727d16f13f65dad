/*
 * Opens plain or TLS WebSocket connections, sends JSON values as text frames and reads text frames
 * under limits on size, number and time. connect_ws checks the address and token, then repeats
 * whole attempts until one succeeds, the credentials are refused or the time window is over;
 * sending and reading work on the connection it returns. Time limits work by closing the TCP
 * layer: the waiting operation fails, and fired() tells a timeout from another error. A
 * connection's work stays on one event loop thread, so its flags need no lock.
 */
#include "ai_chat/websocket.hpp"

#include "core/text.hpp"
#include "core/url.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <functional>
#include <variant>

namespace mirevan::ai_chat {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Makes operations return their error code in a tuple instead of throwing, so each failure can be
// sorted by its code.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// The system's trusted roots; peers are checked against them and their
// host name.
ssl::context& tls_context()
{
    // One context for all TLS streams, static so that it outlives them. The host name check
    // differs per connection and is added in attempt_connection.
    static ssl::context context = [] {
        ssl::context made(ssl::context::tls_client);
        made.set_default_verify_paths();
        made.set_verify_mode(ssl::verify_peer);
        return made;
    }();
    return context;
}

// Closes the connection when a deadline passes, which ends whatever
// operation waits on it. Every handler runs on the one thread of the
// connection's event loop.
class Watchdog : public std::enable_shared_from_this<Watchdog> {
public:
    Watchdog(net::any_io_executor executor, std::function<void()> on_expire)
        : m_timer(std::move(executor))
        , m_on_expire(std::move(on_expire))
    {
    }

    // The object must already belong to a shared_ptr, as wait calls shared_from_this.
    void start(Clock::time_point deadline)
    {
        m_deadline = deadline;
        wait();
    }
    void stop()
    {
        // Cancelling cannot call back a handler that is already queued with a clear error code.
        // The empty callback makes that handler return without touching a stream that may be gone,
        // and leaves m_fired as it was.
        m_on_expire = nullptr;
        m_timer.cancel();
    }
    bool fired() const { return m_fired; }

private:
    void wait()
    {
        m_timer.expires_at(m_deadline);
        // The handler holds a reference to the object, so the timer and the callback live until it
        // has run.
        m_timer.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec || !self->m_on_expire)
                return;
            // Set before the callback closes the stream, so the operation that fails as a result
            // already finds fired() true.
            self->m_fired = true;
            self->m_on_expire();
        });
    }

    net::steady_timer m_timer;
    std::function<void()> m_on_expire;
    Clock::time_point m_deadline;
    bool m_fired { false };
};

// Refuses control characters except tab, so a line break in a token cannot split the header. The
// bytes are read as unsigned: as negative values, those of non-ASCII UTF-8 would fall below 0x20
// and be refused.
bool valid_header_value(std::string_view value)
{
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c == 0x7F))
            return false;
    }
    return true;
}

// Reaches the TCP stream beneath WebSocket and, if present, TLS. Closing there skips both closing
// handshakes, which would wait for the peer.
template<typename Ws>
beast::tcp_stream& tcp_layer(Ws& ws)
{
    return beast::get_lowest_layer(ws);
}

// attempt_connection returns this only on failure; an empty optional means the connection is open.
struct AttemptFailure {
    // The library's description, or the refusal's text.
    std::string text;
    // Trying again cannot help: the runtime refused the credentials.
    bool final { false };
};

// One attempt: name lookup, TCP, TLS when asked, opening handshake.
template<typename Ws>
Task<std::optional<AttemptFailure>> attempt_connection(Ws& ws, WsUrl const& url, std::optional<std::string> const& token, std::string const& label,
    bool token_sent)
{
    auto executor = co_await net::this_coro::executor;
    tcp::resolver resolver(executor);
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(url.host, std::to_string(url.port), use_tuple);
    if (resolve_ec)
        co_return AttemptFailure { resolve_ec.message() };
    // Tries the addresses found by the lookup one after another until one accepts.
    auto [connect_ec, connected] = co_await tcp_layer(ws).async_connect(endpoints, use_tuple);
    (void)connected;
    if (connect_ec)
        co_return AttemptFailure { connect_ec.message() };
    // Decided at compile time, because the layer below a plain stream has no TLS handle and this
    // block would not compile for it.
    if constexpr (std::is_same_v<Ws, TlsWs>) {
        auto& tls = ws.next_layer();
        // SNI, and a certificate that must name this host.
        if (!SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str()))
            co_return AttemptFailure { "cannot set the TLS server name" };
        tls.set_verify_callback(ssl::host_name_verification(url.host));
        auto [tls_ec] = co_await tls.async_handshake(ssl::stream_base::client, use_tuple);
        if (tls_ec)
            co_return AttemptFailure { "TLS handshake failed: " + tls_ec.message() };
    }
    // The stream stores the decorator, so the token is captured by copy.
    ws.set_option(websocket::stream_base::decorator([token](websocket::request_type& request) {
        // Only the standard opening headers, and the token when there is one.
        request.erase(beast::http::field::user_agent);
        if (token)
            request.set(beast::http::field::authorization, "Bearer " + *token);
    }));
    websocket::response_type response;
    auto [handshake_ec] = co_await ws.async_handshake(response, url.host_header, url.target, use_tuple);
    if (handshake_ec) {
        // Only this error means that the server gave an ordinary HTTP answer, whose status can
        // then be read from `response`.
        if (handshake_ec != websocket::error::upgrade_declined)
            co_return AttemptFailure { handshake_ec.message() };
        auto const status = response.result_int();
        auto const detail = "HTTP " + std::to_string(status);
        // A 401 always ends the attempts. A 403 does so only when a token was sent; without one it
        // may have another cause, so it is reported as a declined upgrade and tried again.
        if (status == 401 || (status == 403 && token_sent))
            co_return AttemptFailure { token_refused_text(label, token_sent, detail), true };
        co_return AttemptFailure { "the server declined the upgrade (" + detail + ")" };
    }
    co_return std::nullopt;
}

}

// opened_at and received last for the whole connection, so the time and byte limits apply across
// all reads and do not start afresh with each next_text.
class WsConnection {
public:
    std::string label;
    WsLimits limits;
    // A token went out, in the header or in the address.
    bool token_sent { false };
    // Holds a null plain pointer until connect_ws moves the finished stream in; the functions
    // below rely on a filled one.
    std::variant<std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> ws;
    // Set again once the handshake succeeds, so time spent on failed attempts does not count
    // towards stream_time_limit.
    Clock::time_point opened_at { Clock::now() };
    std::size_t received { 0 };
    // A message is being written: a second writer (a withdrawn question's
    // abort) waits for its turn, as the stream takes one write at a time.
    bool writing { false };
};

// Placed after the class, since delete needs the complete type to run its destructor.
void WsConnectionDeleter::operator()(WsConnection* connection) const { delete connection; }

bool is_loopback_host(std::string_view host) { return mirevan::is_loopback_host(host); }

// Empties the value of each token parameter for use in error texts: "x?a=1&token=abc&b=2" becomes
// "x?a=1&token=&b=2".
std::string redact_token_query(std::string_view url)
{
    std::string out(url);
    auto query = out.find('?');
    if (query == std::string::npos)
        return out;
    std::size_t pos = query + 1;
    // pos may equal the size after a trailing "?" or "&"; substr then gives an empty part and the
    // next step ends the loop.
    while (pos <= out.size()) {
        auto end = out.find('&', pos);
        if (end == std::string::npos)
            end = out.size();
        if (std::string_view(out).substr(pos, end - pos).starts_with("token=")) {
            out.erase(pos + 6, end - pos - 6);
            // The erase shortened the string, so the parameter now ends right after "token=".
            end = pos + 6;
        }
        pos = end + 1;
    }
    return out;
}

bool has_token_query(std::string_view url)
{
    auto query = url.find('?');
    if (query == std::string_view::npos)
        return false;
    // Keeps what lies between "?" and "#". In "x?token=a#b" these are at 1 and 9, so 9 - 1 - 1 = 7
    // characters remain: "token=a".
    url = url.substr(query + 1, url.find('#') == std::string_view::npos ? std::string_view::npos : url.find('#') - query - 1);
    while (!url.empty()) {
        auto end = url.find('&');
        auto parameter = url.substr(0, end);
        // A bare "token=" carries no token and does not count.
        if (parameter.starts_with("token=") && parameter.size() > 6)
            return true;
        if (end == std::string_view::npos)
            break;
        url.remove_prefix(end + 1);
    }
    return false;
}

// Shared by the HTTP refusal during the handshake and the close codes seen while reading, so both
// give the same message.
std::string token_refused_text(std::string const& label, bool token_sent, std::string const& detail)
{
    if (token_sent)
        return label + " runtime refused the access token (" + detail + ")";
    return label + " runtime asks for an access token and none is set (" + detail + ")";
}

// The arguments are taken by value because the coroutine suspends and may outlive the caller's
// temporaries.
Task<Result<WsConnectionPtr>> connect_ws(std::string label, std::optional<std::string> endpoint, std::optional<std::string> token, WsLimits limits)
{
    if (!endpoint || text::is_blank(*endpoint))
        co_return make_error(label + " websocket endpoint is not configured");
    auto url = parse_ws_url(*endpoint);
    if (!url)
        co_return make_error("invalid " + label + " websocket url: " + url.error());
    // An empty token is the same as none: no Authorization header is sent.
    if (token && token->empty())
        token.reset();
    if (token && !valid_header_value("Bearer " + *token))
        co_return make_error("invalid " + label + " bearer token: failed to parse header value");
    // A token in the clear could be read by anyone on the way to another
    // machine.
    if (token && !url->tls && !is_loopback_host(url->host))
        co_return make_error(label + " websocket will not send the access token over unencrypted ws:// to " + url->host
            + "; use a wss:// address or a runtime on this computer (127.0.0.1)");
    bool const in_address = has_token_query(*endpoint);
    // Used only in the final error text, while token_sent decides how a 403 is treated and how a
    // refusal is worded.
    bool const authorization = (token && !text::is_blank(*token)) || in_address;
    bool const token_sent = token.has_value() || in_address;

    auto executor = co_await net::this_coro::executor;
    auto const started = Clock::now();
    std::string last_failure;
    // Each round builds a new stream, as a failed one is not used for a second handshake. The
    // window is checked after an attempt, so there is at least one: with a window of 10 s, a
    // failure at 9.9 s still leads to a pause and another attempt.
    while (true) {
        WsConnectionPtr connection(new WsConnection);
        connection->label = label;
        connection->limits = limits;
        connection->token_sent = token_sent;
        std::optional<AttemptFailure> failure;
        std::shared_ptr<Watchdog> watchdog;
        if (url->tls) {
            auto ws = std::make_unique<TlsWs>(executor, tls_context());
            auto* raw = ws.get();
            // The raw pointer stays valid when `ws` is moved into the connection, because only the
            // unique_ptr moves, and the watchdog is stopped before the connection can be
            // destroyed.
            watchdog = std::make_shared<Watchdog>(executor, [raw] { tcp_layer(*raw).close(); });
            watchdog->start(Clock::now() + limits.attempt_timeout);
            failure = co_await attempt_connection(*ws, *url, token, label, token_sent);
            connection->ws = std::move(ws);
        } else {
            auto ws = std::make_unique<PlainWs>(executor);
            auto* raw = ws.get();
            watchdog = std::make_shared<Watchdog>(executor, [raw] { tcp_layer(*raw).close(); });
            watchdog->start(Clock::now() + limits.attempt_timeout);
            failure = co_await attempt_connection(*ws, *url, token, label, token_sent);
            connection->ws = std::move(ws);
        }
        watchdog->stop();
        // The watchdog may fire just as the handshake completes; the socket is then closed
        // although no failure was returned.
        if (!failure && !watchdog->fired()) {
            std::visit(
                [&](auto& ws) {
                    ws->read_message_max(limits.frame_limit);
                    // One JSON value goes out as one whole text frame.
                    ws->auto_fragment(false);
                },
                connection->ws);
            connection->opened_at = Clock::now();
            co_return connection;
        }
        if (failure && failure->final && !watchdog->fired())
            co_return make_error(std::move(failure->text));
        // Reading `failure` is valid here: if the watchdog has not fired, an empty failure would
        // have returned the connection above.
        last_failure = watchdog->fired() ? std::string("connect timed out") : failure->text;
        if (Clock::now() - started >= limits.connect_window)
            break;
        net::steady_timer pause(executor, limits.retry_pause);
        co_await pause.async_wait(use_tuple);
    }
    co_return make_error(label + " websocket connect failed: " + last_failure + " (endpoint: " + redact_token_query(*endpoint)
        + ", authorization: " + (authorization ? "present" : "missing") + ")");
}

// Both arguments are references and must stay alive until the task has finished.
Task<Result<void>> send_text(WsConnection& connection, nlohmann::json const& message)
{
    std::string text;
    try {
        // Writes compact JSON and replaces invalid UTF-8, where the default would throw.
        text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (std::exception const& error) {
        co_return make_error(connection.label + " websocket send failed: " + error.what());
    }
    auto executor = co_await net::this_coro::executor;
    // Looks again every 5 ms. Nothing suspends between the last check and setting the flag, so two
    // writers on the same thread cannot both go ahead.
    while (connection.writing) {
        net::steady_timer turn(executor, std::chrono::milliseconds(5));
        co_await turn.async_wait(use_tuple);
    }
    connection.writing = true;
    // Resets the flag on every way out, even when the coroutine is destroyed during the write;
    // otherwise the next sender would wait forever.
    struct WriteDone {
        bool& writing;
        ~WriteDone() { writing = false; }
    } done { connection.writing };
    beast::error_code ec;
    if (auto* plain = std::get_if<std::unique_ptr<PlainWs>>(&connection.ws)) {
        (*plain)->text(true);
        std::tie(ec, std::ignore) = co_await (*plain)->async_write(net::buffer(text), use_tuple);
    } else {
        auto& tls = std::get<std::unique_ptr<TlsWs>>(connection.ws);
        tls->text(true);
        std::tie(ec, std::ignore) = co_await tls->async_write(net::buffer(text), use_tuple);
    }
    if (ec)
        co_return make_error(connection.label + " websocket send failed: " + ec.message());
    co_return Result<void> {};
}

namespace {

// Errors that say the peer went away rather than that reading failed.
bool connection_broke_off(beast::error_code const& ec)
{
    return ec == net::error::connection_reset || ec == net::error::not_connected || ec == net::error::broken_pipe
        || ec == net::error::connection_aborted;
}

// A close the runtimes use to refuse credentials (HTTP's 401 and 403 in the
// application range).
bool refuses_credentials(websocket::close_reason const& reason) { return reason.code == 4401 || reason.code == 4403; }

// Reads until there is a non-empty text message, an end or an error. Binary, empty and control
// frames are passed over, but they count towards the idle limit of this call.
template<typename Ws>
Task<Result<WsRead>> read_frame(WsConnection& connection, Ws& ws, std::chrono::milliseconds timeout)
{
    auto const& label = connection.label;
    auto const& limits = connection.limits;
    auto executor = co_await net::this_coro::executor;
    auto const stream_end = connection.opened_at + limits.stream_time_limit;
    auto const now = Clock::now();
    // Fixed for the whole call: frames without text never move it.
    auto const remaining = std::chrono::duration_cast<std::chrono::milliseconds>(stream_end - now);
    // Takes the earlier limit: with 20 s of stream time left and a timeout of 60 s it is
    // stream_end, with 200 s left it is now + 60 s. Comparing first also keeps a huge timeout from
    // overflowing the sum.
    auto const deadline = timeout >= remaining ? stream_end : now + timeout;
    auto watchdog = std::make_shared<Watchdog>(executor, [&ws] { tcp_layer(ws).close(); });
    watchdog->start(deadline);
    // Frames passed over in this call; past the limit the connection is
    // closed, which ends the read.
    struct Idle {
        std::size_t frames { 0 };
        bool exceeded { false };
    };
    auto idle = std::make_shared<Idle>();
    // Returns false once the limit is passed: with a limit of 3, the fourth frame sets exceeded.
    auto const pass_over = [idle, limit = limits.idle_frame_limit] {
        if (++idle->frames > limit)
            idle->exceeded = true;
        return !idle->exceeded;
    };
    // Pings, pongs and closes are handled inside async_read without completing it, so they can
    // only be counted here. Closing the socket makes the waiting read return.
    ws.control_callback([&ws, pass_over](websocket::frame_type, beast::string_view) {
        if (!pass_over())
            tcp_layer(ws).close();
    });
    std::optional<Result<WsRead>> outcome;
    while (!outcome) {
        beast::flat_buffer buffer;
        auto [ec, size] = co_await ws.async_read(buffer, use_tuple);
        if (!ec && !idle->exceeded) {
            // Binary messages count towards the byte limit as well, since the size is added before
            // the kind is looked at.
            connection.received += size;
            if (connection.received > limits.stream_limit)
                outcome = make_error(label + " websocket read failed: the connection sent more than " + std::to_string(limits.stream_limit) + " bytes");
            else if (ws.got_text() && size > 0)
                outcome = WsRead { WsRead::Kind::Text, beast::buffers_to_string(buffer.data()), std::nullopt };
            else
                pass_over();
        }
        if (outcome)
            break;
        // This and the watchdog are checked before the error code, because closing the socket here
        // also makes the read fail, and that code would hide the real cause.
        if (idle->exceeded) {
            outcome = make_error(label + " websocket read failed: the runtime sent more than " + std::to_string(limits.idle_frame_limit)
                + " frames without text");
        } else if (!ec) {
            continue;
        } else if (watchdog->fired()) {
            // Tells which limit set the deadline: the whole stream's or this read's.
            if (Clock::now() >= stream_end)
                outcome = make_error(label + " websocket stream exceeded its time limit of "
                    + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits.stream_time_limit).count()) + "s");
            else
                outcome = make_error(
                    label + " websocket timed out after " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + "s");
        } else if (ec == websocket::error::message_too_big) {
            outcome = make_error(label + " websocket read failed: a message is larger than " + std::to_string(limits.frame_limit) + " bytes");
        } else if (refuses_credentials(ws.reason())) {
            // Whatever the tear-down of the connection gave after the close.
            auto const& reason = ws.reason();
            auto detail = "close " + std::to_string(reason.code);
            if (!reason.reason.empty())
                detail += ": " + text::replace_invalid_utf8(std::string_view(reason.reason.data(), reason.reason.size()));
            outcome = make_error(token_refused_text(label, connection.token_sent, detail));
        } else if (ec == websocket::error::closed || ec == net::error::eof || ec == beast::http::error::end_of_stream
            || ec == ssl::error::stream_truncated) {
            // An orderly end has no error text. A TLS stream cut off without its closing message
            // is counted as one too.
            outcome = WsRead { WsRead::Kind::End, {}, std::nullopt };
        } else if (connection_broke_off(ec)) {
            // Also an end, but with the cause attached, so the caller can tell it from an orderly
            // one.
            outcome = WsRead { WsRead::Kind::End, {}, label + " websocket read failed: " + ec.message() };
        } else {
            outcome = make_error(label + " websocket read failed: " + ec.message());
        }
    }
    // Without this the watchdog would close the connection later, between two reads. The control
    // callback goes too, as it refers to this call's counter.
    watchdog->stop();
    ws.control_callback();
    co_return std::move(*outcome);
}

}

// Sends no close frame and does not wait; a read or write still pending on the stream ends with an
// error.
void close_ws_now(WsConnection& connection)
{
    if (auto* plain = std::get_if<std::unique_ptr<PlainWs>>(&connection.ws))
        tcp_layer(**plain).close();
    else
        tcp_layer(*std::get<std::unique_ptr<TlsWs>>(connection.ws)).close();
}

// Only one call may run at a time per connection: the stream takes a single read, and each call
// installs its own control callback.
Task<Result<WsRead>> next_text(WsConnection& connection, std::chrono::milliseconds timeout)
{
    if (auto* plain = std::get_if<std::unique_ptr<PlainWs>>(&connection.ws))
        co_return co_await read_frame(connection, **plain, timeout);
    co_return co_await read_frame(connection, *std::get<std::unique_ptr<TlsWs>>(connection.ws), timeout);
}

}
