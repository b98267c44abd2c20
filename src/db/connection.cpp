/*
 * Opens SQLite databases, runs and prepares SQL on them and connects callbacks to their commits
 * and running statements. What belongs to a connection sits in a heap-allocated ConnectionState;
 * its address goes to SQLite's callbacks and to each Statement, and it stays put when the
 * Connection is moved. Every open passes SQLITE_OPEN_NOMUTEX, so two threads must not use one
 * connection at the same time.
 */
#include "db/connection.hpp"

#include "db/connection_state.hpp"

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace nivora::db {
namespace {

// Null and empty text both count as white space.
bool only_white_space(const char* text)
{
    for (; text && *text; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r' && *text != '\f' &&
            *text != '\v')
            return false;
    }
    return true;
}

// No exception may cross into SQLite.
int run_commit_hook(void* state, sqlite3* /*db*/, const char* /*schema*/, int frames) noexcept
{
    try {
        static_cast<detail::ConnectionState*>(state)->on_commit(frames);
    } catch (...) {
        // A hook that fails leaves the log for the next commit to report.
    }
    // The commit has already happened by now; another code would make the committing statement
    // report an error although its data is stored.
    return SQLITE_OK;
}

// How many steps of a statement's program run between two asks of the stop check: a few
// microseconds of work, so a stop comes well within a millisecond.
constexpr int STOP_CHECK_STEPS = 100;

int run_stop_check(void* state) noexcept
{
    try {
        // A nonzero answer makes SQLite abort the running statement with SQLITE_INTERRUPT.
        return static_cast<detail::ConnectionState*>(state)->should_stop() ? 1 : 0;
    } catch (...) {
        return 0; // a check that fails lets the statement run on
    }
}

} // namespace

Connection::Connection(std::unique_ptr<detail::ConnectionState> state) : m_state(std::move(state))
{
}

// Defaulted here, where ConnectionState is complete, as unique_ptr needs in order to delete it. A
// moved-from Connection has no state and may only be assigned to or destroyed.
Connection::Connection(Connection&& other) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept = default;
Connection::~Connection() = default;

Result<Connection> Connection::open(const std::filesystem::path& path)
{
    // Creates a missing file, and reads a path beginning with "file:" as a URI.
    return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                               SQLITE_OPEN_NOMUTEX);
}

Result<Connection> Connection::open_read_only(const std::filesystem::path& path)
{
    return open_with(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
}

Result<Connection> Connection::open_existing(const std::filesystem::path& path)
{
    // Without SQLITE_OPEN_CREATE a missing file is an error.
    return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
}

Result<Connection> Connection::open_with(const std::filesystem::path& path, int flags)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // The handle is ours even when opening failed: it carries the message and must be closed.
    detail::DbPtr db(raw);
    // SQLite leaves the handle null when it cannot allocate one, so the message has to come from
    // the code alone.
    if (!db) return Error{sqlite3_errstr(rc)};
    if (rc != SQLITE_OK) return Error{sqlite3_errmsg(db.get())};
    sqlite3_extended_result_codes(db.get(), 1);
    if (sqlite3_busy_timeout(db.get(), BUSY_TIMEOUT_MS) != SQLITE_OK) {
        return Error{sqlite3_errmsg(db.get())};
    }
    return Connection(std::make_unique<detail::ConnectionState>(std::move(db)));
}

Result<void> Connection::exec(std::string_view sql)
{
    // sqlite3_exec needs a terminated string, which a string_view does not promise.
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(m_state->db.get(), text.c_str(), nullptr, nullptr, &message);
    Unique<char, sqlite3_free> owned(message);
    if (rc != SQLITE_OK) return Error{owned ? owned.get() : sqlite3_errmsg(m_state->db.get())};
    return {};
}

Result<void> Connection::exec_waiting_out_busy(std::string_view sql)
{
    constexpr auto RETRY_PAUSE = std::chrono::milliseconds(10);
    // Covers the cases where SQLite answers busy at once without using its own timeout. The
    // deadline is checked after an attempt, so sql runs at least once, and an attempt that waits
    // inside SQLite can end past it. A retry runs the whole sql again.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(BUSY_TIMEOUT_MS);
    for (;;) {
        auto done = exec(sql);
        // Extended codes keep the basic one in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517
        // & 0xFF is 5, SQLITE_BUSY.
        const bool busy = (sqlite3_errcode(m_state->db.get()) & 0xFF) == SQLITE_BUSY;
        if (done || !busy || std::chrono::steady_clock::now() >= deadline) return done;
        std::this_thread::sleep_for(RETRY_PAUSE);
    }
}

Result<Statement> Connection::prepare(std::string_view sql)
{
    if (sqlite3_stmt* cached = m_state->take(sql)) {
        return Statement(m_state.get(), std::string(sql), cached);
    }
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(m_state->db.get(), sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &raw, &tail);
    detail::StatementPtr statement(raw);
    if (rc != SQLITE_OK) return m_state->error();
    // SQLite reports success with no statement for text holding only white space or comments.
    if (!statement) return Error{"Empty statement"};
    // "SELECT 1; " leaves a blank rest and passes; "SELECT 1; SELECT 2" is refused. A comment
    // after the semicolon is refused too.
    const std::string rest(tail, sql.data() + sql.size());
    if (!only_white_space(rest.c_str())) return Error{"Multiple statements provided"};
    return Statement(m_state.get(), std::string(sql), statement.release());
}

void Connection::set_commit_hook(std::function<void(int)> fn)
{
    m_state->on_commit = std::move(fn);
    // SQLite keeps one WAL hook per connection, and its automatic checkpoint uses the same slot,
    // so setting this hook replaces that. An empty fn clears the slot.
    sqlite3_wal_hook(m_state->db.get(), m_state->on_commit ? run_commit_hook : nullptr,
                     m_state.get());
}

void Connection::set_stop_check(std::function<bool()> stop)
{
    m_state->should_stop = std::move(stop);
    // An empty stop passes zero steps and no handler, which turns the check off.
    sqlite3_progress_handler(m_state->db.get(), m_state->should_stop ? STOP_CHECK_STEPS : 0,
                             m_state->should_stop ? run_stop_check : nullptr, m_state.get());
}

std::filesystem::path Connection::file_path() const
{
    const char* name = sqlite3_db_filename(m_state->db.get(), "main");
    return name ? std::filesystem::path(name) : std::filesystem::path();
}

std::int64_t Connection::last_insert_rowid() const
{
    return sqlite3_last_insert_rowid(m_state->db.get());
}

std::int64_t Connection::total_changes() const
{
    return sqlite3_total_changes64(m_state->db.get());
}

bool Connection::in_transaction() const
{
    // Autocommit is off from BEGIN until COMMIT or ROLLBACK. Asking SQLite also notices a rollback
    // it made itself after an error.
    return sqlite3_get_autocommit(m_state->db.get()) == 0;
}

} // namespace nivora::db
