#pragma once

// The WebSocket transport of the agent runtimes: connect (plain or TLS)
// with an optional bearer token and a bounded schedule of retries, send one
// JSON value per text frame, read the next frame within a deadline. Every
// error text begins with the runtime's label ("vantorix", "hermes", ...).
// The operations are coroutines on an Asio executor; nothing blocks a
// thread while waiting.

#include "ai_chat/async.hpp"
#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mirevan::ai_chat {

struct WsLimits {
    // Connection attempts are repeated until this much time has passed.
    std::chrono::milliseconds connect_window { std::chrono::seconds(8) };
    // One attempt (name lookup, TCP, TLS, opening handshake) at most.
    std::chrono::milliseconds attempt_timeout { std::chrono::seconds(8) };
    std::chrono::milliseconds retry_pause { std::chrono::milliseconds(250) };
    // A single message larger than this fails the read.
    std::size_t frame_limit { 16u * 1024 * 1024 };
    // All messages of one connection together, and its whole life from the
    // opening handshake: a stream that never ends is cut here.
    std::size_t stream_limit { 256u * 1024 * 1024 };
    std::chrono::milliseconds stream_time_limit { std::chrono::minutes(30) };
};

// The parts of a ws:// or wss:// address.
struct WsUrl {
    bool tls { false };
    std::string host;
    std::uint16_t port { 0 };
    // Path and query, "/" at least.
    std::string target;
    // The Host header: the host (in brackets for IPv6) and a port that is
    // not the scheme's default.
    std::string host_header;
};

// Splits an address; the error text describes what is wrong with it.
Result<WsUrl> parse_ws_url(std::string_view url);

// Whether the host names the loopback interface.
bool is_loopback_host(std::string_view host);

// The address with the value of a "token" query parameter removed, for
// error texts.
std::string redact_token_query(std::string_view url);

class WsConnection;

struct WsRead {
    enum class Kind {
        // A text frame (text holds it) or, with an empty text, any other
        // frame: binary, ping or pong.
        Text,
        // The peer closed the connection.
        End,
    };
    Kind kind { Kind::Text };
    std::string text;
};

struct WsConnectionDeleter {
    void operator()(WsConnection* connection) const;
};
using WsConnectionPtr = std::unique_ptr<WsConnection, WsConnectionDeleter>;

// Opens a connection to the endpoint. A token that is present and not
// empty goes out as "Authorization: Bearer <token>"; it is refused over
// plain ws:// to any host but loopback.
Task<Result<WsConnectionPtr>> connect_ws(std::string label, std::optional<std::string> endpoint, std::optional<std::string> token,
    WsLimits limits = {});

// Writes the value as one text frame of compact JSON (keys in ascending
// byte order, as nlohmann::json keeps them).
Task<Result<void>> send_text(WsConnection& connection, nlohmann::json const& message);

// The next frame, waiting at most `timeout` (any frame, a ping included,
// counts); "<label> websocket timed out after <s>s" when nothing came.
Task<Result<WsRead>> next_text(WsConnection& connection, std::chrono::milliseconds timeout);

}
