#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace nivora {

// The text a caller (and, through a command, the page) receives.
struct Error {
    std::string message;
};

// A value or an error: the shape of std::expected, which C++20 here lacks. Most failures are a
// text (Error); a layer whose callers tell kinds of failure apart names its own error type.
template <class T, class E = Error> class [[nodiscard]] Result {
public:
    Result(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : m_data(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() &
    {
        assert(ok());
        return std::get<0>(m_data);
    }
    const T& value() const&
    {
        assert(ok());
        return std::get<0>(m_data);
    }
    T&& value() &&
    {
        assert(ok());
        return std::get<0>(std::move(m_data));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const&
    {
        assert(!ok());
        return std::get<1>(m_data);
    }
    E&& error() &&
    {
        assert(!ok());
        return std::get<1>(std::move(m_data));
    }

private:
    std::variant<T, E> m_data;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    // Nothing to yield; lets TRY take a Result<void> like any other.
    void value() const { assert(!m_failed); }
    const Error& error() const&
    {
        assert(m_failed);
        return m_error;
    }
    Error&& error() &&
    {
        assert(m_failed);
        return std::move(m_error);
    }

private:
    Error m_error;
    bool m_failed = false;
};

} // namespace nivora

// Evaluates a Result expression; on error returns the error from the enclosing function,
// otherwise yields the value (nothing for a Result<void>). Uses a GCC/Clang statement expression.
#define TRY(expr)                                                                                  \
    ({                                                                                             \
        auto _try_result = (expr);                                                                 \
        if (!_try_result) return std::move(_try_result).error();                                   \
        std::move(_try_result).value();                                                            \
    })
