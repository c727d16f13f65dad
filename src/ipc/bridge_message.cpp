/*
 * Decodes the JSON messages a page sends over the bridge into a BridgeMessage, and writes the
 * replies. decode_bridge_message first refuses a text by its size alone, then parses it through
 * EnvelopeReader, and picks a decoder by the "kind" field. The arguments text of an invoke is
 * lifted out of the tree during the parse and rejoined in decode_invoke; it stays undecoded here.
 * Decoding stops at the first bad field, and the error names that field by its path. Fields that
 * no decoder asks for are ignored.
 */
#include "ipc/bridge_message.hpp"

#include "core/json_reader.hpp"
#include "ipc/args.hpp"
#include "ipc/command_table.hpp"

#include <cmath>
#include <limits>

namespace mirevan::ipc {

namespace {

// Builds the message's tree, except the arguments text of an invoke, which
// is kept aside: it has its own, larger limit (byte lists) and is read by
// the command's decoder.
class EnvelopeReader : public JsonEventTypes {
public:
    // The builder's size limit is for the envelope alone; string() measures the arguments text
    // separately.
    explicit EnvelopeReader(BridgeLimits const& limits)
        : m_limits(limits)
        , m_builder(JsonLimits { json_max_depth, limits.max_bytes })
    {
    }

    bool null() { return m_builder.null(); }
    bool boolean(bool value) { return m_builder.boolean(value); }
    bool number_integer(number_integer_t value) { return m_builder.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return m_builder.number_unsigned(value); }
    bool number_float(number_float_t value, string_t const& text) { return m_builder.number_float(value, text); }
    bool binary(binary_t& value) { return m_builder.binary(value); }
    bool start_object(std::size_t size) { return m_builder.start_object(size); }
    bool start_array(std::size_t size) { return m_builder.start_array(size); }
    bool end_object() { return m_builder.end_object(); }
    bool end_array() { return m_builder.end_array(); }

    bool key(string_t& key)
    {
        // Only keys directly in the message object count. An "args" inside an emit's payload is at
        // a greater depth and stays in the tree as ordinary data.
        m_at_args = m_builder.depth() == 1 && key == "args";
        m_at_command = m_builder.depth() == 1 && key == "command";
        return m_builder.key(key);
    }

    bool string(string_t& value)
    {
        // Copied, not moved, because the same text goes on into the tree below.
        if (m_at_command && m_builder.depth() == 1)
            m_command = value;
        m_at_command = false;
        // The depth is tested again because "args" may hold a container: the flag is then still
        // set while the strings inside it are read.
        if (m_at_args && m_builder.depth() == 1) {
            m_at_args = false;
            // The command's own limit when it was named before.
            auto const* spec = m_command && m_limits.commands ? m_limits.commands->find(*m_command) : nullptr;
            // This applies only if "command" came before "args" and is in the table; otherwise the
            // general limit below decides.
            if (spec && value.size() > args_text_limit(*spec)) {
                // Remembered so that decode_bridge_message can answer with the command's own
                // "invalid args" text instead of a malformed message.
                m_too_large_for = spec;
                return m_builder.fail("arguments too large");
            }
            if (value.size() > m_limits.max_args_bytes)
                return m_builder.fail("arguments " + json_too_large_text(m_limits.max_args_bytes));
            m_args = std::move(value);
            // An empty string takes the place of the text, so decode_invoke still sees that "args"
            // was present and was a string.
            string_t placeholder;
            return m_builder.string(placeholder);
        }
        return m_builder.string(value);
    }

    template<typename Exception>
    bool parse_error(std::size_t position, std::string const& token, Exception const& error)
    {
        return m_builder.parse_error(position, token, error);
    }

