/*
 * Turns gateway messages into typed frames, builds the JSON for outgoing requests and extracts
 * answer text from chat payloads. read_openclaw_frame parses the text strictly and picks the
 * object or the array reader; both look up the member table of the frame type, check the members
 * against it and hand pointers to build_frame. The chat helpers work on a payload, and
 * message_object_text is their shared rule for finding text. Only OpenclawStreamState keeps
 * anything between calls: the last full text and whether a final event came, so one run's events
 * must go through one object in order.
 */
#include "ai_chat/openclaw_protocol.hpp"

#include "core/app_info.hpp"
#include "core/strict_json.hpp"
#include "core/text.hpp"

#include <array>
#include <span>

namespace mirevan::ai_chat {

namespace {

enum class MemberKind {
    Text,
    Boolean,
    Unsigned,
    Any,
};

// One row of a frame type's table. A row's position matters as much as its content: it is the
// member's place in the array form and its index in the list that build_frame reads, so reordering
// rows means changing build_frame too.
struct MemberSpec {
    std::string_view key;
    MemberKind kind;
    bool required;
};

// The members of each frame type, in the order of the array form.
constexpr std::array<MemberSpec, 3> request_members { {
    { "id", MemberKind::Text, true },
    { "method", MemberKind::Text, true },
    { "params", MemberKind::Any, false },
} };
constexpr std::array<MemberSpec, 4> response_members { {
    { "id", MemberKind::Text, true },
    { "ok", MemberKind::Boolean, true },
    { "payload", MemberKind::Any, false },
    { "error", MemberKind::Any, false },
} };
constexpr std::array<MemberSpec, 3> event_members { {
    { "event", MemberKind::Text, true },
    { "payload", MemberKind::Any, false },
    { "seq", MemberKind::Unsigned, false },
} };

constexpr std::string_view frame_types_text = "`req`, `res`, `event`";

enum class FrameType {
    Request,
    Response,
    Event,
};

// Gives a view of the type's table; the tables have different lengths, and both readers loop over
// the view's size.
std::span<MemberSpec const> members_of(FrameType type)
{
    switch (type) {
    case FrameType::Request:
        return request_members;
    case FrameType::Response:
        return response_members;
    case FrameType::Event:
        return event_members;
    }
    return {};
}

Result<FrameType> read_frame_type(Json const& value)
{
    if (!value.is_string())
        return make_error("invalid type: " + describe_json_value(value) + ", expected a frame type, one of " + std::string(frame_types_text));
    auto const& word = value.get_ref<std::string const&>();
    if (word == "req")
        return FrameType::Request;
    if (word == "res")
        return FrameType::Response;
    if (word == "event")
        return FrameType::Event;
    return make_error("unknown variant " + dump_json(value) + ", expected one of " + std::string(frame_types_text));
}

// Checks one given member against its kind; null stands for an absent
// optional member.
Result<void> check_member(MemberSpec const& spec, Json const& value)
{
    // A null in a required member isn't let through here; it goes on to the kind check, so "id":
    // null is reported as a wrong type.
    if (value.is_null() && !spec.required)
        return {};
    switch (spec.kind) {
    case MemberKind::Text:
        if (!value.is_string())
            return make_error("invalid type: " + describe_json_value(value) + ", expected a string");
        return {};
    case MemberKind::Boolean:
        if (!value.is_boolean())
            return make_error("invalid type: " + describe_json_value(value) + ", expected a boolean");
        return {};
    case MemberKind::Unsigned:
        if (value.is_number_unsigned())
            return {};
        // Unsigned numbers have already returned, so this catches integers stored as signed: -1 is
        // a bad value for the right type, while 1.5 falls through to the wrong-type error.
        if (value.is_number_integer())
            return make_error("invalid value: " + describe_json_value(value) + ", expected u64");
        return make_error("invalid type: " + describe_json_value(value) + ", expected u64");
    case MemberKind::Any:
        return {};
    }
    return {};
}

// Copies the value out, because the frame outlives the parsed document that the pointers refer to.
std::optional<Json> optional_member(Json const* value)
{
    if (!value || value->is_null())
        return std::nullopt;
    return *value;
}

// Builds the frame from the members found, listed in the order of the frame
// type's member table above; each is null when absent.
OpenclawFrame build_frame(FrameType type, std::array<Json const*, 4> const& found)
{
    switch (type) {
    case FrameType::Request:
        // The required entries are dereferenced without a test. Both readers refuse a frame that
        // lacks one of them, so a new caller must do the same before it calls build_frame.
        return OpenclawRequestFrame { found[0]->get<std::string>(), found[1]->get<std::string>(), optional_member(found[2]) };
    case FrameType::Response:
        return OpenclawResponseFrame { found[0]->get<std::string>(), found[1]->get<bool>(), optional_member(found[2]), optional_member(found[3]) };
    case FrameType::Event: {
        std::optional<std::uint64_t> seq;
        // An optional member can be missing in two ways: a null pointer when it wasn't given, or a
        // pointer to a JSON null that check_member let pass.
        if (found[2] && !found[2]->is_null())
            seq = found[2]->get<std::uint64_t>();
        return OpenclawEventFrame { found[0]->get<std::string>(), optional_member(found[1]), seq };
    }
    }
    return OpenclawEventFrame {};
}

Result<OpenclawFrame> read_object_frame(StrictJsonDocument const& document)
{
    auto const& root = document.value;
    auto type_it = root.find("type");
    if (type_it == root.end())
        return make_error("missing field `type`");
    // Repetition is tested before the value is read, so two "type" members give the duplicate
    // error even when the one kept is a valid word.
    if (document.is_repeated("", "type"))
        return make_error(duplicate_field_text("type"));
    MIREVAN_TRY_ASSIGN(auto type, read_frame_type(*type_it));
    auto specs = members_of(type);
    // Four is the length of the longest table, that of the response. A fifth member in a table
    // needs a larger array here, in read_array_frame and in build_frame's parameter.
    std::array<Json const*, 4> found {};
    for (std::size_t i = 0; i < specs.size(); ++i) {
        auto const key = std::string(specs[i].key);
        auto it = root.find(key);
        if (it == root.end()) {
            if (specs[i].required)
                return make_error("missing field `" + key + "`");
            continue;
        }
        // The order of the tests decides which fault is reported: missing, then repeated, then
        // wrongly typed, one row of the table after another.
        if (document.is_repeated("", key))
            return make_error(duplicate_field_text(key));
        MIREVAN_TRY(check_member(specs[i], *it));
        found[i] = &*it;
    }
    return build_frame(type, found);
}

Result<OpenclawFrame> read_array_frame(Json const& root)
{
    if (root.empty())
        return make_error("invalid length 0, expected a frame type and its members");
    MIREVAN_TRY_ASSIGN(auto type, read_frame_type(root[0]));
    auto specs = members_of(type);
    // Counting is enough because the required rows come first in each table. An event has one
    // required member of three, so its array holds 2 to 4 elements, the type included; a request
    // needs 3 or 4.
    std::size_t required = 0;
    for (auto const& spec : specs)
        required += spec.required ? 1 : 0;
    std::size_t const members = root.size() - 1;
    if (members < required || members > specs.size())
        return make_error("invalid length " + std::to_string(root.size()) + ", expected " + std::to_string(required + 1) + " to "
            + std::to_string(specs.size() + 1) + " elements for " + dump_json(root[0]));
    std::array<Json const*, 4> found {};
    for (std::size_t i = 0; i < members; ++i) {
        // Element 0 is the type, so member i sits at i + 1: in ["event","tick",null,7] the 7 is
        // element 3 and lands in found[2], the sequence number.
        MIREVAN_TRY(check_member(specs[i], root[i + 1]));
        found[i] = &root[i + 1];
    }
    return build_frame(type, found);
}

Json const* member(Json const& value, std::string_view key)
{
    if (!value.is_object())
        return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// Gives null when the value is no object, the key is missing or its value is no string, so callers
// need one test. The pointer refers into the given JSON and is valid as long as that is.
std::string const* string_member(Json const& value, std::string_view key)
{
    auto const* found = member(value, key);
    return found && found->is_string() ? &found->get_ref<std::string const&>() : nullptr;
}

bool is_assistant(Json const* message)
{
    auto const* role = message ? string_member(*message, "role") : nullptr;
    return role && *role == "assistant";
}

// The text of a message object: its non-blank "text", else its "content"
// as a non-blank text or as the joined "text" parts of an array.
std::optional<std::string> message_object_text(Json const& message)
{
    if (auto const* text = string_member(message, "text"); text && !text::is_blank(*text))
        return *text;
    auto const* content = member(message, "content");
    if (!content)
        return std::nullopt;
    if (content->is_string()) {
        auto const& text = content->get_ref<std::string const&>();
        if (text::is_blank(text))
            return std::nullopt;
        return text;
    }
    if (!content->is_array())
        return std::nullopt;
    std::string joined;
    for (auto const& part : *content) {
        auto const* type = string_member(part, "type");
        auto const* text = string_member(part, "text");
        // Parts are joined without a separator: "Hel", an image part and "lo" give "Hello". A part
        // that is no object yields two null pointers and is passed over.
        if (type && *type == "text" && text)
            joined += *text;
    }
    // Blankness is judged on the whole, so a part that holds just a space between two words is
    // kept.
    if (text::is_blank(joined))
        return std::nullopt;
    return joined;
}

}

Result<OpenclawFrame> read_openclaw_frame(std::string_view text)
{
    MIREVAN_TRY_ASSIGN(auto document, parse_strict_json(text));
    if (document.value.is_object())
        return read_object_frame(document);
    if (document.value.is_array())
        return read_array_frame(document.value);
    return make_error("invalid type: " + describe_json_value(document.value) + ", expected an OpenClaw frame");
}

GatewayJson openclaw_request(std::string_view id, std::string_view method, std::optional<GatewayJson> params)
{
    GatewayJson frame = GatewayJson::object();
    frame["type"] = "req";
    frame["id"] = id;
    frame["method"] = method;
    // The key is written even without parameters, as a JSON null.
    frame["params"] = params ? std::move(*params) : GatewayJson(nullptr);
    return frame;
}

GatewayJson openclaw_connect_params(std::optional<std::string> const& token, OpenclawDeviceAuth const& device)
{
    GatewayJson params = GatewayJson::object();
    params["minProtocol"] = 4;
    params["maxProtocol"] = 4;
    // nlohmann::json turns a braced list of pairs that start with a string into an object, so each
    // entry here becomes a member.
    params["client"] = GatewayJson {
        { "id", openclaw_client::id },
        { "displayName", product_name },
        { "version", product_version },
        { "platform", openclaw_client::platform },
        { "mode", openclaw_client::mode },
    };
    params["role"] = openclaw_client::role;
    // Starting from an explicit array makes an empty list come out as [], where an untouched value
    // would be written as null.
    params["scopes"] = GatewayJson::array();
    for (auto scope : openclaw_client::scopes)
        params["scopes"].push_back(scope);
    params["caps"] = GatewayJson::array();
    params["commands"] = GatewayJson::array();
    params["permissions"] = GatewayJson::object();
    params["device"] = GatewayJson {
        { "id", device.id },
        { "publicKey", device.public_key },
        { "signature", device.signature },
        { "signedAt", device.signed_at },
        { "nonce", device.nonce },
    };
    // With a missing or blank token the "auth" key is left out altogether. The token is trimmed
    // here because the settings reader keeps it as it was written.
    if (token && !text::is_blank(*token))
        params["auth"] = GatewayJson { { "token", text::trim(*token) } };
    return params;
}

GatewayJson openclaw_chat_params(std::string_view session_key, std::string_view idempotency_key, std::string_view message,
    std::optional<AiChatImage> const& image)
{
    GatewayJson params = GatewayJson::object();
    params["sessionKey"] = session_key;
    params["message"] = message;
    params["idempotencyKey"] = idempotency_key;
    if (image)
        params["attachments"] = GatewayJson::array({ GatewayJson(image_attachment_payload(*image)) });
    return params;
}

std::optional<std::string> openclaw_message_text(Json const& value)
{
    auto const* message = member(value, "message");
    if (!message)
        return std::nullopt;
    return message_object_text(*message);
}

std::optional<std::string> latest_openclaw_assistant_text(Json const& payload)
{
    auto const* messages = member(payload, "messages");
    if (!messages || !messages->is_array())
        return std::nullopt;
    // Walks from the back, so the first assistant message met is the last one in the list.
    for (auto it = messages->rbegin(); it != messages->rend(); ++it) {
        if (!is_assistant(&*it))
            continue;
        if (auto const* text = string_member(*it, "text"))
            return *text;
        // Reached when "text" is no string, so here message_object_text decides by "content".
        return message_object_text(*it);
    }
    return std::nullopt;
}

// An event without a string "state", or with a state other than the three known here, gives an
// empty success and leaves the object unchanged.
Result<std::optional<std::string>> OpenclawStreamState::ingest(Json const& payload)
{
    auto const* state = string_member(payload, "state");
    if (!state)
        return std::optional<std::string>();
    if (*state == "error") {
        // The first key that holds a string wins. "message" may also be an object, as in the other
        // events, and string_member then passes over it.
        for (auto key : { "errorMessage", "message", "error" }) {
            if (auto const* text = string_member(payload, key))
                return make_error(*text);
        }
        return make_error("openclaw chat failed");
    }
    if (*state != "delta" && *state != "final")
        return std::optional<std::string>();
    std::optional<std::string> delta;
    if (is_assistant(member(payload, "message"))) {
        if (auto text = openclaw_message_text(payload))
            delta = ingest_new_text(*text);
    }
    // Set even when the final event carries no text or repeats the text already seen, so a caller
    // can rely on it apart from the returned piece.
    if (*state == "final")
        final_seen = true;
    return delta;
}

std::optional<std::string> OpenclawStreamState::ingest_new_text(std::string const& new_text)
{
    // With "Hel" seen, "Hello" yields "lo"; a second "Hello" yields nothing; "Bye" doesn't
    // continue the text and is returned whole. The stored text is replaced in each case, so the
    // next comparison is against the latest event.
    std::string delta = new_text.starts_with(text) ? new_text.substr(text.size()) : new_text;
    text = new_text;
    if (delta.empty())
        return std::nullopt;
    return delta;
}

}
