#pragma once

// UTF-8 text helpers shared by every subsystem: decoding, validity, repair
// of invalid bytes, Unicode white space, trimming, lower-casing and cutting a
// text without splitting a character.
//
// Invalid bytes follow the Unicode "maximal subpart" practice: the longest
// start of a well-formed sequence that the text holds counts as one invalid
// unit (so "a\xE2\x82b" has one invalid unit, and a lone byte is one unit).

#include <cstddef>
#include <string>
#include <string_view>

namespace mirevan::text {

inline constexpr char32_t replacement_character = 0xFFFD;

struct Decoded {
    // The character, or U+FFFD for an invalid unit.
    char32_t code_point { replacement_character };
    // Bytes consumed: the character, or the maximal invalid subpart.
    std::size_t length { 1 };
    bool valid { false };
};

// Decodes the character that starts at `pos` (which must be inside the text).
Decoded decode_at(std::string_view text, std::size_t pos);

void append_utf8(std::string& out, char32_t code_point);

// True when every byte sequence is well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Replaces every invalid unit (a character cut at the end included) with
// one U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

// The value of a hexadecimal digit (either case), or -1.
int hex_digit_value(char c);

// The White_Space property: ASCII blanks and controls 9-13, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t code_point);

// The text without Unicode white space at either end; invalid bytes count
// as non-space.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// A text is blank when nothing is left once it is trimmed.
bool is_blank(std::string_view text);

// Lower-cases every character by its Unicode simple case mapping; invalid
// bytes are kept as they are.
std::string to_lower(std::string_view text);

std::string ascii_lower(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The first `count` characters (an invalid unit counts as one).
std::string_view prefix_chars(std::string_view text, std::size_t count);

// The longest prefix of at most `max_bytes` bytes that does not cut a
// character in two.
std::string_view prefix_bytes(std::string_view text, std::size_t max_bytes);

}