    JsonTreeBuilder& builder() { return m_builder; }
    std::optional<std::string>& args() { return m_args; }
    // The command whose limit the arguments passed.
    CommandSpec const* too_large_for() const { return m_too_large_for; }

private:
    BridgeLimits m_limits;
    JsonTreeBuilder m_builder;
    bool m_at_command { false };
    std::optional<std::string> m_command;
    CommandSpec const* m_too_large_for { nullptr };
    bool m_at_args { false };
    std::optional<std::string> m_args;
};

Error field_error(std::string_view path, std::string const& reason)
{
    return make_error("invalid bridge message: `" + std::string(path) + "`: " + reason);
}

Error type_error(std::string_view path, Json const& value, std::string_view expected)
{
    return field_error(path, "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected));
}

// Returns a pointer into the object, or null when the key is absent. It is valid only as long as
// the object is neither changed nor destroyed.
Json const* member(Json const& object, std::string_view key)
{
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// "options" and "title" give "options.title"; with an empty parent the key stands alone.
std::string path_of(std::string_view parent, std::string_view key)
{
    return parent.empty() ? std::string(key) : std::string(parent) + "." + std::string(key);
}

Result<std::string> required_text(Json const& object, std::string_view key)
{
    auto const* value = member(object, key);
    if (!value)
        return field_error(key, "missing field");
    if (!value->is_string())
        return type_error(key, *value, "a string");
    return value->get<std::string>();
}

// Absent and null give none.
Result<std::optional<std::string>> optional_text(Json const& object, std::string_view parent, std::string_view key)
{
    auto const* value = member(object, key);
    if (!value || value->is_null())
        return std::optional<std::string>();
    if (!value->is_string())
        return type_error(path_of(parent, key), *value, "a string");
    return std::optional<std::string>(value->get<std::string>());
}

// Absent and null give false.
Result<bool> flag(Json const& object, std::string_view parent, std::string_view key)
{
    auto const* value = member(object, key);
    if (!value || value->is_null())
        return false;
    if (!value->is_boolean())
        return type_error(path_of(parent, key), *value, "a boolean");
    return value->get<bool>();
}

// The tree only tells whether "args" is a string; its text comes from what the reader kept aside,
// and is moved out of there.
Result<BridgeMessage> decode_invoke(Json const& message, std::optional<std::string>& args)
{
    InvokeMessage invoke;
    MIREVAN_TRY_ASSIGN(invoke.command, required_text(message, "command"));
    if (auto const* value = member(message, "args"); value && !value->is_null()) {
        if (!value->is_string())
            return type_error("args", *value, "a string");
        // Absent or null arguments skip this and leave args_json as InvokeMessage sets it.
        invoke.args_json = std::move(args).value_or(std::string());
    }
    MIREVAN_TRY_ASSIGN(invoke.bytes_payload, flag(message, "", "bytesPayload"));
    return BridgeMessage(std::move(invoke));
}

Result<BridgeMessage> decode_emit(Json& message)
{
    EmitMessage emit;
    MIREVAN_TRY_ASSIGN(emit.event, required_text(message, "event"));
    MIREVAN_TRY_ASSIGN(emit.target, optional_text(message, "", "target"));
    // The payload may be any JSON value and is moved out of the message, which is why the message
    // is not const here.
    if (auto it = message.find("payload"); it != message.end())
        emit.payload = std::move(*it);
    return BridgeMessage(std::move(emit));
}

// Keeps three cases apart: an absent key gives no region at all, null gives a default Region, and
// a list gives a Region made from its rectangles.
Result<std::optional<ShapeMessage::Region>> decode_region(Json const& message, std::string_view key)
{
    auto const* value = member(message, key);
    if (!value)
        return std::optional<ShapeMessage::Region>();
    if (value->is_null())
        return std::optional<ShapeMessage::Region>(ShapeMessage::Region());
    if (!value->is_array())
        return type_error(key, *value, "a sequence of rectangles or null");
    std::vector<LogicalRect> rects;
    rects.reserve(value->size());
    for (std::size_t i = 0; i < value->size(); ++i) {
        auto const& item = (*value)[i];
        // Names the rectangle in errors: a bad width in the second one of "input" is reported at
        // input[1].width.
        auto path = std::string(key) + "[" + std::to_string(i) + "]";
        if (!item.is_object())
            return type_error(path, item, "a rectangle");
        double numbers[4] {};
        char const* names[4] = { "x", "y", "width", "height" };
        for (int n = 0; n < 4; ++n) {
            auto const* field = member(item, names[n]);
            if (!field)
                return field_error(path_of(path, names[n]), "missing field");
            if (!field->is_number())
                return type_error(path_of(path, names[n]), *field, "f64");
            numbers[n] = field->get<double>();
        }
        LogicalRect rect { numbers[0], numbers[1], numbers[2], numbers[3] };
        // A rectangle without area, such as one of width 0, is left out silently, whereas a
        // missing or non-numeric field fails the whole message. If none is left, the Region is
        // made from an empty list, not from the null case.
        if (std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) && std::isfinite(rect.height)
            && rect.width > 0 && rect.height > 0)
            rects.push_back(rect);
    }
    return std::optional<ShapeMessage::Region>(ShapeMessage::Region(std::move(rects)));
}

Result<BridgeMessage> decode_shape(Json const& message)
{
    ShapeMessage shape;
    MIREVAN_TRY_ASSIGN(shape.input, decode_region(message, "input"));
    MIREVAN_TRY_ASSIGN(shape.visible, decode_region(message, "visible"));
    return BridgeMessage(std::move(shape));
}

// Reads one filter. The path, such as "options.filters[1]", serves only for error texts, where a
// bad extension becomes "options.filters[1].extensions[0]".
Result<DialogFilter> decode_filter(Json const& entry, std::string const& path)
{
    if (!entry.is_object())
        return type_error(path, entry, "a filter");
    DialogFilter filter;
    MIREVAN_TRY_ASSIGN(auto name, optional_text(entry, path, "name"));
    filter.name = name.value_or(std::string());
    auto const* extensions = member(entry, "extensions");
    // The extensions are optional: a filter with only a name, or even an empty object, is
    // accepted.
    if (!extensions || extensions->is_null())
        return filter;
    auto extensions_path = path_of(path, "extensions");
    if (!extensions->is_array())
        return type_error(extensions_path, *extensions, "a sequence");
    for (std::size_t i = 0; i < extensions->size(); ++i) {
        auto const& extension = (*extensions)[i];
        if (!extension.is_string())
            return type_error(extensions_path + "[" + std::to_string(i) + "]", extension, "a string");
        filter.extensions.push_back(extension.get<std::string>());
    }
    return filter;
}

Result<BridgeMessage> decode_dialog(Json const& message)
{
    DialogMessage dialog;
    auto const* options = member(message, "options");
    // Without options the dialog keeps the defaults of DialogMessage.
    if (!options || options->is_null())
        return BridgeMessage(std::move(dialog));
    if (!options->is_object())
        return type_error("options", *options, "a map");
    MIREVAN_TRY_ASSIGN(dialog.title, optional_text(*options, "options", "title"));
    MIREVAN_TRY_ASSIGN(dialog.directory, flag(*options, "options", "directory"));
    MIREVAN_TRY_ASSIGN(dialog.multiple, flag(*options, "options", "multiple"));
    MIREVAN_TRY_ASSIGN(dialog.default_path, optional_text(*options, "options", "defaultPath"));
    if (auto const* filters = member(*options, "filters"); filters && !filters->is_null()) {
        if (!filters->is_array())
            return type_error("options.filters", *filters, "a sequence");
        for (std::size_t i = 0; i < filters->size(); ++i) {
            MIREVAN_TRY_ASSIGN(auto filter, decode_filter((*filters)[i], "options.filters[" + std::to_string(i) + "]"));
            dialog.filters.push_back(std::move(filter));
        }
    }
    return BridgeMessage(std::move(dialog));
}

// Adds two sizes but stops at the largest size_t. A sum that wrapped round would give a tiny limit
// and refuse ordinary messages.
std::size_t saturating_sum(std::size_t a, std::size_t b)
{
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

}

// Success gives {"ok":true,"value":...} and failure {"ok":false,"error":...}; exactly one of
// "value" and "error" is present.
std::string reply_envelope(Result<Json> const& result)
{
    Json envelope = Json::object();
    envelope["ok"] = result.ok();
    if (result)
        envelope["value"] = result.value();
    else
        envelope["error"] = result.error();
    return dump_json(envelope);
}

// The limits keep a pointer to the table, so it must outlive them and every reader made from them.
BridgeLimits default_bridge_limits(CommandTable const& commands) { return BridgeLimits { json_max_bytes, args_text_limit(commands), &commands }; }

// Finds the command's name without parsing, from the very start of the text. It matches one exact
// spelling: other spacing or another key order gives none, and the message is then held only to
// the general limit until it is parsed. The returned view points into the given text.
std::optional<std::string_view> leading_invoke_command(std::string_view text)
{
    constexpr std::string_view start = R"({"kind":"invoke","command":")";
    if (!text.starts_with(start))
        return std::nullopt;
    // One character more than the longest name leaves room for the closing quote; if no quote is
    // found within it, there is no name to report.
    auto rest = text.substr(start.size(), CommandTable::max_name_length + 1);
    auto end = rest.find('"');
    if (end == std::string_view::npos)
        return std::nullopt;
    auto name = rest.substr(0, end);
    // A name with an escape is read by the parser.
    if (name.find('\\') != std::string_view::npos)
        return std::nullopt;
    return name;
}

namespace {

Error args_too_large(CommandSpec const& spec) { return make_error(args_too_large_error(spec)); }

}

// Decides from the beginning of a message and a lower bound of its size, so it can be asked before
// the whole text is there. None means only that the size is no reason to refuse it.
std::optional<Error> refuse_unread(std::string_view head, std::size_t least_bytes, BridgeLimits const& limits)
{
    // A message larger than its command can take is refused unread: besides
    // the arguments text, which is escaped inside it (at most twice its
    // length), an invoke holds a few short fields.
    constexpr std::size_t invoke_fields_bytes = 4096;
    if (limits.commands) {
        if (auto name = leading_invoke_command(head)) {
            auto const* spec = limits.commands->find(*name);
            auto const args_limit = spec ? args_text_limit(*spec) : 0;
            // With an arguments limit of 1000 bytes the message may have 4096 + 1000 + 1000 = 6096
            // bytes; 6097 is refused. A name that is not in the table is left to the general limit
            // below.
            if (spec && least_bytes > saturating_sum(invoke_fields_bytes, saturating_sum(args_limit, args_limit)))
                return args_too_large(*spec);
        }
    }
    // The arguments text is escaped inside the message: at most twice its
    // length.
    auto max_text = saturating_sum(limits.max_bytes, saturating_sum(limits.max_args_bytes, limits.max_args_bytes));
    if (least_bytes > max_text)
        return make_error("malformed bridge message: " + json_too_large_text(max_text));
    return std::nullopt;
}

Result<BridgeMessage> decode_bridge_message(std::string_view text, BridgeLimits const& limits)
{
    // Comes before the parse, so an oversized text costs no parsing.
    if (auto refused = refuse_unread(text, text.size(), limits))
        return std::move(*refused);
    EnvelopeReader reader(limits);
    if (!parse_json_events(text, reader)) {
        // Asked first, because the builder's own error for this case says only that the arguments
        // are too large.
        if (auto const* spec = reader.too_large_for())
            return args_too_large(*spec);
        return make_error("malformed bridge message: " + reader.builder().error().value_or("invalid JSON"));
    }
    auto message = reader.builder().take();
    if (!message.is_object())
        return make_error("malformed bridge message: invalid type: " + describe_json_value(message) + ", expected a map");
    MIREVAN_TRY_ASSIGN(auto kind, required_text(message, "kind"));
    // The arguments text lives in the reader, so the reader must still exist while the invoke is
    // decoded.
    if (kind == "invoke")
        return decode_invoke(message, reader.args());
    if (kind == "emit")
        return decode_emit(message);
    // Drag and hide carry no fields that are read, so their kind alone makes the message.
    if (kind == "drag")
        return BridgeMessage(DragMessage {});
    if (kind == "hide")
        return BridgeMessage(HideMessage {});
    if (kind == "shape")
        return decode_shape(message);
    if (kind == "dialog")
        return decode_dialog(message);
    return make_error("unknown bridge message");
}

}
