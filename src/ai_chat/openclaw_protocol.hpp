#pragma once

// The OpenClaw gateway's frames as this client reads and writes them, the
// parameters of its requests, and the rules that pull the answer text out of
// chat events and the chat history. Pure: no I/O, no clock.

#include "ai_chat/device_identity.hpp"
#include "ai_chat/image.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace mirevan::ai_chat {

// What goes out to the gateway: a plain nlohmann::json keeps the members of
// every object in ascending byte order of their keys, so frames are written
// with sorted keys whatever order they were built in.
using GatewayJson = nlohmann::json;

struct OpenclawRequestFrame {
    std::string id;
    std::string method;
    std::optional<Json> params;
};

struct OpenclawResponseFrame {
    std::string id;
    bool ok { false };
    std::optional<Json> payload;
    std::optional<Json> error;
};

struct OpenclawEventFrame {
    std::string event;
    std::optional<Json> payload;
    std::optional<std::uint64_t> seq;
};

// One message of the gateway, tagged by its member "type".
using OpenclawFrame = std::variant<OpenclawRequestFrame, OpenclawResponseFrame, OpenclawEventFrame>;

// Reads the text of one message: one JSON value, either an object with
// "type" anywhere in it, or an array of the type followed by the members in
// their fixed order (trailing optional ones may be left out). Optional
// members that are null count as absent; unlisted members of an object are
// skipped. The error describes the first fault: not JSON, no or an unknown
// type, a missing, repeated or wrongly typed member, too many elements.
Result<OpenclawFrame> read_openclaw_frame(std::string_view text);

// {"id", "method", "params" (null without params), "type": "req"}.
GatewayJson openclaw_request(std::string_view id, std::string_view method, std::optional<GatewayJson> params);

// The parameters of "connect": protocol 4, this client's description, the
// operator role and scopes, the signed device block, and "auth" with the
// trimmed token when a token is given and not blank.
GatewayJson openclaw_connect_params(std::optional<std::string> const& token, OpenclawDeviceAuth const& device);

// The parameters of "chat.send"; "attachments" with one image only.
GatewayJson openclaw_chat_params(std::string_view session_key, std::string_view idempotency_key, std::string_view message,
    std::optional<AiChatImage> const& image);

// The text of the "message" member of a chat event payload (or of a wrapped
// history message): its non-blank "text", else its non-blank "content" text,
// else the joined "text" parts of a "content" array when not blank.
std::optional<std::string> openclaw_message_text(Json const& value);

// The answer in a "chat.history" payload: the last message whose role is
// "assistant" decides alone; its "text" string as it is (even blank), else
// its message text.
std::optional<std::string> latest_openclaw_assistant_text(Json const& payload);

// Follows the "chat" events of one run. The gateway sends the whole text so
// far in each event; only what is new is handed on.
struct OpenclawStreamState {
    std::string text;
    bool final_seen { false };

    // The piece of new answer text in one event's payload, if any, or the
    // error text of an event in state "error".
    Result<std::optional<std::string>> ingest(Json const& payload);
    // What is new in the text: the added tail when it continues the text seen
    // so far, else all of it; none when empty.
    std::optional<std::string> ingest_new_text(std::string const& new_text);
};

}
