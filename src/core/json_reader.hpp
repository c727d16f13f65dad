#pragma once

// Reads JSON that comes from outside the program (a page's messages and
// command arguments) with bounds: a nesting limit, so that nothing later
// recurses without end over the tree (copying, writing it back as text), and
// a size limit on what is built. The tree is built in time linear in the
// text; the library's own builder for ordered objects searches the object
// for every key it adds.

#include "core/json.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mirevan {

inline constexpr std::size_t json_max_depth = 128;
inline constexpr std::size_t json_max_bytes = 64u * 1024 * 1024;

struct JsonLimits {
    std::size_t max_depth { json_max_depth };
    // What the built tree may hold: the bytes of its strings and keys, and
    // 8 bytes for every other value.
    std::size_t max_bytes { json_max_bytes };
};

// "recursion limit exceeded (more than 128 levels)"
std::string json_too_deep_text(std::size_t max_depth);
// "too large (more than 64 MiB)"
std::string json_too_large_text(std::size_t max_bytes);

// The value types of the parser's events (the SAX interface of
// nlohmann::json), for the classes that take them.
struct JsonEventTypes {
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;
};

// Builds one JSON value from the parser's events (the SAX interface of
// nlohmann::json). A key given twice in one object keeps its first place and
// takes the last value; key_repeated() tells whether the key just read was
// one of those.
class JsonTreeBuilder : public JsonEventTypes {
public:
    explicit JsonTreeBuilder(JsonLimits limits = {});

    bool null() { return put(Json(nullptr), 8); }
    bool boolean(bool value) { return put(Json(value), 8); }
    bool number_integer(number_integer_t value) { return put(Json(value), 8); }
    bool number_unsigned(number_unsigned_t value) { return put(Json(value), 8); }
    bool number_float(number_float_t value, string_t const&) { return put(Json(value), 8); }
    bool string(string_t& value)
    {
        auto size = value.size();
        return put(Json(std::move(value)), size);
    }
    bool binary(binary_t& value)
    {
        auto size = value.size();
        return put(Json::binary(std::move(value)), size);
    }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(string_t& key);

    template<typename Exception>
    bool parse_error(std::size_t, std::string const&, Exception const& error)
    {
        if (!m_error)
            m_error = error.what();
        return false;
    }

    // Open containers around the next value.
    std::size_t depth() const { return m_frames.size(); }
    bool key_repeated() const { return m_key_repeated; }
    // Counts bytes against the size limit for values that are read but not
    // built (the caller keeps them elsewhere); false once over the limit.
    bool charge(std::size_t bytes);
    // Counts a container the caller skips against the nesting limit.
    bool check_depth(std::size_t depth);
    // Stops the build with the caller's own reason.
    bool fail(std::string reason);

    std::optional<std::string> const& error() const { return m_error; }
    Json take() { return std::move(m_root); }

private:
    struct Frame {
        Json* node;
        // Where the next member goes, and an index of the keys once the
        // object is large enough for a linear search to cost.
        std::size_t slot { 0 };
        std::unordered_map<std::string, std::size_t> index;
    };

    Json& place(Json value);
    bool put(Json value, std::size_t bytes);
    bool open(Json container);
    bool close();

    JsonLimits m_limits;
    Json m_root;
    std::vector<Frame> m_frames;
    std::size_t m_bytes { 0 };
    bool m_key_repeated { false };
    std::optional<std::string> m_error;
};

// The base of an event handler that builds its tree with a JsonTreeBuilder
// and does something of its own with keys repeated in one object.
class JsonTreeHandler : public JsonEventTypes {
public:
    explicit JsonTreeHandler(JsonLimits limits = {})
        : m_builder(limits)
    {
    }

    template<typename Exception>
    bool parse_error(std::size_t position, std::string const& token, Exception const& error)
    {
        return m_builder.parse_error(position, token, error);
    }

    JsonTreeBuilder& builder() { return m_builder; }

protected:
    // Adds a member's key to the tree; a key the object already holds is
    // handed to `on_repeat` as well.
    template<typename OnRepeat>
    bool add_key(string_t& key, OnRepeat&& on_repeat)
    {
        if (!m_builder.key(key))
            return false;
        // A repeated key is left as it was given (only a new one moves).
        if (m_builder.key_repeated())
            on_repeat(key);
        return true;
    }

    JsonTreeBuilder m_builder;
};

// Parses exactly one JSON value (white space may surround it) within the
// limits. The error text is the parser's, or the limit's.
Result<Json> read_json(std::string_view text, JsonLimits limits = {});

// The text with every escape of a lone UTF-16 surrogate inside its strings
// (a "\ud83d" without its pair, as JavaScript and agents' output may hold)
// replaced by "\ufffd", which has the same length; none when the text holds
// none. Such an escape cannot be written as UTF-8, and the parser would
// refuse the whole text for one of them.
std::optional<std::string> replace_lone_surrogate_escapes(std::string_view text);

// Runs the parser over the text with the given event handler, which is
// expected to hold a JsonTreeBuilder and report its errors. Returns the
// parser's verdict; exceptions of the parser become false. A lone surrogate
// escape reads as U+FFFD.
template<typename Handler>
bool parse_json_events(std::string_view text, Handler& handler)
{
    try {
        auto repaired = replace_lone_surrogate_escapes(text);
        if (repaired)
            text = *repaired;
        return Json::sax_parse(text.begin(), text.end(), &handler, nlohmann::json::input_format_t::json, true, false);
    } catch (Json::exception const& error) {
        handler.parse_error(0, std::string(), error);
        return false;
    }
}

}
