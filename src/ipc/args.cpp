/*
 * Turns the JSON text of a command's arguments into typed values, in the order the command
 * declares them. decode_args checks the size, lets parse_args run the text through ArgsReader
 * once, and then matches each declared argument with what was read. ArgsReader builds a tree of
 * the declared keys only. Byte lists bypass that tree: their bytes collect in ByteListState, while
 * the tree holds an empty list or text in their place, so both must be consulted together. Errors
 * inside a byte list or a record are noted during the parse and reported only when decode_args
 * reaches that argument.
 */
#include "ipc/args.hpp"

#include "core/base64.hpp"
#include "core/json_reader.hpp"
#include "core/strict_json.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace mirevan::ipc {

namespace {

// Byte lists are streamed into vectors while the arguments are parsed, so an
// avatar upload of many megabytes never becomes a JSON tree of millions of
// nodes. A page may also send them compactly, as one base64 text, decoded
// here straight into the vector.
struct ByteListState {
    // Points into the command's own argument list, so the CommandSpec must outlive the parse.
    ArgSpec const* spec { nullptr };
    ByteList list;
    // These two flags tell which form last filled the list; decode_args compares them with the
    // type found in the tree.
    bool is_array { false };
    bool is_text { false };
    std::optional<std::string> error;
};

// What one pass over the text yields. When parse_error is set, object is still the empty object it
// started as.
struct ParsedArgs {
    Json object = Json::object();
    std::unordered_map<std::string, ByteListState> byte_lists;
    // The first repeated field inside each top-level argument: records are
    // read like structs, which refuse a field given twice.
    std::unordered_map<std::string, std::string> duplicate_fields;
    std::optional<std::string> parse_error;
};

// Gives the reason an item is not a byte, or none when it is one: 255 passes, 256 and -1 are an
// "invalid value", and 1.5 or "a" an "invalid type".
std::optional<std::string> byte_item_error(Json const& item)
{
    // The unsigned test comes first because is_number_integer is also true for unsigned numbers,
    // and a huge one would not fit the signed read below.
    if (item.is_number_unsigned()) {
        if (item.get<std::uint64_t>() > 255)
            return "invalid value: " + describe_json_value(item) + ", expected u8";
        return std::nullopt;
    }
    if (item.is_number_integer()) {
        if (item.get<std::int64_t>() < 0 || item.get<std::int64_t>() > 255)
            return "invalid value: " + describe_json_value(item) + ", expected u8";
        return std::nullopt;
    }
    return "invalid type: " + describe_json_value(item) + ", expected u8";
}

// Reads the arguments object from parser events. Only the declared keys are
// built into a tree (within the size and nesting limits); other keys are
// read and dropped, and the items of byte lists go straight into vectors.
class ArgsReader : public JsonTreeHandler {
public:
    // Registers a state for each byte list before parsing, so that key() can recognise such an
    // argument by its presence in the map.
    ArgsReader(CommandSpec const& spec, ParsedArgs& parsed)
        : m_spec(spec)
        , m_parsed(parsed)
    {
        for (auto const& arg : spec.args) {
            if (arg.type == ArgType::ByteList)
                m_parsed.byte_lists[std::string(arg.key)].spec = &arg;
        }
    }

