#pragma once

// Small text routines shared by the AI chat: Unicode white space, lossy
// UTF-8, base64 and random UUIDs.

#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace mirevan::ai_chat {

// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// A text is blank when nothing is left once it is trimmed.
bool is_blank(std::string_view text);

// Absent for an absent or blank value, else the trimmed copy.
std::optional<std::string> optional_trimmed(std::optional<std::string> const& value);

bool is_valid_utf8(std::string_view bytes);

// Decodes UTF-8, replacing every invalid sequence (a character cut at the
// end included) with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The first `count` characters of a UTF-8 text (the whole text when shorter).
std::string_view utf8_prefix_chars(std::string_view text, std::size_t count);

// The longest prefix of at most `max_bytes` bytes that does not cut a
// character in two.
std::string_view utf8_prefix_bytes(std::string_view text, std::size_t max_bytes);

// Standard base64 (A-Z a-z 0-9 + /) with "=" padding.
std::string base64_encode(std::string_view bytes);

// Standard base64 whose padding must be canonical; white space and any
// other character are refused. The error text says why.
Result<std::string> base64_decode_strict(std::string_view text);

// A random version-4 UUID in its lower-case hyphenated form.
std::string random_uuid_v4();

}
