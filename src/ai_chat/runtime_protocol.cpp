/*
 * Puts one question to an agent runtime over a WebSocket and returns the whole answer, handing
 * text to a callback as it arrives. ask_selected_provider prepares the message and connection, and
 * ask_runtime picks the exchange: OpenClaw goes to its own client, Vantorix and Hermes are spoken
 * to here. Both of these connect, arrange for a withdrawal to close the socket, send their frames
 * and then read in a loop through next_json until the answer is complete or the connection ends.
 * finished_answer turns what was gathered into a result, and a withdrawn question ends with the
 * withdrawn text whatever the exchange gave.
 */
#include "ai_chat/runtime_protocol.hpp"

#include "ai_chat/openclaw_client.hpp"
#include "ai_chat/runtime_launch.hpp"
#include "ai_chat/text.hpp"
#include "core/json_reader.hpp"
#include "core/strict_json.hpp"
#include "core/text.hpp"

#include <initializer_list>

namespace mirevan::ai_chat {

namespace fs = std::filesystem;

namespace {

// Follows the keys down through nested objects and gives null as soon as a step is missing or is
// not an object, so callers can probe a frame of any shape. A member whose value is JSON null is
// still found. The pointer leads into `value` and is good only as long as that lives.
Json const* member_at(Json const& value, std::initializer_list<std::string_view> keys)
{
    Json const* node = &value;
    for (auto key : keys) {
        if (!node->is_object())
            return nullptr;
        auto it = node->find(std::string(key));
        if (it == node->end())
            return nullptr;
        node = &*it;
    }
    return node;
}

std::optional<std::string> string_member(Json const& value, std::initializer_list<std::string_view> keys)
{
    auto const* node = member_at(value, keys);
    // A member of another type, such as a numeric id, counts as absent; get would throw on it.
    if (node && node->is_string())
        return node->get<std::string>();
    return std::nullopt;
}

// nlohmann::json keeps object members ordered by key, so the round trip through text gives a copy
// with sorted keys that fits into the frames built here.
nlohmann::json sorted(Json const& value) { return nlohmann::json::parse(value.dump()); }

// Keeps a token from being read as address syntax: a bare "&" or "#" would end the value early.
// Each other byte becomes "%" and two hex digits, so "/" (0x2F) gives index 2 and index 15, that
// is "%2F".
std::string percent_encode(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: a negative char is not valid input for std::isalnum and would
    // index outside the hex table.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Small readers used inside the coroutines (GCC mishandles braced lists
// there).
std::optional<std::string> frame_type(Json const& value) { return value.is_object() ? string_member(value, { "type" }) : std::nullopt; }
std::optional<std::string> vantorix_error_text(Json const& value) { return string_member(value, { "payload", "message" }); }
std::optional<std::string> vantorix_message_id(Json const& value)
{
    auto id = string_member(value, { "payload", "message_id" });
    // The id inside the payload names the message; the frame's own id stands in only when that one
    // is absent.
    return id ? id : string_member(value, { "id" });
}
// Only the member's presence counts, not its value; ask_vantorix takes it as the sign of a
// finished message.
bool has_context_usage(Json const& value) { return member_at(value, { "payload", "context_usage" }) != nullptr; }
bool is_hermes_event(Json const& value, std::string_view type)
{
    // An absent member compares unequal to the text, so a reply without "method" is not taken for
    // an event.
    return string_member(value, { "method" }) == "event" && string_member(value, { "params", "type" }) == type;
}
std::optional<std::string> hermes_event_text(Json const& value) { return string_member(value, { "params", "payload", "text" }); }
// Must match the id that hermes_session_request sends; this is how the reply is told from events
// that arrive in between.
bool is_session_answer(Json const& value) { return string_member(value, { "id" }) == "session"; }
std::optional<std::string> hermes_session_id(Json const& value) { return string_member(value, { "result", "session_id" }); }
nlohmann::json hermes_session_request() { return { { "id", "session" }, { "jsonrpc", "2.0" }, { "method", "session.create" } }; }
nlohmann::json hermes_submit_request(nlohmann::json params)
{
    return { { "id", "submit" }, { "jsonrpc", "2.0" }, { "method", "prompt.submit" }, { "params", std::move(params) } };
}

// Reads the next frame as parsed JSON; none at the end of the connection,
// with `broken` set when the connection broke off rather than closed.
Task<Result<std::optional<Json>>> next_json(WsConnection& connection, std::string const& label, std::chrono::milliseconds timeout,
    std::optional<std::string>& broken)
{
    auto read = co_await next_text(connection, timeout);
    if (!read)
        co_return make_error(read.error());
    if (read->kind == WsRead::Kind::End) {
        broken = std::move(read->broken);
        co_return std::optional<Json>();
    }
    // A frame that is not valid JSON fails the read, and with it the exchange; it is not skipped.
    auto value = read_runtime_frame(read->text);
    if (!value)
        co_return make_error(label + " response: " + value.error());
    co_return std::optional<Json>(std::move(*value));
}

// The answer gathered when the exchange ends: the text, else why there is
// none.
Result<std::string> finished_answer(std::string answer, std::string const& label, std::optional<std::string> const& broken)
{
    // Text already received wins over a broken connection, so a cut-off answer is returned as it
    // stands. An answer of white space alone counts as none.
    if (!text::is_blank(answer))
        return answer;
    if (broken)
        return make_error(*broken);
    return make_error("empty " + label + " response");
}

}

Result<Json> read_runtime_frame(std::string_view text)
{
    auto value = read_json(text);
    if (!value)
        return make_error(json_error_text(value.error()));
    return value;
}

// The runtimes learn of this setting only through the text put before the prompt, as ask_runtime
// is not given the configuration.
std::string runtime_message_text(std::string const& prompt, bool disable_tool_skill_calls)
{
    if (!disable_tool_skill_calls)
        return prompt;
    return std::string(tool_instruction) + "\n\n" + prompt;
}

std::string vantorix_session_address(std::string const& endpoint, std::string_view session_id)
{
    // An endpoint that has a query already is extended with "&", else "?" starts one. The id goes
    // in unescaped, so it must hold only characters that a query allows; ask_vantorix passes a
    // fixed prefix and a UUID.
    return endpoint + (endpoint.find('?') != std::string::npos ? "&" : "?") + "session_id=" + std::string(session_id);
}

nlohmann::json vantorix_message_frame(std::string_view id, std::string const& message, std::optional<AiChatImage> const& image)
{
    nlohmann::json payload = { { "content", message } };
    if (image) {
        payload["media"] = nlohmann::json::array({ image->data_url });
        payload["images"] = nlohmann::json::array({ image->data_url });
        payload["imageDataUrl"] = image->data_url;
        payload["image_data_url"] = image->data_url;
        // Built once and stored under both names below, so the two copies are the same.
        auto parts = sorted(image_content_parts(message, *image));
        payload["contentParts"] = parts;
        payload["content_parts"] = parts;
        payload["attachments"] = nlohmann::json::array({ sorted(image_attachment_payload(*image)) });
    }
    return { { "type", "message.send" }, { "id", std::string(id) }, { "payload", std::move(payload) } };
}

std::optional<std::string> vantorix_assistant_text(Json const& frame)
{
    if (auto kind = string_member(frame, { "payload", "kind" })) {
        // The kind is compared without regard to case, so "Thought" is passed over just like
        // "thought". Frames without a kind go on to the content check.
        auto lower = text::ascii_lower(*kind);
        if (lower == "tool_calls" || lower == "thought")
            return std::nullopt;
    }
    auto content = string_member(frame, { "payload", "content" });
    if (!content || text::is_blank(*content))
        return std::nullopt;
    return content;
}

// Parameters are taken by value because the coroutine suspends and a caller's references might be
// gone when it resumes. The exchange sends one frame and then follows one message at a time.
// Example: typing.start, a create with id 1 and "Hel", then an update with id 1, "Hello" and
// context_usage: the create is stored unreported, the update replaces it, is reported and ends the
// loop.
Task<Result<std::string>> ask_vantorix(RuntimeConnection connection, std::string message, std::optional<AiChatImage> image, OnDelta on_delta,
    RuntimeQuestionLimits limits, WithdrawalPtr withdrawal)
{
    std::string const label = "vantorix";
    auto const session_id = "mirevan-" + random_uuid_v4();
    if (!connection.endpoint || text::is_blank(*connection.endpoint))
        co_return make_error("vantorix websocket endpoint is not configured");
    auto address = vantorix_session_address(*connection.endpoint, session_id);
    auto ws = co_await connect_ws(label, std::move(address), connection.token, limits.transport);
    if (!ws)
        co_return make_error(ws.error());
    // Connecting can take a while; a question withdrawn meanwhile must not be sent.
    if (is_withdrawn(withdrawal))
        co_return make_error(std::string(withdrawn_text));
    // Closing the socket ends a read that would otherwise wait for its timeout. This is declared
    // after `ws` so that it is destroyed first, while the connection behind its raw pointer still
    // exists.
    OnWithdraw hang_up(withdrawal, [connection = ws->get()] { close_ws_now(*connection); });
    auto const frame_out = vantorix_message_frame(random_uuid_v4(), message, image);
    auto sent = co_await send_text(**ws, frame_out);
    if (!sent)
        co_return make_error(sent.error());

    // `answer` is the latest full text of the message, replaced by each accepted frame and not
    // appended to. `reported` carries what the callback has been given from one call of
    // emit_incremental_delta to the next.
    std::string answer;
    std::string reported;
    std::optional<std::string> current_id;
    std::optional<std::string> broken;
    bool typing = false;
    while (true) {
        auto frame = co_await next_json(**ws, label, limits.read_timeout, broken);
        if (!frame)
            co_return make_error(frame.error());
        if (!*frame)
            break;
        auto const& value = **frame;
        auto type = frame_type(value);
        if (!type)
            continue;
        if (*type == "typing.start") {
            typing = true;
            continue;
        }
        if (*type == "typing.stop") {
            typing = false;
            continue;
        }
        if (*type == "error") {
            if (auto text = vantorix_error_text(value))
                co_return make_error(*text);
            co_return make_error("vantorix chat failed");
        }
        if (*type != "message.create" && *type != "message.update")
            continue;
        // Tool calls, thoughts and blank texts stop here, before they can change the message being
        // followed or end the exchange.
        auto text = vantorix_assistant_text(value);
        if (!text)
            continue;
        auto message_id = vantorix_message_id(value);
        bool const create = *type == "message.create";
        if (typing && create) {
            // A new message while the agent works: follow it, report later.
            answer = *text;
            current_id = message_id;
            continue;
        }
        // Once a message with an id is followed, frames with another id or with none are ignored.
        // Only a create during typing, handled above, moves on to another message.
        if (current_id && (!message_id || *message_id != *current_id))
            continue;
        answer = *text;
        emit_incremental_delta(answer, reported, on_delta);
        if (message_id)
            current_id = message_id;
        bool const has_usage = has_context_usage(value);
        // Usage data marks the message as finished. A create without an id, outside typing, also
        // ends the wait, since no later update could be matched to it. A create with an id but no
        // usage keeps the loop reading.
        if (has_usage || (create && !current_id))
            break;
    }
    co_return finished_answer(std::move(answer), label, broken);
}

std::string hermes_address(std::string const& endpoint, std::string const& token)
{
    // An endpoint that already carries a token keeps it, and the one passed in is not added.
    // Otherwise the token "a/b" is appended as "token=a%2Fb".
    if (endpoint.find("token=") != std::string::npos)
        return endpoint;
    return endpoint + (endpoint.find('?') != std::string::npos ? "&" : "?") + "token=" + percent_encode(token);
}

// Looks first for the error of a JSON-RPC reply, then for an "error" event, whose text may be
// under "message" or "error" in the payload. The text is trimmed, and a blank one gives none, so
// the frame is then treated like any other.
std::optional<std::string> hermes_error_message(Json const& message)
{
    std::optional<std::string> candidate = string_member(message, { "error", "message" });
    if (!candidate && string_member(message, { "method" }) == "event" && string_member(message, { "params", "type" }) == "error") {
        candidate = string_member(message, { "params", "payload", "message" });
        if (!candidate)
            candidate = string_member(message, { "params", "payload", "error" });
    }
    if (!candidate)
        return std::nullopt;
    auto trimmed = text::trim(*candidate);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

nlohmann::json hermes_submit_params(std::string const& session_id, std::string const& text, std::optional<AiChatImage> const& image)
{
    nlohmann::json params = { { "session_id", session_id }, { "text", text } };
    if (image) {
        params["attachments"] = nlohmann::json::array({ sorted(image_attachment_payload(*image)) });
        params["images"] = nlohmann::json::array({ image->data_url });
        params["image_data_url"] = image->data_url;
        // The path is added only when the image has one; the image data itself is sent in either
        // case.
        if (image->file_path)
            params["image_path"] = *image->file_path;
    }
    return params;
}

// The steps must keep this order: wait for gateway.ready, create a session, submit the prompt with
// the session id from the reply, then gather the answer. A connection that ends before the session
// exists is an error naming the step that was missing; after the submit, it ends the gathering.
Task<Result<std::string>> ask_hermes(RuntimeConnection connection, std::string message, std::optional<AiChatImage> image, OnDelta on_delta,
    RuntimeQuestionLimits limits, WithdrawalPtr withdrawal)
{
    std::string const label = "hermes";
    if (connection.token && !connection.token->empty()) {
        if (!connection.endpoint || text::is_blank(*connection.endpoint))
            co_return make_error("hermes websocket endpoint is not configured");
        // The gateway takes its token in the address, not in a header.
        connection.endpoint = hermes_address(*connection.endpoint, *connection.token);
        // Cleared so that connect_ws is not handed the token a second time, now that the address
        // carries it.
        connection.token.reset();
    }
    auto ws = co_await connect_ws(label, connection.endpoint, connection.token, limits.transport);
    if (!ws)
        co_return make_error(ws.error());
    OnWithdraw hang_up(withdrawal, [connection = ws->get()] { close_ws_now(*connection); });

    // Reads the next message, failing on errors; none at the end.
    std::optional<std::string> broken;
    // The captures live in the lambda object and not in the coroutine it starts, so `next` must
    // outlive each call; it is a named local and each call is awaited at once. Errors are checked
    // here so that a reported one ends the exchange at whichever step it arrives.
    auto next = [&]() -> Task<Result<std::optional<Json>>> {
        auto frame = co_await next_json(**ws, label, limits.read_timeout, broken);
        if (!frame)
            co_return make_error(frame.error());
        if (*frame) {
            if (auto error = hermes_error_message(**frame))
                co_return make_error(*error);
        }
        co_return std::move(*frame);
    };

    while (true) {
        auto frame = co_await next();
        if (!frame)
            co_return make_error(frame.error());
        if (!*frame)
            co_return make_error("missing hermes event gateway.ready");
        if (is_hermes_event(**frame, "gateway.ready"))
            break;
    }
    auto const session_request = hermes_session_request();
    auto sent = co_await send_text(**ws, session_request);
    if (!sent)
        co_return make_error(sent.error());
    std::string session_id;
    while (true) {
        auto frame = co_await next();
        if (!frame)
            co_return make_error(frame.error());
        if (!*frame)
            co_return make_error("missing hermes session.create result");
        // Events may come before the reply; they are dropped until the frame with the session
        // request's id appears.
        if (!is_session_answer(**frame))
            continue;
        auto id = hermes_session_id(**frame);
        if (!id)
            co_return make_error("missing hermes session_id");
        session_id = *id;
        break;
    }
    // The last check before the prompt leaves this program; the two waits above may have taken
    // long enough for a withdrawal.
    if (is_withdrawn(withdrawal))
        co_return make_error(std::string(withdrawn_text));
    auto const submit_request = hermes_submit_request(hermes_submit_params(session_id, message, image));
    sent = co_await send_text(**ws, submit_request);
    if (!sent)
        co_return make_error(sent.error());

    // Unlike Vantorix's full texts, Hermes's deltas are pieces to be appended: "Hel" and "lo" make
    // "Hello". `emitted` grows along with `answer` so that the completion below knows what was
    // already passed on.
    std::string answer;
    std::string emitted;
    while (true) {
        auto frame = co_await next();
        if (!frame)
            co_return make_error(frame.error());
        if (!*frame)
            break;
        auto const& value = **frame;
        if (is_hermes_event(value, "message.delta")) {
            if (auto piece = hermes_event_text(value)) {
                answer += *piece;
                emitted += *piece;
                if (!piece->empty() && on_delta)
                    on_delta(*piece);
            }
            continue;
        }
        if (is_hermes_event(value, "message.complete")) {
            auto text = hermes_event_text(value);
            // The text of the completion is used only when the pieces gave nothing but white
            // space. After the pieces "Hel" and "lo" a completion with "Hello" adds nothing, so
            // the answer is not doubled.
            if (text::is_blank(answer) && text) {
                answer = *text;
                emit_incremental_delta(answer, emitted, on_delta);
            }
            break;
        }
    }
    // A gateway that goes away before any piece, cleanly or by breaking the
    // connection off, gave no answer: that is what the user is told.
    co_return finished_answer(std::move(answer), label, std::nullopt);
}

namespace {

// The exchange with the provider's runtime.
Task<Result<std::string>> ask_runtime(RuntimeEndpoint endpoint, AiProvider provider, RuntimeConnection connection, fs::path state_dir,
    std::string message, std::optional<AiChatImage> image, OnDelta on_delta, RuntimeQuestionLimits limits, RuntimeQuestionContext context);

}

Task<Result<std::string>> ask_selected_provider(RuntimeEndpoint endpoint, AiProvider provider, ProviderConfig config, fs::path state_dir,
    std::string prompt, std::optional<AiChatImage> image, OnDelta on_delta, RuntimeQuestionLimits limits, RuntimeQuestionContext context)
{
    // Copies the url and token, which must happen before `endpoint` is moved into the call below.
    RuntimeConnection connection { endpoint.url, endpoint.token };
    auto message = runtime_message_text(prompt, config.disable_tool_skill_calls);
    // Kept aside because `context` is moved away, while the outcome of the exchange still has to
    // be checked against the withdrawal.
    auto const withdrawal = context.withdrawal;
    auto answer = co_await ask_runtime(std::move(endpoint), provider, std::move(connection), std::move(state_dir), std::move(message), std::move(image),
        std::move(on_delta), limits, std::move(context));
    // However the exchange ended once the question was withdrawn, that is
    // its outcome.
    if (is_withdrawn(withdrawal))
        co_return make_error(std::string(withdrawn_text));
    co_return answer;
}

namespace {

Task<Result<std::string>> ask_runtime(RuntimeEndpoint endpoint, AiProvider provider, RuntimeConnection connection, fs::path state_dir,
    std::string message, std::optional<AiChatImage> image, OnDelta on_delta, RuntimeQuestionLimits limits, RuntimeQuestionContext context)
{
    switch (provider) {
    case AiProvider::Openclaw: {
        OpenclawConnection openclaw { endpoint.url, endpoint.token };
        // Set only for a runtime that launch_runtime_binary started. For another gateway, neither
        // the check that it is alive nor the starting callback is passed on.
        if (endpoint.launched_at) {
            // A gateway this program launched: its "starting" refusals are
            // waited out while it runs.
            openclaw.launched = true;
            openclaw.alive = std::move(context.launched_alive);
            openclaw.on_starting = std::move(context.on_starting);
        }
        // Only the transport limits are carried over; limits.read_timeout is not, so the other
        // OpenClaw limits keep their defaults.
        OpenclawLimits openclaw_limits;
        openclaw_limits.ws = limits.transport;
        co_return co_await ask_openclaw(std::move(openclaw), std::move(state_dir), std::move(message), std::move(image), std::move(on_delta),
            openclaw_limits, std::move(context.withdrawal));
    }
    case AiProvider::Vantorix:
        co_return co_await ask_vantorix(std::move(connection), std::move(message), std::move(image), std::move(on_delta), limits,
            std::move(context.withdrawal));
    case AiProvider::Hermes:
        co_return co_await ask_hermes(std::move(connection), std::move(message), std::move(image), std::move(on_delta), limits,
            std::move(context.withdrawal));
    default:
        co_return make_error(runtime_not_available_text(provider));
    }
}

// Puts the free functions of this namespace behind the RuntimeClient interface, so that callers
// can be given another implementation. It keeps no state between questions but the limits set at
// construction, which apply to each question asked through it.
class DefaultRuntimeClient final : public RuntimeClient {
public:
    explicit DefaultRuntimeClient(RuntimeQuestionLimits limits)
        : m_limits(limits)
    {
    }

    Result<LaunchedRuntime> launch_runtime_binary(fs::path const& program, AiProvider provider, ProviderConfig const& config) override
    {
        // The namespace must be spelled out: the bare name would find this member first and call
        // itself without end.
        return ai_chat::launch_runtime_binary(program, provider, config);
    }

    Task<Result<std::string>> ask_selected_provider(RuntimeEndpoint endpoint, AiProvider provider, ProviderConfig config, fs::path state_dir,
        std::string prompt, std::optional<AiChatImage> image, OnDelta on_delta, RuntimeQuestionContext context) override
    {
        return ai_chat::ask_selected_provider(std::move(endpoint), provider, std::move(config), std::move(state_dir), std::move(prompt),
            std::move(image), std::move(on_delta), m_limits, std::move(context));
    }

private:
    RuntimeQuestionLimits m_limits;
};

}

std::shared_ptr<RuntimeClient> make_runtime_client(RuntimeQuestionLimits limits) { return std::make_shared<DefaultRuntimeClient>(limits); }

}
