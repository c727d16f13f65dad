#pragma once

// Strict reading of JSON texts that the program reads as records (its own
// settings files, manifests, agents' output). Unlike the ordinary parser it
// remembers which keys were repeated and in which object, so that a record
// reader can reject a repeated known key while it still skips repeated
// unknown ones; the bounded reader (core/json_reader) builds the tree.

#include "core/json.hpp"
#include "core/json_reader.hpp"
#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirevan {

// The error text of a record field given twice: "duplicate field `key`".
// Invalid bytes of the key are replaced, never echoed raw.
std::string duplicate_field_text(std::string_view key);

// The parser's own text without the library's "[json.exception...] " tag.
std::string json_error_text(std::string message);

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

// Reads exactly one JSON value; only white space may follow it. The tree is
// built within the limits of the bounded reader (nesting, size).
Result<StrictJsonDocument> parse_strict_json(std::string_view text, JsonLimits limits = {});

// The pointer of a member: parent pointer + "/" + the escaped key.
std::string json_pointer_child(std::string const& parent, std::string_view key);

}
