#pragma once

// Reads JSON5 texts: the configuration files of other programs that people
// edit by hand (comments, trailing commas, unquoted keys, single-quoted
// strings, hexadecimal numbers, Infinity and NaN). Plain JSON is JSON5 too.

#include "core/json.hpp"
#include "core/json_reader.hpp"
#include "core/result.hpp"

#include <string_view>

namespace mirevan {

// Exactly one value; only white space and comments may surround it. A key
// given twice keeps its last value. The error names the byte offset.
Result<Json> read_json5(std::string_view text, std::size_t max_depth = json_max_depth);

}
