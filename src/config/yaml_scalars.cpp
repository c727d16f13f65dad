/*
 * Reads YAML scalars into typed values and writes typed values as YAML scalar text, using its own
 * rules for what a plain word means. On reading, a scalar is classified by tag and text, the
 * number and bool readers compare that kind with the wanted type, and only then is the text
 * converted; the result is an error message, or nullopt on success. On writing, the text keeps the
 * kind visible, so a whole double gets a fraction and the string "true" gets quotes. The last part
 * rewrites surrogate escapes in raw document text.
 */
#include "config/yaml_scalars.hpp"

#include "core/json.hpp"
#include "core/text.hpp"

#include <yaml-cpp/yaml.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace mirevan::config {

namespace {

enum class ScalarKind {
    Null,
    Bool,
    Integer,
    Float,
    String,
};

bool is_digits(std::string_view text, int base)
{
    // Refusing empty text keeps a bare "0x", "0o" or "+" from counting as an integer.
    if (text.empty())
        return false;
    for (char c : text) {
        bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
            : base == 8      ? (c >= '0' && c <= '7')
                             : (c >= '0' && c <= '9');
        if (!ok)
            return false;
    }
    return true;
}

bool is_integer_text(std::string_view text)
{
    // The prefixes are tested before the sign is removed, so "-0x10" is not an integer and ends up
    // as a string. A leading zero has no special meaning: "010" is decimal ten.
    if (text.starts_with("0x"))
        return is_digits(text.substr(2), 16);
    if (text.starts_with("0o"))
        return is_digits(text.substr(2), 8);
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    return is_digits(text, 10);
}

bool is_special_float(std::string_view text)
{
    if (text == ".nan" || text == ".NaN" || text == ".NAN")
        return true;
    // The sign is removed only after the NaN test, so "-.inf" is a float but "-.nan" is a string.
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    return text == ".inf" || text == ".Inf" || text == ".INF";
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool is_decimal_float_text(std::string_view text)
{
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - start;
    };
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    // Counts digits on both sides of the point together, so "1." and ".5" pass while "." and "-"
    // fail.
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            ++i;
        if (digits() == 0)
            return false;
    }
    // Leftover characters make the text a string, as with "1.2.3" or "5px".
    return i == text.size();
}

