/*
 * Reads one JSON5 value by recursive descent over a byte position, m_pos, that the methods share.
 * parse_document skips blanks, calls parse_value and then demands that only blanks are left;
 * parse_value picks a reader by the first byte, and objects and arrays come back to it for their
 * contents through parse_items. Failure travels up as an empty optional or false, while its text
 * and offset wait in m_error and m_error_pos until parse_document turns them into the returned
 * error. Position and error are not reset, so a parser object serves a single text.
 */
#include "core/json5.hpp"

#include "core/text.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace mirevan {

namespace {

bool is_identifier_start(unsigned char c)
{
    // Bytes above ASCII belong to a UTF-8 letter; JSON5 allows Unicode
    // letters in keys, and this reader does not classify them further.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
}

// Multi-byte letters are matched byte by byte, which works because their continuation bytes are
// 0x80 or above too.
bool is_identifier_part(unsigned char c) { return is_identifier_start(c) || (c >= '0' && c <= '9'); }

class Json5Parser {
public:
    Json5Parser(std::string_view text, std::size_t max_depth)
        : m_text(text)
        , m_max_depth(max_depth)
    {
    }

    Result<Json> parse_document()
    {
        // A byte order mark may open the file.
        if (m_text.starts_with("\xEF\xBB\xBF"))
            m_pos = 3;
        if (!skip_blanks())
            return error();
        auto value = parse_value(0);
        if (!value)
            return error();
        if (!skip_blanks())
            return error();
        // In `1 2` the blank after the 1 is skipped and the 2 is refused here, at offset 2.
        if (m_pos != m_text.size()) {
            fail("unexpected character after the value");
            return error();
        }
        return std::move(*value);
    }

private:
    Error error() const { return make_error(m_error + " at offset " + std::to_string(m_error_pos)); }

    // Returns nullopt so that readers of any optional type can write `return fail(...)`. The
    // offset is taken from m_pos at the moment of the call, so a caller that wants the error to
    // point at the start of a token must step back first.
    std::nullopt_t fail(std::string message)
    {
        // The first failure wins, so an outer reader cannot cover the innermost cause.
        if (m_error.empty()) {
            m_error = std::move(message);
            m_error_pos = m_pos;
        }
        return std::nullopt;
    }

    bool at_end() const { return m_pos >= m_text.size(); }
    // The '\0' at the end lets callers compare without a bounds check. A NUL byte in the text
    // looks the same, so only at_end() tells the two apart.
    char peek() const { return at_end() ? '\0' : m_text[m_pos]; }

    // White space (JSON5 takes every Unicode space) and comments.
    bool skip_blanks()
    {
        // Reaching the end of the text counts as success; the one failure is a block comment that
        // is not closed.
        while (!at_end()) {
            char c = m_text[m_pos];
            if (c == '/' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '/') {
                while (!at_end() && m_text[m_pos] != '\n' && m_text[m_pos] != '\r')
                    ++m_pos;
                continue;
            }
            if (c == '/' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '*') {
                auto end = m_text.find("*/", m_pos + 2);
                if (end == std::string_view::npos) {
                    fail("unterminated comment");
                    return false;
                }
                m_pos = end + 2;
                continue;
            }
            auto decoded = text::decode_at(m_text, m_pos);
            if (decoded.valid && (text::is_white_space(decoded.code_point) || decoded.code_point == 0xFEFF)) {
                m_pos += decoded.length;
                continue;
            }
            return true;
        }
        return true;
    }

