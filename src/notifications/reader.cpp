#include "notifications/reader.hpp"

#include "core/strict_json.hpp"
#include "core/text.hpp"

#include <cstdlib>
#include <limits>

namespace mirevan::notifications {

namespace {

std::string invalid_value_text(std::string_view found, std::string_view expected)
{
    return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

// The entries of an object in ascending byte order of their keys, the order
// in which a parsed value hands its keys to a record reader.
std::vector<std::pair<std::string const*, Json const*>> sorted_entries(Json const& object)
{
    std::vector<std::pair<std::string const*, Json const*>> entries;
    entries.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it)
        entries.emplace_back(&it.key(), &it.value());
    std::sort(entries.begin(), entries.end(), [](auto const& a, auto const& b) { return *a.first < *b.first; });
    return entries;
}

template<typename T>
Result<T> value_integer(Json const& value, std::string_view expected)
{
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return make_error(invalid_value_text(describe_json_value(value), expected));
        return static_cast<T>(number);
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (std::cmp_less(number, std::numeric_limits<T>::min()) || std::cmp_greater(number, std::numeric_limits<T>::max()))
            return make_error(invalid_value_text(describe_json_value(value), expected));
        return static_cast<T>(number);
    }
    return make_error(invalid_type_text(describe_json_value(value), expected));
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

}

std::string invalid_type_text(std::string_view found, std::string_view expected)
{
    return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

// --- ValueInput ---------------------------------------------------------------

Result<std::string> ValueInput::string()
{
    if (!m_value->is_string())
        return make_error(invalid_type_text(describe_json_value(*m_value), "a string"));
    return m_value->get<std::string>();
}

Result<bool> ValueInput::boolean()
{
    if (!m_value->is_boolean())
        return make_error(invalid_type_text(describe_json_value(*m_value), "a boolean"));
    return m_value->get<bool>();
}

Result<std::uint32_t> ValueInput::u32() { return value_integer<std::uint32_t>(*m_value, "u32"); }
Result<std::uint64_t> ValueInput::u64() { return value_integer<std::uint64_t>(*m_value, "u64"); }
Result<std::int64_t> ValueInput::i64() { return value_integer<std::int64_t>(*m_value, "i64"); }

Result<LanguageMap> ValueInput::language_map()
{
    if (!m_value->is_object())
        return make_error(invalid_type_text(describe_json_value(*m_value), "a map"));
    LanguageMap map;
    for (auto const& [key, value] : sorted_entries(*m_value)) {
        ValueInput entry(*value);
        MIREVAN_TRY_ASSIGN(auto text, entry.string());
        map[*key] = std::move(text);
    }
    return map;
}

Result<void> ValueInput::list(ElementReader const& element)
{
    if (!m_value->is_array())
        return make_error(invalid_type_text(describe_json_value(*m_value), "a sequence"));
    for (auto const& value : *m_value) {
        ValueInput input(value);
        MIREVAN_TRY(element(input));
    }
    return {};
}

Result<void> ValueInput::record(std::string_view name, std::span<std::string_view const> fields, FieldReader const& field)
{
    if (m_value->is_object()) {
        for (auto const& [key, value] : sorted_entries(*m_value)) {
            auto index = field_index(fields, *key);
            if (!index)
                continue;
            ValueInput input(*value);
            MIREVAN_TRY(field(input, *index));
        }
        return {};
    }
    if (m_value->is_array()) {
        auto const count = std::min(m_value->size(), fields.size());
        for (std::size_t i = 0; i < count; ++i) {
            ValueInput input((*m_value)[i]);
            MIREVAN_TRY(field(input, i));
        }
        if (m_value->size() > fields.size())
            return make_error("invalid length " + std::to_string(m_value->size()) + ", expected fewer elements in array");
        return {};
    }
    return make_error(invalid_type_text(describe_json_value(*m_value), name));
}

// --- TextInput ----------------------------------------------------------------

Error TextInput::fail(std::string description) const
{
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < m_pos && i < m_text.size(); ++i) {
        if (m_text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return make_error(std::move(description) + " at line " + std::to_string(line) + " column " + std::to_string(m_pos - line_start));
}

int TextInput::peek()
{
    while (m_pos < m_text.size()) {
        char c = m_text[m_pos];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return static_cast<unsigned char>(c);
        ++m_pos;
    }
    return -1;
}

Result<void> TextInput::expect(char c, std::string_view eof_text, std::string_view wrong_text)
{
    int next = peek();
    if (next == -1)
        return fail(std::string(eof_text));
    ++m_pos;
    if (next != static_cast<unsigned char>(c))
        return fail(std::string(wrong_text));
    return {};
}

Result<void> TextInput::enter()
{
    if (++m_depth > max_depth)
        return fail("recursion limit exceeded");
    return {};
}

bool TextInput::is_null()
{
    if (peek() != 'n' || m_text.substr(m_pos, 4) != "null")
        return false;
    m_pos += 4;
    return true;
}

Result<std::string> TextInput::scan_string()
{
    ++m_pos; // the opening quotation mark
    std::string out;
    while (true) {
        if (m_pos >= m_text.size())
            return fail("EOF while parsing a string");
        char c = m_text[m_pos++];
        if (c == '"')
            return out;
        if (static_cast<unsigned char>(c) < 0x20)
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        if (c != '\\') {
            out += c;
            continue;
        }
        if (m_pos >= m_text.size())
            return fail("EOF while parsing a string");
        char escape = m_text[m_pos++];
        switch (escape) {
        case '"':
        case '\\':
        case '/':
            out += escape;
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            auto read_hex = [&]() -> Result<char32_t> {
                char32_t value = 0;
                for (int i = 0; i < 4; ++i) {
                    if (m_pos >= m_text.size())
                        return fail("EOF while parsing a string");
                    int digit = text::hex_digit_value(m_text[m_pos++]);
                    if (digit < 0)
                        return fail("invalid escape");
                    value = value * 16 + static_cast<char32_t>(digit);
                }
                return value;
            };
            MIREVAN_TRY_ASSIGN(char32_t code_point, read_hex());
            // A surrogate without its partner stands for no character: it
            // reads as U+FFFD, as invalid bytes do elsewhere, and the text
            // around it is kept.
            if (code_point >= 0xDC00 && code_point <= 0xDFFF)
                code_point = text::replacement_character;
            if (code_point >= 0xD800 && code_point <= 0xDBFF) {
                auto const partner_at = m_pos;
                char32_t low = 0;
                if (m_text.substr(m_pos, 2) == "\\u") {
                    m_pos += 2;
                    MIREVAN_TRY_ASSIGN(low, read_hex());
                }
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
                } else {
                    // The next escape is read on its own.
                    m_pos = partner_at;
                    code_point = text::replacement_character;
                }
            }
            text::append_utf8(out, code_point);
            break;
        }
        default:
            return fail("invalid escape");
        }
    }
}

Result<TextInput::Number> TextInput::scan_number()
{
    auto const start = m_pos;
    Number number;
    if (m_text[m_pos] == '-') {
        number.negative = true;
        ++m_pos;
    }
    auto digit_at = [&](std::size_t i) { return i < m_text.size() && is_digit(m_text[i]); };
    if (!digit_at(m_pos)) {
        if (m_pos < m_text.size())
            ++m_pos;
        return fail("invalid number");
    }
    bool overflow = false;
    if (m_text[m_pos] == '0') {
        ++m_pos;
    } else {
        while (digit_at(m_pos)) {
            auto digit = static_cast<std::uint64_t>(m_text[m_pos] - '0');
            if (number.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                overflow = true;
            else
                number.magnitude = number.magnitude * 10 + digit;
            ++m_pos;
        }
    }
    bool fraction_or_exponent = false;
    if (m_pos < m_text.size() && m_text[m_pos] == '.') {
        ++m_pos;
        if (!digit_at(m_pos))
            return fail("invalid number");
        while (digit_at(m_pos))
            ++m_pos;
        fraction_or_exponent = true;
    }
    if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
        ++m_pos;
        if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-'))
            ++m_pos;
        if (!digit_at(m_pos))
            return fail("invalid number");
        while (digit_at(m_pos))
            ++m_pos;
        fraction_or_exponent = true;
    }
    constexpr auto negative_limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    number.integer = !fraction_or_exponent && !overflow && !(number.negative && number.magnitude > negative_limit);
    if (!number.integer)
        number.floating = std::strtod(std::string(m_text.substr(start, m_pos - start)).c_str(), nullptr);
    return number;
}

Result<void> TextInput::scan_literal(std::string_view word)
{
    for (char c : word) {
        if (m_pos >= m_text.size())
            return fail("EOF while parsing a value");
        if (m_text[m_pos++] != c)
            return fail("expected ident");
    }
    return {};
}

namespace {

std::string describe_number(bool integer, bool negative, std::uint64_t magnitude, double floating)
{
    if (!integer)
        return describe_json_value(Json(floating));
    if (negative && magnitude != 0)
        return "integer `-" + std::to_string(magnitude) + "`";
    return "integer `" + std::to_string(magnitude) + "`";
}

}

Result<std::string> TextInput::describe_next()
{
    int c = peek();
    switch (c) {
    case -1:
        return fail("EOF while parsing a value");
    case '"': {
        MIREVAN_TRY_ASSIGN(auto text, scan_string());
        return "string " + dump_json(Json(text));
    }
    case '{':
        ++m_pos;
        return std::string("map");
    case '[':
        ++m_pos;
        return std::string("sequence");
    case 't':
        MIREVAN_TRY(scan_literal("true"));
        return std::string("boolean `true`");
    case 'f':
        MIREVAN_TRY(scan_literal("false"));
        return std::string("boolean `false`");
    case 'n':
        MIREVAN_TRY(scan_literal("null"));
        return std::string("null");
    default:
        if (c == '-' || is_digit(c)) {
            MIREVAN_TRY_ASSIGN(auto number, scan_number());
            return describe_number(number.integer, number.negative, number.magnitude, number.floating);
        }
        ++m_pos;
        return fail("expected value");
    }
}

Error TextInput::wrong_kind(std::string const& found, std::string_view expected) const
{
    return fail(invalid_type_text(found, expected));
}

template<typename T>
Result<T> TextInput::integer(std::string_view expected)
{
    int c = peek();
    if (c != '-' && !is_digit(c)) {
        MIREVAN_TRY_ASSIGN(auto found, describe_next());
        return wrong_kind(found, expected);
    }
    MIREVAN_TRY_ASSIGN(auto number, scan_number());
    auto found = describe_number(number.integer, number.negative, number.magnitude, number.floating);
    if (!number.integer)
        return wrong_kind(found, expected);
    if (number.negative && number.magnitude != 0) {
        constexpr bool is_signed = std::numeric_limits<T>::is_signed;
        if (!is_signed)
            return fail(invalid_value_text(found, expected));
        // Fits: a magnitude beyond 2^63 was read as a floating-point number.
        return static_cast<T>(static_cast<std::int64_t>(0 - number.magnitude));
    }
    if (number.magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return fail(invalid_value_text(found, expected));
    return static_cast<T>(number.magnitude);
}

Result<std::string> TextInput::string()
{
    if (peek() == '"')
        return scan_string();
    MIREVAN_TRY_ASSIGN(auto found, describe_next());
    return wrong_kind(found, "a string");
}

Result<bool> TextInput::boolean()
{
    int c = peek();
    if (c == 't' || c == 'f') {
        MIREVAN_TRY(scan_literal(c == 't' ? "true" : "false"));
        return c == 't';
    }
    MIREVAN_TRY_ASSIGN(auto found, describe_next());
    return wrong_kind(found, "a boolean");
}

Result<std::uint32_t> TextInput::u32() { return integer<std::uint32_t>("u32"); }
Result<std::uint64_t> TextInput::u64() { return integer<std::uint64_t>("u64"); }
Result<std::int64_t> TextInput::i64() { return integer<std::int64_t>("i64"); }

Result<LanguageMap> TextInput::language_map()
{
    if (peek() != '{') {
        MIREVAN_TRY_ASSIGN(auto found, describe_next());
        return wrong_kind(found, "a map");
    }
    LanguageMap map;
    MIREVAN_TRY(members([&](std::string const& tag) -> Result<void> {
        // A tag given twice: the later text counts.
        MIREVAN_TRY_ASSIGN(map[tag], string());
        return {};
    }));
    return map;
}

Result<void> TextInput::container(char close, std::string_view eof_text, std::function<Result<void>()> const& entry)
{
    ++m_pos; // the opening brace or bracket
    MIREVAN_TRY(enter());
    if (peek() == static_cast<unsigned char>(close)) {
        ++m_pos;
        leave();
        return {};
    }
    while (true) {
        MIREVAN_TRY(entry());
        int c = peek();
        if (c == ',') {
            ++m_pos;
            continue;
        }
        if (c == static_cast<unsigned char>(close)) {
            ++m_pos;
            leave();
            return {};
        }
        if (c == -1)
            return fail(std::string(eof_text));
        ++m_pos;
        return fail(std::string("expected `,` or `") + close + "`");
    }
}

Result<void> TextInput::members(MemberReader const& member)
{
    return container('}', "EOF while parsing an object", [&]() -> Result<void> {
        int c = peek();
        if (c == -1)
            return fail("EOF while parsing an object");
        if (c != '"') {
            ++m_pos;
            return fail("key must be a string");
        }
        MIREVAN_TRY_ASSIGN(auto key, scan_string());
        MIREVAN_TRY(expect(':', "EOF while parsing an object", "expected `:`"));
        return member(key);
    });
}

Result<void> TextInput::sequence(std::string_view eof_text, ElementReader const& element)
{
    return container(']', eof_text, [&] { return element(*this); });
}

Result<void> TextInput::list(ElementReader const& element)
{
    if (peek() != '[') {
        MIREVAN_TRY_ASSIGN(auto found, describe_next());
        return wrong_kind(found, "a sequence");
    }
    return sequence("EOF while parsing a list", element);
}

Result<void> TextInput::record(std::string_view name, std::span<std::string_view const> fields, FieldReader const& field)
{
    int c = peek();
    if (c == '[') {
        std::size_t index = 0;
        return sequence("EOF while parsing a list", [&](TextInput& input) -> Result<void> {
            if (index == fields.size())
                return fail("trailing characters");
            return field(input, index++);
        });
    }
    if (c != '{') {
        MIREVAN_TRY_ASSIGN(auto found, describe_next());
        return wrong_kind(found, name);
    }
    std::vector<bool> seen(fields.size());
    return members([&](std::string const& key) -> Result<void> {
        auto index = field_index(fields, key);
        if (!index)
            return skip_value();
        if (seen[*index])
            return fail(duplicate_field_text(key));
        seen[*index] = true;
        return field(*this, *index);
    });
}

Result<void> TextInput::skip_value()
{
    int c = peek();
    if (c == '[')
        return sequence("EOF while parsing a list", [](TextInput& input) { return input.skip_value(); });
    // An object is a record that knows no field: every value is skipped.
    if (c == '{')
        return members([this](std::string const&) { return skip_value(); });
    MIREVAN_TRY(describe_next());
    return {};
}

Result<void> TextInput::finish()
{
    if (peek() == -1)
        return {};
    ++m_pos;
    return fail("trailing characters");
}

}