ScalarKind classify_plain(std::string_view text)
{
    if (text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" || text == "FALSE")
        return ScalarKind::Bool;
    // Integers must be tested before floats, because the decimal float pattern also accepts "42".
    if (is_integer_text(text))
        return ScalarKind::Integer;
    if (is_special_float(text) || is_decimal_float_text(text))
        return ScalarKind::Float;
    return ScalarKind::String;
}

ScalarKind classify(YAML::Node const& node)
{
    // Null and quoted scalars are settled before the text is looked at, so a quoted "42" stays a
    // string.
    if (node.IsNull())
        return ScalarKind::Null;
    auto const& tag = node.Tag();
    // "!" marks a quoted scalar; an explicit str tag forces text too.
    if (tag == "!" || tag == "tag:yaml.org,2002:str")
        return ScalarKind::String;
    return classify_plain(node.Scalar());
}

// The magnitude of a validated decimal float text, for out-of-range results:
// true when it overflows, false when it underflows.
bool decimal_overflows(std::string_view text)
{
    // from_chars reports overflow and underflow with the same error, so the side is worked out
    // from where the first non-zero digit stands relative to the decimal point. "1e400" has one
    // integer digit and exponent 400, giving 401, an overflow; "0.001e-400" has two leading
    // fraction zeros, giving -402, an underflow. The first character is read unchecked, so the
    // text must not be empty.
    std::size_t i = 0;
    if (text[i] == '-' || text[i] == '+')
        ++i;
    long long integer_digits = 0;
    bool leading = true;
    long long leading_fraction_zeros = 0;
    for (; i < text.size() && text[i] != '.' && text[i] != 'e' && text[i] != 'E'; ++i) {
        // Leading zeros do not add to the size of the number: "007" counts as one digit.
        if (leading && text[i] == '0')
            continue;
        leading = false;
        ++integer_digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        for (; i < text.size() && text[i] == '0'; ++i)
            ++leading_fraction_zeros;
    }
    while (i < text.size() && text[i] != 'e' && text[i] != 'E')
        ++i;
    long long exponent = 0;
    if (i < text.size()) {
        auto exponent_text = text.substr(i + 1);
        bool negative = !exponent_text.empty() && exponent_text.front() == '-';
        if (!exponent_text.empty() && (exponent_text.front() == '-' || exponent_text.front() == '+'))
            exponent_text.remove_prefix(1);
        // Exponents beyond this are out of range either way.
        if (exponent_text.size() > 9)
            return !negative;
        // At most nine digits are left here, which fit in a long long.
        std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
        if (negative)
            exponent = -exponent;
    }
    // The fraction zeros matter only when the integer part is zero or absent.
    long long magnitude = integer_digits > 0 ? integer_digits + exponent : exponent - leading_fraction_zeros;
    return magnitude > 0;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text)
{
    int base = 10;
    // from_chars takes neither a base prefix nor a plus sign, so both are removed first. A minus
    // sign is left in place and makes the parse fail; callers deal with negative numbers
    // themselves.
    if (text.starts_with("0x")) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.starts_with("0o")) {
        base = 8;
        text.remove_prefix(2);
    } else if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Covers values above 64 bits, such as 18446744073709551616, as well as text that was not read
    // to its end.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

double parse_float(std::string_view text)
{
    if (text == ".nan" || text == ".NaN" || text == ".NAN")
        return std::numeric_limits<double>::quiet_NaN();
    bool negative = !text.empty() && text.front() == '-';
    if (is_special_float(text))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // The decimal parse below would stop at the "x" or "o", so these go through the integer
    // parser: "0x10" gives 16.0. A value too large for 64 bits becomes the largest 64-bit integer.
    if (is_integer_text(text) && (text.starts_with("0x") || text.starts_with("0o")))
        return static_cast<double>(parse_unsigned(text).value_or(std::numeric_limits<std::uint64_t>::max()));
    // from_chars refuses a plus sign, so either sign is removed here and a minus is put back at
    // the end; "-0" therefore gives negative zero.
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
        digits.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars leaves the value untouched when the result is out of range, so infinity or zero
    // has to be chosen here.
    if (error == std::errc::result_out_of_range)
        value = decimal_overflows(text) ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -value : value;
}

}

