#pragma once

// The messages a page sends through the script bridge, decoded from their
// JSON text into typed values. Everything a page sends is checked here, once:
// the shell acts only on a decoded message and answers any other with the
// error text.

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mirevan::ipc {

// {kind: "invoke", command, args?: JSON text, bytesPayload?: boolean}
struct InvokeMessage {
    std::string command;
    std::string args_json { "{}" };
    bool bytes_payload { false };
};

// {kind: "emit", event, payload?, target?: label}
struct EmitMessage {
    std::string event;
    Json payload;
    std::optional<std::string> target;
};

// {kind: "drag"}
struct DragMessage { };

// {kind: "hide"}: the page hides its own window.
struct HideMessage { };

// {kind: "shape", input?: rects | null, visible?: rects | null}. An absent
// key leaves that shape as it is; null means the whole window. Empty
// rectangles are dropped.
struct ShapeMessage {
    using Region = std::optional<std::vector<LogicalRect>>;
    std::optional<Region> input;
    std::optional<Region> visible;
};

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// {kind: "dialog", options: {title?, directory?, multiple?, defaultPath?,
// filters?: [{name, extensions}]}}; null counts as absent.
struct DialogMessage {
    std::optional<std::string> title;
    bool directory { false };
    bool multiple { false };
    std::optional<std::string> default_path;
    std::vector<DialogFilter> filters;
};

using BridgeMessage = std::variant<InvokeMessage, EmitMessage, DragMessage, HideMessage, ShapeMessage, DialogMessage>;

class CommandTable;

struct BridgeLimits {
    // The message without the arguments text of an invoke.
    std::size_t max_bytes;
    // The arguments text of an invoke of a command the table does not know.
    std::size_t max_args_bytes;
    // The commands, whose own limits (see args_text_limit) hold for the
    // arguments of an invoke of them.
    CommandTable const* commands { nullptr };
};

// The usual limits: 64 MiB for a message, the table's own limit for the
// arguments of each command, and for other arguments as much as the largest
// limit of a command in the table.
BridgeLimits default_bridge_limits(CommandTable const& commands);

// The answer to a message as the bridge script reads it: {ok: true, value}
// or {ok: false, error}, so that a rejected call carries the error text.
std::string reply_envelope(Result<Json> const& result);

// The command an invoke names when the message begins with it, as the
// bridge script writes it ({"kind":"invoke","command":"NAME",...}).
std::optional<std::string_view> leading_invoke_command(std::string_view text);

// What decode_bridge_message refuses before it parses anything, known from
// the message's first bytes (`head`, at least the invoke's command as the
// bridge script writes it: a few hundred bytes) and a lower bound of its
// size: an invoke larger than its command takes, or a message larger than
// any. The shell asks this before it copies a large message at all.
std::optional<Error> refuse_unread(std::string_view head, std::size_t least_bytes, BridgeLimits const& limits);

// Decodes one message. Payloads nest at most 128 levels, so that nothing
// later recurses without end over them. An invoke whose arguments are larger
// than its command takes is refused with the command's "invalid args" text;
// when the message names the command first (as the bridge script writes
// it), before any of it is parsed.
Result<BridgeMessage> decode_bridge_message(std::string_view text, BridgeLimits const& limits);

}