    // `depth` is the number of containers already open around the value. Callers skip blanks
    // first, as the first byte decides which reader runs.
    std::optional<Json> parse_value(std::size_t depth)
    {
        if (at_end())
            return fail("unexpected end of text");
        char c = peek();
        if (c == '{' || c == '[') {
            // Checked before descending, which bounds the recursion. With a limit of 2, `[[1]]`
            // passes at depths 0 and 1, while the third bracket of `[[[1]]]` arrives with depth 2
            // and fails.
            if (depth >= m_max_depth)
                return fail(json_too_deep_text(m_max_depth));
            return c == '{' ? parse_object(depth + 1) : parse_array(depth + 1);
        }
        if (c == '"' || c == '\'') {
            auto text = parse_string();
            if (!text)
                return std::nullopt;
            return Json(std::move(*text));
        }
        if (c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9'))
            return parse_number();
        auto word = identifier();
        if (word == "true")
            return Json(true);
        if (word == "false")
            return Json(false);
        if (word == "null")
            return Json(nullptr);
        if (word == "Infinity")
            return Json(std::numeric_limits<double>::infinity());
        if (word == "NaN")
            return Json(std::numeric_limits<double>::quiet_NaN());
        // Steps back over the word so that the error for `nul` names its first byte and not the
        // one behind it; an empty word moves nothing.
        m_pos -= word.size();
        return fail("unexpected character");
    }

    // Takes the longest run of identifier bytes, so `nullable` does not pass for `null`. Returns
    // an empty view and leaves m_pos alone when the next byte cannot start an identifier.
    std::string_view identifier()
    {
        auto start = m_pos;
        if (!at_end() && is_identifier_start(static_cast<unsigned char>(peek()))) {
            ++m_pos;
            while (!at_end() && is_identifier_part(static_cast<unsigned char>(peek())))
                ++m_pos;
        }
        return m_text.substr(start, m_pos - start);
    }

    // The members of an object or the elements of an array up to the
    // closing character; a comma may follow the last one.
    template<typename ReadItem>
    bool parse_items(char close, ReadItem&& read_item)
    {
        // Callers arrive with m_pos on the opening bracket.
        ++m_pos;
        while (true) {
            if (!skip_blanks())
                return false;
            // Testing for the closing character before each item covers both the empty container
            // and the trailing comma of `[1,]`. A comma without an item before it, as in `[,]`,
            // goes to read_item and fails there.
            if (peek() == close) {
                ++m_pos;
                return true;
            }
            // read_item must have called fail() before it returns false, because no message is
            // added here.
            if (!read_item() || !skip_blanks())
                return false;
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == close) {
                ++m_pos;
                return true;
            }
            fail(std::string("expected ',' or '") + close + "'");
            return false;
        }
    }

    std::optional<Json> parse_object(std::size_t depth)
    {
        Json object = Json::object();
        bool done = parse_items('}', [&] {
            std::optional<std::string> key;
            // The key is tested as an optional and not by its length, so a quoted empty key is
            // accepted, while an empty unquoted word is an error. Words such as `null` are
            // ordinary keys here.
            if (peek() == '"' || peek() == '\'') {
                key = parse_string();
            } else if (auto word = identifier(); !word.empty()) {
                key = std::string(word);
            } else {
                fail("expected a key");
            }
            if (!key || !skip_blanks())
                return false;
            if (peek() != ':') {
                fail("expected ':' after a key");
                return false;
            }
            ++m_pos;
            if (!skip_blanks())
                return false;
            auto value = parse_value(depth);
            if (!value)
                return false;
            // A repeated key overwrites the value in its first place: `{a:1,b:2,a:3}` gives a = 3,
            // then b = 2.
            object[*key] = std::move(*value);
            return true;
        });
        if (!done)
            return std::nullopt;
        return object;
    }

    std::optional<Json> parse_array(std::size_t depth)
    {
        Json array = Json::array();
        bool done = parse_items(']', [&] {
            auto value = parse_value(depth);
            if (!value)
                return false;
            array.push_back(std::move(*value));
            return true;
        });
        if (!done)
            return std::nullopt;
        return array;
    }

    // Moves past the digits only when all of them are valid; on failure m_pos stays on the first
    // digit, which is where the error points.
    std::optional<char32_t> hex_digits(std::size_t count)
    {
        if (m_pos + count > m_text.size())
            return fail("incomplete escape");
        char32_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            int digit = text::hex_digit_value(m_text[m_pos + i]);
            if (digit < 0)
                return fail("invalid escape");
            value = (value << 4) | static_cast<char32_t>(digit);
        }
        m_pos += count;
        return value;
    }

