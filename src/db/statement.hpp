#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

struct sqlite3_stmt;

namespace nivora::db {

// The single-row queries' error when nothing matched; callers pass it on as the command's text.
inline constexpr std::string_view QUERY_RETURNED_NO_ROWS = "Query returned no rows";

// An SQL NULL parameter. std::nullopt and nullptr bind NULL as well.
struct Null {};

namespace detail {

struct ConnectionState;

template <class T> struct IsOptional : std::false_type {
};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {
};

template <class T> inline constexpr bool ALWAYS_FALSE = false;

template <class... Columns> struct RowOf {
    using type = std::tuple<Columns...>;
};
template <class Column> struct RowOf<Column> {
    using type = Column;
};

} // namespace detail

// What one row reads as: the value itself for one column, a tuple for several.
template <class... Columns> using Row = typename detail::RowOf<Columns...>::type;

// A prepared statement borrowed from its connection's cache. When it goes out of scope it is
// reset and its bindings cleared before it goes back: a statement left mid-step would keep a read
// transaction open and stall WAL checkpoints. It must not outlive its connection.
//
// Parameters: std::int64_t (and any smaller integer or bool), double, std::string,
// std::string_view, const char*, std::optional of those, Null, std::nullopt, nullptr.
// Columns: std::int64_t (INTEGER only), double (REAL or INTEGER), std::string (TEXT only),
// std::string_view (TEXT only, valid until the next step) and std::optional of those (NULL reads
// as none); any other stored type is an error.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binds `index` (1-based, as ?1 in the SQL).
    template <class T> Result<void> bind(int index, const T& value);
    // Binds ?1, ?2, ... in order.
    template <class... Params> Result<void> bind_all(const Params&... params);

    // One step: true when a row is ready to read, false when the statement is done.
    Result<bool> step();
    // Steps to the end, skipping any rows; answers the number of rows the statement changed.
    Result<std::int64_t> run();
    // Ends the current run early and keeps the bindings, so the statement can run again.
    void reset();

    // Reads column `index` (0-based) of the current row.
    template <class T> Result<T> column(int index) const;
    // Reads columns 0.. of the current row.
    template <class... Columns> Result<Row<Columns...>> row() const;

private:
    friend class Connection;

    enum class Kind { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

    Statement(detail::ConnectionState* owner, std::string sql, sqlite3_stmt* statement);

    Result<void> bind_null(int index);
    Result<void> bind_int64(int index, std::int64_t value);
    Result<void> bind_double(int index, double value);
    Result<void> bind_text(int index, std::string_view value);

    Result<Kind> column_kind(int index) const;
    std::int64_t column_int64(int index) const;
    double column_double(int index) const;
    std::string_view column_text(int index) const;
    Error column_type_error(int index, Kind kind) const;

    template <class... Columns, std::size_t... I>
    Result<std::tuple<Columns...>> read_tuple(std::index_sequence<I...>) const;

    detail::ConnectionState* m_owner;
    std::string m_sql;
    sqlite3_stmt* m_statement;
};

template <class T> Result<void> Statement::bind(int index, const T& value)
{
    using V = std::decay_t<T>;
    if constexpr (std::is_same_v<V, Null> || std::is_same_v<V, std::nullopt_t> ||
                  std::is_same_v<V, std::nullptr_t>) {
        return bind_null(index);
    } else if constexpr (detail::IsOptional<V>::value) {
        if (!value) return bind_null(index);
        return bind(index, *value);
    } else if constexpr (std::is_same_v<V, bool>) {
        return bind_int64(index, value ? 1 : 0);
    } else if constexpr (std::is_integral_v<V>) {
        static_assert(std::is_signed_v<V> || sizeof(V) < sizeof(std::int64_t),
                      "an unsigned 64-bit value may not fit: convert it explicitly");
        return bind_int64(index, static_cast<std::int64_t>(value));
    } else if constexpr (std::is_floating_point_v<V>) {
        return bind_double(index, static_cast<double>(value));
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return bind_text(index, std::string_view(value));
    } else {
        static_assert(detail::ALWAYS_FALSE<T>, "unsupported parameter type");
    }
}

template <class... Params> Result<void> Statement::bind_all(const Params&... params)
{
    int index = 0;
    Result<void> outcome;
    (void)index;
    (
        [&] {
            ++index;
            if (!outcome) return;
            outcome = bind(index, params);
        }(),
        ...);
    return outcome;
}

template <class T> Result<T> Statement::column(int index) const
{
    const Kind kind = TRY(column_kind(index));
    if constexpr (detail::IsOptional<T>::value) {
        if (kind == Kind::Null) return T(std::nullopt);
        auto value = column<typename T::value_type>(index);
        if (!value) return std::move(value).error();
        return T(std::move(value).value());
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        if (kind != Kind::Integer) return column_type_error(index, kind);
        return column_int64(index);
    } else if constexpr (std::is_same_v<T, double>) {
        if (kind != Kind::Integer && kind != Kind::Float) return column_type_error(index, kind);
        return column_double(index);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        if (kind != Kind::Text) return column_type_error(index, kind);
        return T(column_text(index));
    } else {
        static_assert(detail::ALWAYS_FALSE<T>, "unsupported column type");
    }
}

template <class... Columns, std::size_t... I>
Result<std::tuple<Columns...>> Statement::read_tuple(std::index_sequence<I...>) const
{
    std::tuple<std::optional<Columns>...> cells;
    std::optional<Error> failure;
    (
        [&] {
            if (failure) return;
            auto value = column<Columns>(static_cast<int>(I));
            if (!value) {
                failure = std::move(value).error();
            } else {
                std::get<I>(cells) = std::move(value).value();
            }
        }(),
        ...);
    if (failure) return std::move(*failure);
    return std::tuple<Columns...>(std::move(*std::get<I>(cells))...);
}

template <class... Columns> Result<Row<Columns...>> Statement::row() const
{
    static_assert(sizeof...(Columns) >= 1, "name the type of each column to read");
    if constexpr (sizeof...(Columns) == 1) {
        return column<Columns...>(0);
    } else {
        return read_tuple<Columns...>(std::index_sequence_for<Columns...>{});
    }
}

} // namespace nivora::db
