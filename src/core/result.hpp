#pragma once

// A value or a user-visible error text. Commands and everything below them
// report failures through this type; exceptions from libraries are caught at
// the parse boundary and turned into one of these.

#include <string>
#include <utility>
#include <variant>

namespace mirevan {

struct Error {
    std::string message;
};

template<typename T>
class [[nodiscard]] Result {
public:
    Result(T value)
        : m_value(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_value(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_value); }
    T const& value() const& { return std::get<0>(m_value); }
    T&& value() && { return std::get<0>(std::move(m_value)); }
    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    T const& operator*() const& { return value(); }

    std::string const& error() const { return std::get<1>(m_value).message; }
    Error take_error() && { return std::get<1>(std::move(m_value)); }

private:
    std::variant<T, Error> m_value;
};

template<>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error)
        : m_error(std::move(error.message))
        , m_failed(true)
    {
    }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    std::string const& error() const { return m_error; }
    Error take_error() && { return Error { std::move(m_error) }; }

private:
    std::string m_error;
    bool m_failed { false };
};

inline Error make_error(std::string message) { return Error { std::move(message) }; }

}

// Unwraps a Result into a new variable, or returns its error from the
// enclosing function (which must itself return a Result).
#define MIREVAN_TRY_CONCAT_INNER(a, b) a##b
#define MIREVAN_TRY_CONCAT(a, b) MIREVAN_TRY_CONCAT_INNER(a, b)
#define MIREVAN_TRY_ASSIGN_IMPL(tmp, decl, expr) \
    auto tmp = (expr);                           \
    if (!tmp.ok())                               \
        return std::move(tmp).take_error();      \
    decl = std::move(tmp).value()
#define MIREVAN_TRY_ASSIGN(decl, expr) MIREVAN_TRY_ASSIGN_IMPL(MIREVAN_TRY_CONCAT(mirevan_try_, __LINE__), decl, expr)
#define MIREVAN_TRY(expr)                                                      \
    do {                                                                       \
        auto mirevan_try_result = (expr);                                      \
        if (!mirevan_try_result.ok())                                          \
            return std::move(mirevan_try_result).take_error();                 \
    } while (0)