    std::optional<std::string> parse_string()
    {
        // The opening quote decides the closing one, so the other kind may stand inside unescaped.
        char const quote = m_text[m_pos++];
        std::string out;
        while (true) {
            if (at_end())
                return fail("unterminated string");
            char c = m_text[m_pos];
            if (c == quote) {
                ++m_pos;
                break;
            }
            if (c == '\n' || c == '\r')
                return fail("line break in a string");
            // Bytes are copied one at a time, so multi-byte characters pass through in pieces and
            // are checked together once the string is complete.
            if (c != '\\') {
                out.push_back(c);
                ++m_pos;
                continue;
            }
            ++m_pos;
            if (at_end())
                return fail("unterminated string");
            // From here m_pos is behind the escape letter, and peek() in the cases below sees what
            // follows it.
            char e = m_text[m_pos++];
            switch (e) {
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'v':
                out.push_back('\v');
                break;
            case '0':
                // `\0` means NUL only when no digit follows, so `\01` is refused and not read as
                // an octal escape.
                if (peek() >= '0' && peek() <= '9')
                    return fail("invalid escape");
                out.push_back('\0');
                break;
            case 'x': {
                auto value = hex_digits(2);
                if (!value)
                    return std::nullopt;
                // The two digits are a code point, not a raw byte: `\xE9` is U+00E9 and takes two
                // bytes in the output.
                text::append_utf8(out, *value);
                break;
            }
            case 'u': {
                auto value = hex_digits(4);
                if (!value)
                    return std::nullopt;
                char32_t code_point = *value;
                if (code_point >= 0xD800 && code_point <= 0xDBFF && m_text.substr(m_pos, 2) == "\\u") {
                    auto saved = m_pos;
                    m_pos += 2;
                    auto low = hex_digits(4);
                    if (low && *low >= 0xDC00 && *low <= 0xDFFF)
                        code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
                    else
                        m_pos = saved;
                }
                // A lone surrogate cannot be written as UTF-8.
                if (code_point >= 0xD800 && code_point <= 0xDFFF)
                    code_point = text::replacement_character;
                text::append_utf8(out, code_point);
                break;
            }
            // A backslash before a line break continues the string.
            case '\n':
                break;
            case '\r':
                // A carriage return and line feed pair is one line break, so both bytes are
                // dropped.
                if (peek() == '\n')
                    ++m_pos;
                break;
            default:
                if (e >= '1' && e <= '9')
                    return fail("invalid escape");
                // Any other character stands for itself; so do the line
                // continuations by U+2028 and U+2029, which are dropped.
                if (m_text.substr(m_pos - 1, 3) == "\xE2\x80\xA8" || m_text.substr(m_pos - 1, 3) == "\xE2\x80\xA9") {
                    // The first of the three bytes was consumed as `e`; this skips the other two.
                    m_pos += 2;
                    break;
                }
                // Of a multi-byte character this is just the first byte; the next rounds copy the
                // rest as ordinary bytes.
                out.push_back(e);
                break;
            }
        }
        if (!text::is_valid_utf8(out))
            return fail("invalid UTF-8 in a string");
        return out;
    }

