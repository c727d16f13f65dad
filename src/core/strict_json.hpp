#pragma once

// Strict reading of JSON texts that the program reads as records (its own
// settings files, manifests, command arguments). Unlike the ordinary parser
// it remembers which keys were repeated, so that a record reader can reject
// a repeated known key while it still skips repeated unknown ones, and it
// refuses documents nested deeper than a fixed limit.

#include "core/json.hpp"
#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace mirevan {

// The error text of a record field given twice: "duplicate field `key`".
// Invalid bytes of the key are replaced, never echoed raw.
std::string duplicate_field_text(std::string_view key);

// The parser's own text without the library's "[json.exception...] " tag.
std::string json_error_text(std::string message);

// Follows the objects that a streaming parser opens and closes and tells
// whether a key repeats one given before in the same object. Each check is
// a hash lookup, so a large object is read in linear time.
class ObjectKeys {
public:
    void open_object() { m_open.emplace_back(); }
    void close_object()
    {
        if (!m_open.empty())
            m_open.pop_back();
    }
    // False when the innermost open object already holds the key.
    bool add(std::string const& key) { return m_open.empty() || m_open.back().insert(key).second; }

private:
    std::vector<std::unordered_set<std::string>> m_open;
};

struct RepeatedKey {
    // The JSON pointer of the object ("" for the top level, "/vantorix").
    std::string parent;
    std::string key;
};

struct StrictJsonDocument {
    // The document; a repeated key holds its last value.
    Json value;
    // Every key that occurred again in its object, in document order.
    std::vector<RepeatedKey> repeated_keys;

    bool is_repeated(std::string_view parent, std::string_view key) const;
    // The first key given twice directly inside the object at `parent`.
    std::optional<std::string> first_repeated_key(std::string_view parent) const;
};

inline constexpr std::size_t strict_json_max_depth = 128;

// Reads exactly one JSON value; only white space may follow it.
Result<StrictJsonDocument> parse_strict_json(std::string_view text, std::size_t max_depth = strict_json_max_depth);

// The pointer of a member: parent pointer + "/" + the escaped key.
std::string json_pointer_child(std::string const& parent, std::string_view key);

}
