#pragma once

// The two JSON readers behind the notifications records. Both offer the same
// field rules, so that each record is described once and read from either:
//
// - ValueInput reads a parsed value (the feed argument). It visits an
//   object's keys in ascending byte order and its errors carry no position.
// - TextInput reads JSON text (the cache file) in document order. It refuses
//   a known key given twice and ends every error with the line and column
//   where it stopped.
//
// A record is an object, read by key (unknown keys are skipped), or an array
// whose elements fill the fields in order.

#include "core/json.hpp"
#include "core/result.hpp"
#include "notifications/model.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirevan::notifications {

std::string invalid_type_text(std::string_view found, std::string_view expected);

class ValueInput {
public:
    explicit ValueInput(Json const& value)
        : m_value(&value)
    {
    }

    using FieldReader = std::function<Result<void>(ValueInput&, std::size_t)>;
    using ElementReader = std::function<Result<void>(ValueInput&)>;

    bool is_null() const { return m_value->is_null(); }
    Json const& value() const { return *m_value; }

    Result<std::string> string();
    Result<bool> boolean();
    Result<std::uint32_t> u32();
    Result<std::uint64_t> u64();
    Result<std::int64_t> i64();
    Result<LanguageMap> language_map();
    Result<void> list(ElementReader const& element);
    Result<void> record(std::string_view name, std::span<std::string_view const> fields, FieldReader const& field);

private:
    Json const* m_value;
};

class TextInput {
public:
    static constexpr std::size_t max_depth = 128;

    explicit TextInput(std::string_view text)
        : m_text(text)
    {
    }

    using FieldReader = std::function<Result<void>(TextInput&, std::size_t)>;
    using ElementReader = std::function<Result<void>(TextInput&)>;

    // Consumes a null when one comes next.
    bool is_null();

    Result<std::string> string();
    Result<bool> boolean();
    Result<std::uint32_t> u32();
    Result<std::uint64_t> u64();
    Result<std::int64_t> i64();
    Result<LanguageMap> language_map();
    Result<void> list(ElementReader const& element);
    Result<void> record(std::string_view name, std::span<std::string_view const> fields, FieldReader const& field);

    // After the document: only white space may follow.
    Result<void> finish();

private:
    struct Number {
        bool integer { false };
        bool negative { false };
        std::uint64_t magnitude { 0 };
        double floating { 0 };
    };

    Error fail(std::string description) const;
    int peek();
    Result<void> expect(char c, std::string_view eof_text, std::string_view wrong_text);
    Result<void> enter();
    void leave() { --m_depth; }
    Result<std::string> scan_string();
    Result<Number> scan_number();
    Result<void> scan_literal(std::string_view word);
    // Consumes a scalar, or the opening bracket of a container, and says
    // what it was, in the words of the invalid-type texts.
    Result<std::string> describe_next();
    Result<void> skip_value();
    Error wrong_kind(std::string const& found, std::string_view expected) const;
    template<typename T>
    Result<T> integer(std::string_view expected);
    // Reads the entries of an object or array after its opening brace or
    // bracket, up to the closing one.
    Result<void> container(char close, std::string_view eof_text, std::function<Result<void>()> const& entry);
    Result<void> sequence(std::string_view eof_text, ElementReader const& element);
    // Reads an object's members after its opening brace; `member` reads the
    // value that follows the key and its colon.
    using MemberReader = std::function<Result<void>(std::string const& key)>;
    Result<void> members(MemberReader const& member);

    std::string_view m_text;
    std::size_t m_pos { 0 };
    std::size_t m_depth { 0 };
};

// The item records over either input (defined with the records).
Result<NotificationItem> read_item(ValueInput& input);
Result<NotificationItem> read_item(TextInput& input);

// Reads a field that may be null: null reads as absent.
template<typename In, typename T, typename Read>
Result<void> read_optional(In& input, std::optional<T>& field, Read read)
{
    if (input.is_null()) {
        field.reset();
        return {};
    }
    MIREVAN_TRY_ASSIGN(auto value, read(input));
    field = std::move(value);
    return {};
}

// A list of texts.
template<typename In>
Result<std::vector<std::string>> read_string_list(In& input)
{
    std::vector<std::string> list;
    MIREVAN_TRY(input.list([&](In& element) -> Result<void> {
        MIREVAN_TRY_ASSIGN(auto text, element.string());
        list.push_back(std::move(text));
        return {};
    }));
    return list;
}

// The index of `key` among `fields`, by exact byte comparison.
inline std::optional<std::size_t> field_index(std::span<std::string_view const> fields, std::string_view key)
{
    auto it = std::find(fields.begin(), fields.end(), key);
    if (it == fields.end())
        return std::nullopt;
    return static_cast<std::size_t>(it - fields.begin());
}

}
