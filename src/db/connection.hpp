#pragma once

#include "base/result.hpp"
#include "db/statement.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace nivora::db {

// One SQLite connection. Not thread-safe (opened without SQLite's own mutex): after set-up it is
// used only through SharedConnection. Every error is SQLite's message for this connection
// ("FOREIGN KEY constraint failed", "database is locked", ...), except QUERY_RETURNED_NO_ROWS.
class Connection {
public:
    // A second running copy shares the data folder and waits this long on its locks.
    static constexpr int BUSY_TIMEOUT_MS = 5000;

    // Opens (creating when missing) read-write, with URI names, without SQLite's per-connection
    // mutex, with extended result codes and the busy timeout. On failure the handle is closed
    // and the error is SQLite's text. A file that is not a database fails only at its first
    // statement.
    static Result<Connection> open(const std::filesystem::path& path);
    // The same, read-only and without creating: a second connection to a file already open.
    static Result<Connection> open_read_only(const std::filesystem::path& path);
    // Read-write without creating: a file gone since it was opened fails and stays gone.
    static Result<Connection> open_existing(const std::filesystem::path& path);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs a batch of statements without parameters; stops at the first failing one.
    Result<void> exec(std::string_view sql);
    // exec() again while it answers busy, until the busy time-out has passed. For the statements
    // SQLite answers busy without calling its busy handler, such as a journal-mode change while
    // another copy opens the same file.
    Result<void> exec_waiting_out_busy(std::string_view sql);

    // One statement, from the cache when it was prepared before.
    Result<Statement> prepare(std::string_view sql);

    // Runs one statement to its end; the number of rows it changed.
    template <class... Params>
    Result<std::int64_t> execute(std::string_view sql, const Params&... params);

    // The first row; QUERY_RETURNED_NO_ROWS when there is none.
    template <class... Columns, class... Params>
    Result<Row<Columns...>> query_one(std::string_view sql, const Params&... params);

    // The first row, or none.
    template <class... Columns, class... Params>
    Result<std::optional<Row<Columns...>>> query_optional(std::string_view sql,
                                                          const Params&... params);

    // Every row, read into memory before the first is handed back.
    template <class... Columns, class... Params>
    Result<std::vector<Row<Columns...>>> query_all(std::string_view sql, const Params&... params);

    // Calls `fn(column0, column1, ...)` for each row while the statement runs. `fn` returns
    // void, or Result<void> whose error stops the query and is answered.
    template <class... Columns, class Fn, class... Params>
    Result<void> query_each(std::string_view sql, Fn&& fn, const Params&... params);

    // Calls `fn(frames)` after each commit, with the write-ahead log's length in frames, in place
    // of SQLite's automatic checkpoint. It runs on the committing thread and must not use this
    // connection; what it throws is dropped.
    void set_commit_hook(std::function<void(int)> fn);

    // While set, a statement on this connection asks `stop()` every few hundred steps of its
    // program, those of the statements a virtual table runs underneath included; once it answers
    // true the statement fails with "interrupted" and its transaction is rolled back. It runs on
    // the thread that runs the statement and must not use this connection. Empty to unset.
    void set_stop_check(std::function<bool()> stop);

    // The database file's full name; empty for a temporary or in-memory database.
    std::filesystem::path file_path() const;
    std::int64_t last_insert_rowid() const;
    // Rows changed since the connection opened, counting what virtual tables write underneath.
    std::int64_t total_changes() const;
    // Whether a transaction is open (SQLite is not in autocommit mode).
    bool in_transaction() const;

private:
    explicit Connection(std::unique_ptr<detail::ConnectionState> state);
    static Result<Connection> open_with(const std::filesystem::path& path, int flags);

    // Stable across moves, so borrowed statements keep finding their cache.
    std::unique_ptr<detail::ConnectionState> m_state;
};

template <class... Params>
Result<std::int64_t> Connection::execute(std::string_view sql, const Params&... params)
{
    auto statement = TRY(prepare(sql));
    TRY(statement.bind_all(params...));
    return statement.run();
}

template <class... Columns, class... Params>
Result<Row<Columns...>> Connection::query_one(std::string_view sql, const Params&... params)
{
    auto statement = TRY(prepare(sql));
    TRY(statement.bind_all(params...));
    if (!TRY(statement.step())) return Error{std::string(QUERY_RETURNED_NO_ROWS)};
    return statement.template row<Columns...>();
}

template <class... Columns, class... Params>
Result<std::optional<Row<Columns...>>> Connection::query_optional(std::string_view sql,
                                                                  const Params&... params)
{
    auto statement = TRY(prepare(sql));
    TRY(statement.bind_all(params...));
    if (!TRY(statement.step())) return std::optional<Row<Columns...>>();
    auto row = TRY(statement.template row<Columns...>());
    return std::optional<Row<Columns...>>(std::move(row));
}

template <class... Columns, class... Params>
Result<std::vector<Row<Columns...>>> Connection::query_all(std::string_view sql,
                                                           const Params&... params)
{
    auto statement = TRY(prepare(sql));
    TRY(statement.bind_all(params...));
    std::vector<Row<Columns...>> rows;
    while (TRY(statement.step()))
        rows.push_back(TRY(statement.template row<Columns...>()));
    return rows;
}

template <class... Columns, class Fn, class... Params>
Result<void> Connection::query_each(std::string_view sql, Fn&& fn, const Params&... params)
{
    auto statement = TRY(prepare(sql));
    TRY(statement.bind_all(params...));
    while (TRY(statement.step())) {
        auto row = TRY(statement.template row<Columns...>());
        auto call = [&] {
            if constexpr (sizeof...(Columns) == 1) {
                return fn(std::move(row));
            } else {
                return std::apply(fn, std::move(row));
            }
        };
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
        } else {
            TRY(call());
        }
    }
    return {};
}

} // namespace nivora::db
