/*
 * Walks UTF-8 text one character at a time for checking, repairing, trimming and lower-casing. The
 * walking functions rest on decode, which either yields a code point with its byte length or
 * refuses the bytes; the caller then decides what a refused byte means: failure, replacement,
 * non-space or a plain copy. The only state kept between calls is the locale used for
 * lower-casing.
 */
#include "config/text.hpp"

#include <cwctype>
#include <locale.h>
#include <optional>
#include <wctype.h>

namespace mirevan::text {

namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes one well-formed UTF-8 sequence at the start of the text.
std::optional<Decoded> decode(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char first = byte(0);
    if (first < 0x80)
        return Decoded { first, 1 };
    // The lead byte fixes the length, its own payload bits and the smallest code point that needs
    // this length.
    std::size_t length;
    char32_t code_point;
    char32_t minimum;
    if ((first & 0xE0) == 0xC0) {
        length = 2;
        code_point = first & 0x1F;
        minimum = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3;
        code_point = first & 0x0F;
        minimum = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4;
        code_point = first & 0x07;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return std::nullopt;
        // Each continuation byte adds six bits: E4 BD A0 goes from 0x4 to 0x13D to 0x4F60.
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    // The minimum refuses overlong forms: C0 AF would decode to 0x2F, which fits in one byte.
    if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
        return std::nullopt;
    // The length is at least 1, so callers that step by it reach the end of the text.
    return Decoded { code_point, length };
}

void append_utf8(std::string& out, char32_t code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the white-space character that ends the text, or 0.
std::size_t trailing_space_length(std::string_view text)
{
    // A UTF-8 character is at most four bytes: try each start.
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
        auto tail = text.substr(text.size() - length);
        // The decoded length must equal the tail length, or an earlier character followed by stray
        // bytes would be taken for the last one. For a final U+3000 (E3 80 80), the one- and
        // two-byte tails start with a continuation byte and fail, and the three-byte tail matches.
        auto decoded = decode(tail);
        if (decoded && decoded->length == length)
            return is_white_space(decoded->code_point) ? length : 0;
    }
    return 0;
}

locale_t utf8_locale()
{
    // Created once, on first use, and kept for the life of the process. It is null when the system
    // cannot provide the locale, and to_lower then leaves non-ASCII characters unchanged.
    static locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

}

bool is_valid_utf8(std::string_view text)
{
    while (!text.empty()) {
        auto decoded = decode(text);
        if (!decoded)
            return false;
        text.remove_prefix(decoded->length);
    }
    return true;
}

std::string replace_invalid_utf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        if (auto decoded = decode(text)) {
            out.append(text.substr(0, decoded->length));
            text.remove_prefix(decoded->length);
        } else {
            out += "\xEF\xBF\xBD";
            // Steps one byte, not a whole broken sequence, so a cut-off E2 82 becomes two
            // replacement characters and a valid character right after it is still found.
            text.remove_prefix(1);
        }
    }
    return out;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty()) {
        auto decoded = decode(text);
        if (!decoded || !is_white_space(decoded->code_point))
            break;
        text.remove_prefix(decoded->length);
    }
    while (!text.empty()) {
        auto length = trailing_space_length(text);
        if (length == 0)
            break;
        text.remove_suffix(length);
    }
    return text;
}

std::string to_lower(std::string_view text)
{
    locale_t locale = utf8_locale();
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        auto decoded = decode(text);
        if (!decoded) {
            out += text.front();
            text.remove_prefix(1);
            continue;
        }
        char32_t c = decoded->code_point;
        // ASCII is mapped by hand and so needs no locale.
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z')
                c += 'a' - 'A';
        } else if (locale) {
            c = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), locale));
        }
        // The character is encoded afresh because its lower-case form can have a different byte
        // length.
        append_utf8(out, c);
        text.remove_prefix(decoded->length);
    }
    return out;
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    // ascii_lower keeps the length, so unequal sizes settle the answer before any copy is made.
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}
