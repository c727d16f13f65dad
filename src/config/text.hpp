#pragma once

// Text helpers shared by the configuration and the avatar library: Unicode
// trimming and lower-casing of UTF-8 strings, UTF-8 checks and the letter-case
// comparisons the normalisers use.

#include <string>
#include <string_view>

namespace mirevan::text {

// True when every byte sequence is well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Replaces every ill-formed sequence with U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

// Removes leading and trailing Unicode white space (the White_Space property:
// ASCII blanks and controls 9-13, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000). The text must be UTF-8; ill-formed
// bytes count as non-space.
std::string_view trim(std::string_view text);

// Lower-cases every character by its Unicode simple case mapping; ill-formed
// bytes are kept as they are.
std::string to_lower(std::string_view text);

std::string ascii_lower(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}