    // Finds the extent of the number by hand and then leaves the conversion to std::from_chars,
    // which accepts neither a leading plus sign nor a `0x` prefix.
    std::optional<Json> parse_number()
    {
        auto const start = m_pos;
        bool negative = false;
        if (peek() == '+' || peek() == '-') {
            negative = peek() == '-';
            ++m_pos;
        }
        auto word_start = m_pos;
        auto word = identifier();
        if (word == "Infinity")
            return Json(negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
        if (word == "NaN")
            return Json(std::numeric_limits<double>::quiet_NaN());
        // Gives back any other word, so that the checks below start right behind the sign.
        m_pos = word_start;
        if (m_text.substr(m_pos, 2) == "0x" || m_text.substr(m_pos, 2) == "0X") {
            m_pos += 2;
            auto digits_start = m_pos;
            while (!at_end() && text::hex_digit_value(peek()) >= 0)
                ++m_pos;
            // More than 64 bits makes from_chars report an error, so an oversized hexadecimal
            // number is refused, whereas an oversized decimal one goes on to become a double.
            std::uint64_t value = 0;
            auto [end, ec] = std::from_chars(m_text.data() + digits_start, m_text.data() + m_pos, value, 16);
            if (digits_start == m_pos || ec != std::errc() || end != m_text.data() + m_pos)
                return fail("invalid hexadecimal number");
            return whole_number(negative, value);
        }
        // `digits` records a digit on either side of the point, so `.5` and `5.` pass and a lone
        // `.` does not. `fraction` is set by an exponent as well, which makes `1e3` a floating
        // point value.
        bool digits = false;
        bool fraction = false;
        while (!at_end() && peek() >= '0' && peek() <= '9') {
            ++m_pos;
            digits = true;
        }
        if (peek() == '.') {
            fraction = true;
            ++m_pos;
            while (!at_end() && peek() >= '0' && peek() <= '9') {
                ++m_pos;
                digits = true;
            }
        }
        if (!digits)
            return fail("invalid number");
        if (peek() == 'e' || peek() == 'E') {
            fraction = true;
            ++m_pos;
            if (peek() == '+' || peek() == '-')
                ++m_pos;
            if (!(peek() >= '0' && peek() <= '9'))
                return fail("invalid number");
            while (!at_end() && peek() >= '0' && peek() <= '9')
                ++m_pos;
        }
        // Refuses a number that runs into a word, such as `12px`, with the offset on the `p`.
        if (!at_end() && is_identifier_part(static_cast<unsigned char>(peek())))
            return fail("invalid number");
        std::string number(m_text.substr(start, m_pos - start));
        if (number.front() == '+')
            number.erase(0, 1);
        // Whole numbers stay exact as 64-bit integers. When the digits do not fit, as in
        // 18446744073709551616, control falls through to the conversion to double.
        if (!fraction) {
            std::uint64_t value = 0;
            // The sign is left out because `value` is unsigned and holds the magnitude alone.
            auto digits_text = std::string_view(number).substr(negative ? 1 : 0);
            auto [end, ec] = std::from_chars(digits_text.data(), digits_text.data() + digits_text.size(), value);
            if (ec == std::errc() && end == digits_text.data() + digits_text.size()) {
                if (auto whole = whole_number(negative, value))
                    return whole;
            }
        }
        double value = 0;
        auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (ec == std::errc::result_out_of_range) {
            // Too small a magnitude rounds to zero, too large a one to infinity.
            bool tiny = number.find("e-") != std::string::npos || number.find("E-") != std::string::npos;
            double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
            value = negative ? -magnitude : magnitude;
        }
        else if (ec != std::errc() || end != number.data() + number.size())
            return fail("invalid number");
        return Json(value);
    }

    std::optional<Json> whole_number(bool negative, std::uint64_t value)
    {
        if (!negative)
            return Json(value);
        // The bound is 2^63, the magnitude of the smallest signed 64-bit value. The negation is
        // done in unsigned arithmetic, where it wraps and cannot overflow: 5 becomes 2^64 - 5,
        // which converts to -5. Larger magnitudes turn into a double.
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
            return Json(static_cast<std::int64_t>(0 - value));
        return Json(-static_cast<double>(value));
    }

    // A view only: the caller's text must stay alive while the parser runs.
    std::string_view m_text;
    std::size_t m_max_depth;
    std::size_t m_pos { 0 };
    // Empty means that nothing has failed yet, so a message passed to fail() must not be empty.
    std::string m_error;
    std::size_t m_error_pos { 0 };
};

}

// A max_depth of 0 still accepts a plain string, number or word but refuses every object and
// array.
Result<Json> read_json5(std::string_view text, std::size_t max_depth)
{
    return Json5Parser(text, max_depth).parse_document();
}

}