    bool null() { return scalar(Json(nullptr)); }
    bool boolean(bool value) { return scalar(Json(value)); }
    bool number_integer(number_integer_t value) { return scalar(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return scalar(Json(value)); }
    bool number_float(number_float_t value, string_t const&) { return scalar(Json(value)); }
    // Text takes one of three ways: base64 when it is the direct value of a byte list argument,
    // the tree when it belongs to another declared value, and scalar() when it is to be dropped or
    // is an item of a byte list.
    bool string(string_t& value)
    {
        if (m_mode == Mode::Build && !m_skip_next && m_depth == 1 && m_active) {
            take_base64(value);
            // The empty text marks the argument as present and as a string; the decoded bytes are
            // in the ByteListState.
            string_t placeholder;
            return m_builder.string(placeholder);
        }
        if (m_mode == Mode::Build && !m_skip_next && m_depth > 0)
            return m_builder.string(value);
        return scalar(Json(std::move(value)));
    }
    bool binary(binary_t&) { return true; }

    bool start_object(std::size_t size) { return open(true, size); }
    bool start_array(std::size_t size) { return open(false, size); }
    bool end_object() { return close(true); }
    bool end_array() { return close(false); }

    bool key(string_t& key)
    {
        if (m_mode == Mode::Skip || m_mode == Mode::Bytes)
            return true;
        if (m_depth == 1) {
            // A top-level key: build its value only when the command reads it.
            m_current_key = key;
            // A top-level key given again starts over, so a repeated field found in its earlier
            // value no longer counts.
            m_parsed.duplicate_fields.erase(m_current_key);
            bool declared = false;
            for (auto const& arg : m_spec.args)
                declared = declared || arg.key == key;
            if (!declared) {
                // The value that follows is dropped whole. m_active may still point at an earlier
                // byte list here, which is why string() and open() look at m_skip_next before they
                // use it.
                m_skip_next = true;
                return true;
            }
            m_active = nullptr;
            if (auto it = m_parsed.byte_lists.find(m_current_key); it != m_parsed.byte_lists.end())
                m_active = &it->second;
            return m_builder.key(key);
        }
        // Below the top level, a repeated field is recorded under the argument it belongs to.
        // try_emplace keeps the first one, and parsing goes on, since only record arguments are
        // refused for it.
        return add_key(key, [&](std::string const& repeated) { m_parsed.duplicate_fields.try_emplace(m_current_key, duplicate_field_text(repeated)); });
    }

private:
    enum class Mode {
        Build, // values go into the tree
        Skip,  // a value nobody reads, up to the end of m_skip_depth
        Bytes, // the items of a byte list
    };

    // Takes a value that is not a container and hands it to the byte list, drops it, or puts it in
    // the tree, depending on the mode.
    bool scalar(Json value)
    {
        // The arguments object is depth 1 and the byte list depth 2, so the list's items arrive at
        // depth 2.
        if (m_mode == Mode::Bytes && m_depth == 2) {
            take_byte(value);
            return true;
        }
        if (m_skip_next) {
            m_skip_next = false;
            return true;
        }
        // At depth 0 the whole text is a single value; nothing is built, and parse_args is left
        // with its empty object.
        if (m_mode != Mode::Build || m_depth == 0)
            return true;
        switch (value.type()) {
        case Json::value_t::boolean:
            return m_builder.boolean(value.get<bool>());
        case Json::value_t::number_integer:
            return m_builder.number_integer(value.get<number_integer_t>());
        case Json::value_t::number_unsigned:
            return m_builder.number_unsigned(value.get<number_unsigned_t>());
        case Json::value_t::number_float:
            return m_builder.number_float(value.get<number_float_t>(), {});
        // Only null gets here: string() has already sent the text that belongs in the tree to the
        // builder.
        default:
            return m_builder.null();
        }
    }

    // Adds one item to the active byte list. The first bad item sets the error, and later items
    // are then counted but no longer checked or stored.
    void take_byte(Json const& value)
    {
        auto& state = *m_active;
        if (!state.error) {
            if (auto error = byte_item_error(value))
                state.error = std::move(error);
        }
        // Items past the limit are counted without being stored: with max_bytes 3, the list
        // [1,2,3,4] keeps 1, 2 and 3 and has a total_count of 4.
        if (!state.error && state.list.bytes.size() < state.spec->max_bytes)
            state.list.bytes.push_back(static_cast<std::uint8_t>(value.get<std::uint64_t>()));
        ++state.list.total_count;
    }

    // Replaces the active list with the decoded text. The old contents and error are cleared
    // first, because the same key may have been given before.
    void take_base64(string_t& text)
    {
        auto& state = *m_active;
        state.is_array = false;
        state.is_text = true;
        state.list = {};
        state.error.reset();
        auto decoded = base64_decode_strict(text);
        text = string_t();
        if (!decoded) {
            state.error = "invalid base64 bytes: " + decoded.error();
            return;
        }
        // As with a list of numbers, total_count is the full size even when fewer bytes are kept.
        state.list.total_count = decoded->size();
        auto const kept = std::min(decoded->size(), state.spec->max_bytes);
        state.list.bytes.assign(decoded->begin(), decoded->begin() + static_cast<std::ptrdiff_t>(kept));
    }

    // Enters an object or a list. The order of the checks matters: depth first, then the modes
    // that read past a value, and the tree last.
    bool open(bool object, std::size_t size)
    {
        // Counted and checked in every mode, so that values which are skipped obey the nesting
        // limit too.
        ++m_depth;
        if (!m_builder.check_depth(m_depth))
            return false;
        if (m_mode == Mode::Skip)
            return true;
        if (m_mode == Mode::Bytes) {
            // A list or map inside a byte list: refused, and read past.
            if (!m_active->error)
                m_active->error = std::string("invalid type: ") + (object ? "map" : "sequence") + ", expected u8";
            // Skipping ends when the depth is back to what it was before this container. For a
            // list nested in a byte list, that is from depth 3 back to 2, where the Bytes mode
            // resumes.
            return skip_from(m_depth - 1);
        }
        // Arguments that are a list instead of an object are read past whole. The object stays
        // empty, so a required argument is then reported as missing.
        if (m_depth == 1 && !object)
            return skip_from(0);
        if (m_skip_next) {
            m_skip_next = false;
            return skip_from(m_depth - 1);
        }
        // The list is opened in the tree below as well, but its items are not added there, so
        // decode_args finds an empty list under the key.
        if (m_depth == 2 && !object && m_active) {
            m_active->is_array = true;
            m_active->is_text = false;
            m_active->list = {};
            m_active->error.reset();
            m_mode = Mode::Bytes;
        }
        return object ? m_builder.start_object(size) : m_builder.start_array(size);
    }

    // Leaves an object or a list. The end of a skipped container must not reach the builder, which
    // never saw its start.
    bool close(bool object)
    {
        --m_depth;
        if (m_mode == Mode::Skip) {
            if (m_depth == m_skip_depth)
                m_mode = m_resume_mode;
            return true;
        }
        // The byte list itself has ended; its end still goes to the builder, which was told of its
        // start.
        if (m_mode == Mode::Bytes && m_depth == 1)
            m_mode = Mode::Build;
        return object ? m_builder.end_object() : m_builder.end_array();
    }

    // Reads past everything until close() brings the depth back to the given one, then returns to
    // the present mode.
    bool skip_from(std::size_t depth)
    {
        m_resume_mode = m_mode;
        m_mode = Mode::Skip;
        m_skip_depth = depth;
        return true;
    }

    CommandSpec const& m_spec;
    ParsedArgs& m_parsed;
    Mode m_mode { Mode::Build };
    Mode m_resume_mode { Mode::Build };
    // The number of open containers, whatever the mode: 1 directly inside the arguments object.
    std::size_t m_depth { 0 };
    std::size_t m_skip_depth { 0 };
    // Set by an undeclared key and cleared by its value, whether a scalar or a container.
    bool m_skip_next { false };
    std::string m_current_key;
    // The byte list whose key was read last, or null when the last declared key was of another
    // type.
    ByteListState* m_active { nullptr };
};

ParsedArgs parse_args(CommandSpec const& spec, std::string const& text)
{
    ParsedArgs parsed;
    if (text.size() > args_text_limit(spec)) {
        parsed.parse_error = json_too_large_text(args_text_limit(spec));
        return parsed;
    }
    ArgsReader reader(spec, parsed);
    if (!parse_json_events(text, reader)) {
        parsed.parse_error = reader.builder().error().value_or("invalid JSON");
        return parsed;
    }
    auto result = reader.builder().take();
    // Any other JSON value leaves the empty object in place, as if no argument had been given.
    if (result.is_object())
        parsed.object = std::move(result);
    return parsed;
}

// The result always holds a text, so callers dereference it without a check.
std::optional<std::string> expect_reason(Json const& value, std::string_view expected)
{
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

}

std::size_t args_text_limit(CommandSpec const& spec)
{
    // A byte list travels as decimal numbers: at most four characters ("255,")
    // for every byte it may keep.
    std::size_t limit = std::min(spec.max_args_bytes, json_max_bytes);
    for (auto const& arg : spec.args) {
        if (arg.type != ArgType::ByteList)
            continue;
        // Dividing first keeps 4 * max_bytes and the sum from wrapping round; a limit too big to
        // express becomes the largest size_t.
        if (arg.max_bytes > (std::numeric_limits<std::size_t>::max() - limit) / 4)
            return std::numeric_limits<std::size_t>::max();
        // With a declared size of 1000 and one list of 100 bytes the limit is 1400. Base64 needs
        // no more than this, at 4 characters for up to 3 bytes.
        limit += 4 * arg.max_bytes;
    }
    return limit;
}

std::size_t args_text_limit(CommandTable const& table)
{
    // Starts at json_max_bytes, so the result is never below that, even for an empty table.
    std::size_t limit = json_max_bytes;
    for (auto name : table.names()) {
        if (auto const* spec = table.find(name))
            limit = std::max(limit, args_text_limit(*spec));
    }
    return limit;
}

std::string args_too_large_text(CommandSpec const& spec)
{
    return "the arguments are larger than " + std::to_string(args_text_limit(spec)) + " bytes";
}

std::string args_too_large_error(CommandSpec const& spec)
{
    std::string_view key = spec.args.empty() ? std::string_view("args") : spec.args.front().key;
    return invalid_args_text(spec.name, key, args_too_large_text(spec));
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason)
{
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += reason;
    return text;
}

Result<Args> decode_args(CommandSpec const& spec, CommandRequest const& request)
{
    std::vector<ArgValue> values;
    values.reserve(spec.args.size());
    // A command without arguments succeeds here whatever was sent: its text is not parsed, and a
    // bytes payload is not refused.
    if (spec.args.empty())
        return Args(std::move(values));

    auto fail = [&](ArgSpec const& arg, std::string const& reason) {
        return make_error(invalid_args_text(spec.name, arg.key, reason));
    };

    if (request.raw_bytes_payload) {
        auto const& arg = spec.args.front();
        return fail(arg, "command " + std::string(spec.name) + " expected a value for key " + std::string(arg.key) + " but the IPC call used a bytes payload");
    }

    // An error of the whole text has no argument of its own, so it is reported under the first
    // one.
    if (request.args_json.size() > args_text_limit(spec))
        return fail(spec.args.front(), args_too_large_text(spec));

    auto parsed = parse_args(spec, request.args_json);
    if (parsed.parse_error)
        return fail(spec.args.front(), "invalid JSON arguments: " + *parsed.parse_error);

    // A null for a required argument is a value of the wrong type, as for
    // any other JSON reader; only an absent key is "missing".
    for (auto const& arg : spec.args) {
        auto const key = std::string(arg.key);
        auto it = parsed.object.find(key);
        bool const present = it != parsed.object.end();
        auto missing = [&] { return fail(arg, "command " + std::string(spec.name) + " missing required key " + key); };

        switch (arg.type) {
        case ArgType::Number:
            if (!present)
                return missing();
            if (!it->is_number())
                return fail(arg, *expect_reason(*it, "f64"));
            values.emplace_back(it->get<double>());
            break;
        case ArgType::Boolean:
            if (!present)
                return missing();
            if (!it->is_boolean())
                return fail(arg, *expect_reason(*it, "a boolean"));
            values.emplace_back(it->get<bool>());
            break;
        case ArgType::Text:
            if (!present)
                return missing();
            if (!it->is_string())
                return fail(arg, *expect_reason(*it, "a string"));
            values.emplace_back(it->get<std::string>());
            break;
        case ArgType::OptionalText:
            if (!present || it->is_null()) {
                values.emplace_back(std::optional<std::string>());
                break;
            }
            if (!it->is_string())
                return fail(arg, *expect_reason(*it, "a string"));
            values.emplace_back(std::optional<std::string>(it->get<std::string>()));
            break;
        case ArgType::OptionalCount:
            // Absent and null both give an empty count.
            if (!present || it->is_null()) {
                values.emplace_back(std::optional<std::uint64_t>());
                break;
            }
            // 3 is accepted, -1 falls through to "invalid value", and 1.5 or a text to "invalid
            // type". The unsigned test must stay before the integer test, which holds for 3 as
            // well.
            if (it->is_number_unsigned()) {
                values.emplace_back(std::optional<std::uint64_t>(it->get<std::uint64_t>()));
                break;
            }
            if (it->is_number_integer())
                return fail(arg, "invalid value: " + describe_json_value(*it) + ", expected usize");
            return fail(arg, *expect_reason(*it, "usize"));
        case ArgType::ByteList: {
            if (!present)
                return missing();
            auto& state = parsed.byte_lists[key];
            // The tree and the state must agree on the form. A number or an object given for the
            // list fails here, even if an earlier value under the same key had filled the state.
            if (!(it->is_array() && state.is_array) && !(it->is_string() && state.is_text))
                return fail(arg, *expect_reason(*it, "a sequence"));
            if (state.error)
                return fail(arg, *state.error);
            values.emplace_back(std::move(state.list));
            break;
        }
        case ArgType::AnyJson:
            if (!present)
                return missing();
            values.emplace_back(std::move(*it));
            break;
        case ArgType::Record: {
            if (!present)
                return missing();
            if (!arg.reader)
                return fail(arg, "no reader for this record");
            // Checked before the reader runs, because the tree handed to it does not show that a
            // field was repeated.
            if (auto duplicate = parsed.duplicate_fields.find(key); duplicate != parsed.duplicate_fields.end())
                return fail(arg, duplicate->second);
            auto record = arg.reader(*it);
            if (!record)
                return fail(arg, record.error());
            values.emplace_back(std::move(record).value());
            break;
        }
        }
    }
    return Args(std::move(values));
}

}
