#pragma once

// A JSON reader for the AI chat's own files. Unlike the ordinary parser it
// remembers which keys were repeated, so that a record reader can reject a
// repeated known key while it still skips repeated unknown ones, and it
// refuses documents nested deeper than a fixed limit.

#include "core/json.hpp"
#include "core/result.hpp"

#include <set>
#include <string>
#include <string_view>

namespace mirevan::ai_chat {

struct StrictJsonDocument {
    // The document; a repeated key holds its last value.
    Json value;
    // JSON pointers ("/vantorix/token") of every key that occurred more than
    // once in its object.
    std::set<std::string> repeated_keys;

    bool is_repeated(std::string const& pointer) const { return repeated_keys.contains(pointer); }
};

inline constexpr std::size_t strict_json_max_depth = 128;

// Reads exactly one JSON value; only white space may follow it.
Result<StrictJsonDocument> parse_strict_json(std::string_view text, std::size_t max_depth = strict_json_max_depth);

// The pointer of a member: parent pointer + "/" + the escaped key.
std::string json_pointer_child(std::string const& parent, std::string_view key);

}
