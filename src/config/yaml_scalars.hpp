#pragma once

// One YAML scalar of the configuration file, read and written: the core
// schema's resolution of plain scalars (null, bool, integer, float, text),
// the range checks of the field types, the float and string forms the file
// is written with, and the texts of the read errors.

#include <yaml-cpp/node/node.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirevan::config {

// " at line L column C" for a node read from a text, else empty.
std::string yaml_location(YAML::Node const& node);

// The kind alone ("map", "string", ...), for a document that is not a
// configuration at all: its text is never quoted.
std::string describe_yaml_kind(YAML::Node const& node);

// "invalid type: string \"abc\", expected f64".
std::string invalid_yaml_type(YAML::Node const& node, std::string_view expected);

// Reads a scalar into a field of that type: nullopt, or the error text. f64
// takes integers and floats (".nan", ".inf"), u64 and u32 whole numbers in
// range (decimal, 0x, 0o), bool the core schema's words, and a string any
// scalar's text.
std::optional<std::string> read_yaml_scalar(YAML::Node const& node, double& out);
std::optional<std::string> read_yaml_scalar(YAML::Node const& node, std::uint64_t& out);
std::optional<std::string> read_yaml_scalar(YAML::Node const& node, std::uint32_t& out);
std::optional<std::string> read_yaml_scalar(YAML::Node const& node, bool& out);
std::optional<std::string> read_yaml_scalar(YAML::Node const& node, std::string& out);

// The float text of the YAML form: 192 -> "192.0", 0.05 -> "0.05",
// NaN -> ".nan", infinities -> ".inf" / "-.inf".
std::string format_yaml_float(double value);

// A field's value as written: floats as above, integers in decimal, bools
// as true/false, strings plain where YAML allows and double-quoted with
// escapes otherwise (invalid bytes replaced).
std::string yaml_scalar_text(double value);
std::string yaml_scalar_text(std::uint64_t value);
std::string yaml_scalar_text(std::uint32_t value);
std::string yaml_scalar_text(bool value);
std::string yaml_scalar_text(std::string const& value);

// yaml-cpp refuses a \u or \U escape that names half of a UTF-16 surrogate
// pair ("invalid unicode: 55357"), and with it the whole document, though
// YAML allows such a pair in a double-quoted scalar. `escape_end` is where
// the parser stopped on one: the end of that escape, inside a double-quoted
// scalar. Gives the text with the surrogate escapes of that scalar, from
// there to its closing quote, rewritten: a high half directly followed by a
// low half as one \U escape of the character the pair names, any other half
// as \uFFFD (the replacement character). Nothing when no surrogate escape
// ends at `escape_end`.
std::optional<std::string> mend_surrogate_escapes(std::string_view text, std::size_t escape_end);

}
