#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace mirevan {

using Json = nlohmann::ordered_json;

// Every JSON text that leaves the process goes through here: invalid UTF-8 in
// strings (file names, tool output) is replaced instead of throwing.
std::string dump_json(Json const& value);
std::string dump_json_pretty(Json const& value);

// A short description of a JSON value's kind and value for error texts, in the
// form `string "abc"`, `integer 5`, `floating point 2.5`, `boolean true`, `null`,
// `sequence` or `map`.
std::string describe_json_value(Json const& value);

}