std::string yaml_location(YAML::Node const& node)
{
    // Marks count from zero and people count from one. The leading space lets the result be
    // appended directly to a message, and a node without a position adds nothing.
    auto mark = node.Mark();
    if (mark.is_null() || mark.line < 0)
        return {};
    return " at line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

// The kind alone, for a document that is not a configuration at all: its
// text is never quoted (the file may be anything a link points to).
std::string describe_yaml_kind(YAML::Node const& node)
{
    if (node.IsMap())
        return "map";
    if (node.IsSequence())
        return "sequence";
    // Maps and sequences have returned by now, because classify looks at scalar text.
    switch (classify(node)) {
    case ScalarKind::Null:
        return "unit value";
    case ScalarKind::Bool:
        return "boolean";
    case ScalarKind::Integer:
        return "integer";
    case ScalarKind::Float:
        return "floating point";
    case ScalarKind::String:
        break;
    }
    return "string";
}

namespace {

std::string describe(YAML::Node const& node)
{
    auto kind = describe_yaml_kind(node);
    if (node.IsMap() || node.IsSequence())
        return kind;
    // Bools are shown in lower case, so True appears as `true`, while numbers keep the spelling of
    // the file. Strings are written as JSON, which escapes quotes and line breaks and so keeps the
    // message on one line.
    switch (classify(node)) {
    case ScalarKind::Null:
        return kind;
    case ScalarKind::Bool:
        return kind + " `" + text::ascii_lower(node.Scalar()) + "`";
    case ScalarKind::Integer:
    case ScalarKind::Float:
        return kind + " `" + node.Scalar() + "`";
    case ScalarKind::String:
        break;
    }
    return kind + " " + dump_json(Json(node.Scalar()));
}

}

std::string invalid_yaml_type(YAML::Node const& node, std::string_view expected)
{
    // For an integer 5 where a bool is wanted this gives: invalid type: integer `5`, expected a
    // boolean.
    return "invalid type: " + describe(node) + ", expected " + std::string(expected);
}

std::optional<std::string> read_yaml_scalar(YAML::Node const& node, double& out)
{
    if (!node.IsScalar())
        return invalid_yaml_type(node, "f64");
    auto kind = classify(node);
    // An integer is accepted as well, so a setting written as 1 reads as 1.0. On an error the
    // output keeps its previous value.
    if (kind != ScalarKind::Integer && kind != ScalarKind::Float)
        return invalid_yaml_type(node, "f64");
    out = parse_float(node.Scalar());
    return std::nullopt;
}

namespace {

// Shared by both unsigned widths; type_name only goes into the messages. A wrong kind gives
// "invalid type", while an integer outside the range gives "invalid value".
template<typename Unsigned>
std::optional<std::string> read_unsigned(YAML::Node const& node, Unsigned& out, std::string_view type_name)
{
    if (!node.IsScalar() || classify(node) != ScalarKind::Integer)
        return invalid_yaml_type(node, type_name);
    auto const& text = node.Scalar();
    if (text.starts_with('-')) {
        // "-0" is still zero; any other negative number is out of range.
        if (text.find_first_not_of('0', 1) != std::string::npos)
            return "invalid value: integer `" + text + "`, expected " + std::string(type_name);
        out = 0;
        return std::nullopt;
    }
    auto value = parse_unsigned(text);
    // The range is checked on the 64-bit value before the cast, which would otherwise wrap:
    // 4294967296 is refused for a 32-bit field instead of becoming 0.
    if (!value || *value > std::numeric_limits<Unsigned>::max())
        return "invalid value: integer `" + text + "`, expected " + std::string(type_name);
    out = static_cast<Unsigned>(*value);
    return std::nullopt;
}

}

std::optional<std::string> read_yaml_scalar(YAML::Node const& node, std::uint64_t& out) { return read_unsigned(node, out, "u64"); }
std::optional<std::string> read_yaml_scalar(YAML::Node const& node, std::uint32_t& out) { return read_unsigned(node, out, "u32"); }

std::optional<std::string> read_yaml_scalar(YAML::Node const& node, bool& out)
{
    if (!node.IsScalar() || classify(node) != ScalarKind::Bool)
        return invalid_yaml_type(node, "a boolean");
    // classify has already limited the text to the accepted spellings, so anything but "true" is
    // false here. A quoted "true" was refused above as a string.
    out = text::ascii_lower(node.Scalar()) == "true";
    return std::nullopt;
}

std::optional<std::string> read_yaml_scalar(YAML::Node const& node, std::string& out)
{
    // Any scalar reads as its text; only null, mappings and sequences are refused.
    if (!node.IsScalar())
        return invalid_yaml_type(node, "a string");
    // The text is taken as written, so an unquoted 007 reads as "007" and not as "7".
    out = node.Scalar();
    return std::nullopt;
}

// --- writing -----------------------------------------------------------------

std::string format_yaml_float(double value)
{
    if (std::isnan(value))
        return ".nan";
    if (std::isinf(value))
        return value > 0 ? ".inf" : "-.inf";
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // and it ignores the locale. The buffer is far larger than such text can be.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, end);
    // Whole numbers keep a fraction so that every reader sees a float:
    // 192 -> 192.0, 1e+20 -> 1.0e+20.
    auto exponent = text.find('e');
    // With no exponent, find returns npos and the mantissa is the whole text. The fraction has to
    // go before the "e", because 1e+20.0 would not be a number.
    auto mantissa = text.substr(0, exponent);
    if (mantissa.find('.') == std::string::npos)
        text.insert(exponent == std::string::npos ? text.size() : exponent, ".0");
    return text;
}

namespace {

// Leans towards quoting: a value stays plain only when it passes each test below, since needless
// quotes do no harm but a missing pair can change the type or the text.
bool needs_quotes(std::string_view value)
{
    if (value.empty())
        return true;
    // Words that some reader takes for null, a bool or a number.
    static constexpr std::string_view reserved[] = { "null", "~", "true", "false", "yes", "no", "on", "off", "y", "n" };
    // Compared without letter case, so "Yes" and "NULL" are quoted too.
    auto lower = text::ascii_lower(value);
    for (auto word : reserved) {
        if (lower == word)
            return true;
    }
    unsigned char first = static_cast<unsigned char>(value.front());
    // A first character that is a digit, sign, point or space forces quotes. This covers text that
    // looks like a number, such as "1.0" or ".inf", as well as list dashes and leading blanks.
    if (!(std::isalpha(first) || first >= 0x80))
        return true;
    // A plain scalar loses its trailing spaces when it is read back.
    if (value.back() == ' ')
        return true;
    for (std::size_t i = 0; i < value.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        if (c >= 0x80) {
            // U+0085, U+2028, U+2029 and U+FEFF break lines or vanish.
            auto rest = value.substr(i);
            if (rest.starts_with("\xC2\x85") || rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9") || rest.starts_with("\xEF\xBB\xBF"))
                return true;
            continue;
        }
        // This is a list of what is allowed, so YAML punctuation such as ":" and "#" leads to
        // quotes without being named.
        if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/' || c == ' '))
            return true;
    }
    return false;
}

std::string yaml_string(std::string_view raw)
{
    // Ill-formed bytes are replaced before anything else, so the tests and the output work on
    // well-formed UTF-8.
    std::string value = text::replace_invalid_utf8(raw);
    if (!needs_quotes(value))
        return value;
    std::string out = "\"";
    for (std::size_t i = 0; i < value.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        auto rest = std::string_view(value).substr(i);
        // Each continue belongs to the for loop, so a character escaped here skips the tests after
        // the switch.
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\r':
            out += "\\r";
            continue;
        default:
            break;
        }
        // Other control characters take two hex digits: byte 1B becomes \x1B. That is four
        // characters and a terminator, within the buffer.
        if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else if (rest.starts_with("\xC2\x85")) {
            // Written as \u escapes: the reader decodes \N to a raw 0x85 byte.
            out += "\\u0085";
            // The loop itself steps over the first byte, so only the remaining bytes of the
            // character are skipped here and in the branches below.
            ++i;
        } else if (rest.starts_with("\xE2\x80\xA8")) {
            out += "\\u2028";
            i += 2;
        } else if (rest.starts_with("\xE2\x80\xA9")) {
            out += "\\u2029";
            i += 2;
        } else if (rest.starts_with("\xEF\xBB\xBF")) {
            out += "\\uFEFF";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

}

std::string yaml_scalar_text(double value) { return format_yaml_float(value); }
std::string yaml_scalar_text(std::uint64_t value) { return std::to_string(value); }
std::string yaml_scalar_text(std::uint32_t value) { return std::to_string(value); }
std::string yaml_scalar_text(bool value) { return value ? "true" : "false"; }
// Strings are the only overload that may need quotes. They keep the string "true" apart from the
// bool, whose text is written plain.
std::string yaml_scalar_text(std::string const& value) { return yaml_string(value); }

namespace {

bool is_hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The escape \u (4 hex digits) or \U (8) at `pos`: its value and length.
std::optional<std::pair<std::uint32_t, std::size_t>> unicode_escape_at(std::string_view text, std::size_t pos)
{
    if (pos + 1 >= text.size() || text[pos] != '\\' || (text[pos + 1] != 'u' && text[pos + 1] != 'U'))
        return std::nullopt;
    std::size_t const digits = text[pos + 1] == 'u' ? 4 : 8;
    // Checked before the digits are read, so an escape cut off by the end of the text is refused.
    if (pos + 2 + digits > text.size())
        return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = pos + 2; i < pos + 2 + digits; ++i) {
        char const c = text[i];
        // After this test a character above '9' is a letter, and setting bit 0x20 makes it lower
        // case: 'F' becomes 'f', which gives 15.
        if (!is_hex_digit(c))
            return std::nullopt;
        // Eight hex digits fit in 32 bits.
        value = value * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return std::pair<std::uint32_t, std::size_t> { value, 2 + digits };
}

bool is_surrogate(std::uint32_t value) { return value >= 0xD800 && value <= 0xDFFF; }
// In UTF-16 a high surrogate followed by a low one stands for one character above U+FFFF; either
// half alone is not a character.
bool is_high_surrogate(std::uint32_t value) { return value >= 0xD800 && value <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t value) { return value >= 0xDC00 && value <= 0xDFFF; }

// Whether a document marker ("---" or "...", alone or followed by a blank)
// starts at `pos`, the start of a line: the parser ends a quoted scalar there.
bool document_marker_at(std::string_view text, std::size_t pos)
{
    // The position may equal the text size, which gives an empty rest, but must not exceed it, or
    // substr throws.
    auto rest = text.substr(pos);
    if (!rest.starts_with("---") && !rest.starts_with("..."))
        return false;
    return rest.size() == 3 || rest[3] == ' ' || rest[3] == '\t' || rest[3] == '\n' || rest[3] == '\r';
}

}

// Returns the whole text with the surrogate escapes of one scalar rewritten, starting at the
// escape that ends at escape_end, or nullopt when no surrogate escape ends there. escape_end is
// the offset just past the last hex digit. Text after that scalar is copied unchanged, so
// surrogates in a later scalar need another call.
std::optional<std::string> mend_surrogate_escapes(std::string_view text, std::size_t escape_end)
{
    // The escape the parser stopped on: \uXXXX or \UXXXXXXXX ending there.
    std::optional<std::size_t> start;
    for (std::size_t length : { std::size_t { 6 }, std::size_t { 10 } }) {
        if (escape_end < length || escape_end > text.size())
            continue;
        auto escape = unicode_escape_at(text, escape_end - length);
        if (escape && escape->second == length && is_surrogate(escape->first))
            start = escape_end - length;
    }
    if (!start)
        return std::nullopt;

    // From there to the end of the scalar: an unescaped quote, or a
    // document marker at the start of a line (where the parse fails anyway).
    std::string out(text.substr(0, *start));
    // The opening quote lies before this point and is already copied, so the first unescaped quote
    // met from here on is the closing one.
    std::size_t pos = *start;
    while (pos < text.size()) {
        char const c = text[pos];
        if (c == '"')
            break;
        if ((c == '\n' || c == '\r') && document_marker_at(text, pos + 1))
            break;
        if (c != '\\') {
            out += c;
            ++pos;
            continue;
        }
        auto escape = unicode_escape_at(text, pos);
        if (!escape || !is_surrogate(escape->first)) {
            // Any other escape is kept as written: the backslash and the
            // character after it (a quote or backslash included), then the
            // rest as ordinary text.
            out.append(text.substr(pos, std::min<std::size_t>(2, text.size() - pos)));
            // Stepping over both characters keeps an escaped quote from ending the scalar, and
            // keeps the second backslash of a pair from starting a new escape. After a lone
            // backslash at the very end, the position is one past the text.
            pos += 2;
            continue;
        }
        if (is_high_surrogate(escape->first)) {
            auto next = unicode_escape_at(text, pos + escape->second);
            if (next && is_low_surrogate(next->first)) {
                std::uint32_t const code_point = 0x10000 + ((escape->first - 0xD800) << 10) + (next->first - 0xDC00);
                char written[11];
                std::snprintf(written, sizeof written, "\\U%08X", code_point);
                out += written;
                pos += escape->second + next->second;
                continue;
            }
        }
        // A half without its partner becomes the replacement character. Only this one escape is
        // skipped, so the escape after it is examined afresh and may itself begin a valid pair.
        out += "\\uFFFD";
        pos += escape->second;
    }
    // The position can be one past the end after a final backslash, and substr would throw without
    // the min.
    out.append(text.substr(std::min(pos, text.size())));
    return out;
}

}
