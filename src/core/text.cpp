/*
 * Decodes, checks, repairs, trims and cuts UTF-8. Nearly everything rests on `decode_at`, which
 * reports a character or an invalid unit and how many bytes it takes; the loops step forward by
 * that length, which is at least 1, so they end on any input. The trimming and prefix functions
 * return views into the caller's text, which must outlive them, while the lower-casing and
 * repairing ones build new strings.
 */
#include "core/text.hpp"

#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace mirevan::text {

namespace {

locale_t utf8_locale()
{
    // Created once, on first use, and kept for the life of the process. It stays null if the
    // system has no such locale, which `to_lower` allows for.
    static locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

}

namespace {

// The well-formed sequences by their first byte: how many continuation
// bytes follow, and the range of the second byte, which rules out overlong
// forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
struct LeadRule {
    // First and last lead byte of the row, both included. The rows don't overlap, so at most one
    // matches.
    unsigned char first;
    unsigned char last;
    std::size_t continuation;
    unsigned char second_low;
    unsigned char second_high;
};

// Bytes 80 to C1 and F5 to FF are in no row: they are stray continuation bytes, overlong leads, or
// leads of values beyond U+10FFFF.
constexpr LeadRule lead_rules[] = {
    { 0xC2, 0xDF, 1, 0x80, 0xBF },
    { 0xE0, 0xE0, 2, 0xA0, 0xBF },
    { 0xE1, 0xEC, 2, 0x80, 0xBF },
    { 0xED, 0xED, 2, 0x80, 0x9F },
    { 0xEE, 0xEF, 2, 0x80, 0xBF },
    { 0xF0, 0xF0, 3, 0x90, 0xBF },
    { 0xF1, 0xF3, 3, 0x80, 0xBF },
    { 0xF4, 0xF4, 3, 0x80, 0x8F },
};

}

// Only looks forward from `pos`, so `pos` has to be the start of a unit; in the middle of a
// character it would report an invalid byte.
Decoded decode_at(std::string_view text, std::size_t pos)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80)
        return { lead, 1, true };
    LeadRule const* rule = nullptr;
    for (auto const& candidate : lead_rules) {
        if (lead >= candidate.first && lead <= candidate.last)
            rule = &candidate;
    }
    // The defaults of Decoded describe this case: U+FFFD, one byte, not valid.
    if (!rule)
        return {};
    // Keeps the payload bits of the lead byte. With two continuation bytes the mask is 0x7F >> 3 =
    // 0x0F, so E2 gives 2.
    char32_t value = lead & (0x7F >> (rule->continuation + 1));
    for (std::size_t i = 1; i <= rule->continuation; ++i) {
        // The text ends inside the character; the i bytes seen so far form one invalid unit.
        if (pos + i >= text.size())
            return { replacement_character, i, false };
        unsigned char next = byte(pos + i);
        unsigned char low = i == 1 ? rule->second_low : 0x80;
        unsigned char high = i == 1 ? rule->second_high : 0xBF;
        // The offending byte is left out of the length, so decoding resumes on it: in E2 82 62 the
        // unit is two bytes long and the "b" survives.
        if (next < low || next > high)
            return { replacement_character, i, false };
        // Each byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    return { value, rule->continuation + 1, true };
}

void append_utf8(std::string& out, char32_t code_point)
{
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto decoded = decode_at(text, pos);
        if (!decoded.valid)
            return false;
        pos += decoded.length;
    }
    return true;
}

std::string replace_invalid_utf8(std::string_view text)
{
    std::string out;
    // Only a first guess: one invalid byte turns into the three bytes of U+FFFD.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto decoded = decode_at(text, pos);
        if (decoded.valid)
            out.append(text.substr(pos, decoded.length));
        else
            append_utf8(out, replacement_character);
        pos += decoded.length;
    }
    return out;
}

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto decoded = decode_at(text, pos);
        if (!decoded.valid || !is_white_space(decoded.code_point))
            break;
        pos += decoded.length;
    }
    return text.substr(pos);
}

std::string_view trim_end(std::string_view text)
{
    // Walk forward, remembering where the trailing run of white space began.
    std::size_t pos = 0;
    // End of the last unit that isn't white space. For "a b " it goes 1, then 3, so the inner
    // space stays and the last one goes; for a blank text it stays 0.
    std::size_t end = 0;
    while (pos < text.size()) {
        auto decoded = decode_at(text, pos);
        pos += decoded.length;
        if (!decoded.valid || !is_white_space(decoded.code_point))
            end = pos;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

std::string to_lower(std::string_view text)
{
    locale_t locale = utf8_locale();
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto decoded = decode_at(text, pos);
        if (!decoded.valid) {
            out.append(text.substr(pos, decoded.length));
        } else {
            char32_t c = decoded.code_point;
            // ASCII needs no locale and is still lowered when none could be loaded; other
            // characters then stay as they are.
            if (c < 0x80) {
                if (c >= 'A' && c <= 'Z')
                    c += 'a' - 'A';
            } else if (locale) {
                c = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), locale));
            }
            append_utf8(out, c);
        }
        pos += decoded.length;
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
    // ASCII folding keeps the length, so texts of different sizes can't match and are not copied.
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::string_view prefix_chars(std::string_view text, std::size_t count)
{
    std::size_t pos = 0;
    // A count beyond the end of the text gives the whole text.
    for (std::size_t n = 0; n < count && pos < text.size(); ++n)
        pos += decode_at(text, pos).length;
    return text.substr(0, pos);
}

std::string_view prefix_bytes(std::string_view text, std::size_t max_bytes)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto length = decode_at(text, pos).length;
        // The unit that would cross the limit is left out whole: "a" plus a three-byte character,
        // cut at 3 bytes, gives "a", since 1 + 3 > 3.
        if (pos + length > max_bytes)
            break;
        pos += length;
    }
    return text.substr(0, pos);
}

}
