#pragma once

// The WebSocket transport of the agent runtimes: connect (plain or TLS)
// with an optional bearer token and a bounded schedule of retries, send one
// JSON value per text frame, read the next frame within a deadline. Every
// error text begins with the runtime's label ("vantorix", "hermes", ...).
// The operations are coroutines on an Asio executor; nothing blocks a
// thread while waiting.

#include "ai_chat/async.hpp"
#include "ai_chat/ws_url.hpp"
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
    // Frames without text (pings, pongs, binary or empty messages) that one
    // read passes over before it fails: a peer that sends nothing else is
    // neither waited on nor answered without end.
    std::size_t idle_frame_limit { 1000 };
};

// Whether the host names the loopback interface.
bool is_loopback_host(std::string_view host);

// The address with the value of a "token" query parameter removed, for
// error texts.
std::string redact_token_query(std::string_view url);

// Whether the address carries a "token" query parameter with a value (a
// runtime that takes its token in the address).
bool has_token_query(std::string_view url);

// What a runtime's refusal of the connection's credentials reads as:
// "<label> runtime refused the access token (<detail>)", or, when none was
// sent, that it asks for one.
std::string token_refused_text(std::string const& label, bool token_sent, std::string const& detail);

class WsConnection;

struct WsRead {
    enum class Kind {
        // A text message; text holds it and is never empty.
        Text,
        // The peer closed the connection, or it broke off.
        End,
    };
    Kind kind { Kind::Text };
    std::string text;
    // With End: the read failure's text when the connection broke off
    // (reset, not connected) instead of closing cleanly, for a caller that
    // has nothing to show for it.
    std::optional<std::string> broken;
};

struct WsConnectionDeleter {
    void operator()(WsConnection* connection) const;
};
using WsConnectionPtr = std::unique_ptr<WsConnection, WsConnectionDeleter>;

// Opens a connection to the endpoint. A token that is present and not
// empty goes out as "Authorization: Bearer <token>"; it is refused over
// plain ws:// to any host but loopback. An upgrade refused with HTTP 401,
// or 403 when a token was sent (in the header or the address), is not
// tried again: it fails at once with token_refused_text.
Task<Result<WsConnectionPtr>> connect_ws(std::string label, std::optional<std::string> endpoint, std::optional<std::string> token,
    WsLimits limits = {});

// Writes the value as one text frame of compact JSON (keys in ascending
// byte order, as nlohmann::json keeps them).
Task<Result<void>> send_text(WsConnection& connection, nlohmann::json const& message);

// The next text message, waiting at most `timeout` from the call:
// "<label> websocket timed out after <s>s" when none came. Pings (answered
// inside), pongs, binary and empty messages are passed over and do not
// restart the wait; more than the limit of them fail the read. A close with
// 4401 or 4403 fails with token_refused_text; a connection that breaks off
// reads as the end, with the failure kept in `broken`.
Task<Result<WsRead>> next_text(WsConnection& connection, std::chrono::milliseconds timeout);

// Closes the connection at once, without a closing handshake: a read or a
// write under way ends with an error. For a question that was withdrawn.
void close_ws_now(WsConnection& connection);

}
