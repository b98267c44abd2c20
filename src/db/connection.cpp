#include "db/connection.hpp"

#include "base/unique.hpp"

#include <sqlite3.h>

#include <cassert>
#include <exception>
#include <functional>
#include <unordered_map>

namespace nivora::db {
namespace detail {

using DbPtr = Unique<sqlite3, sqlite3_close_v2>;
using StatementPtr = Unique<sqlite3_stmt, sqlite3_finalize>;

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept
    {
        return std::hash<std::string_view>{}(text);
    }
};

// The connection and its idle prepared statements. A statement in use is taken out of the
// cache, so the same SQL used twice at once gets a second statement.
struct ConnectionState {
    // Enough for every statement the areas run; the least recently used goes beyond this.
    static constexpr std::size_t MAX_CACHED_STATEMENTS = 128;

    struct Cached {
        StatementPtr statement;
        std::uint64_t last_use = 0;
    };

    std::unordered_map<std::string, Cached, StringHash, std::equal_to<>> cache;
    std::uint64_t use_counter = 0;
    std::size_t borrowed = 0;
    // Declared last: the cached statements are finalized before the connection is closed.
    DbPtr db;

    explicit ConnectionState(DbPtr handle) : db(std::move(handle)) {}

    ~ConnectionState()
    {
        assert(borrowed == 0 && "a statement outlived its connection");
        cache.clear();
    }

    Error error() const { return Error{sqlite3_errmsg(db.get())}; }

    sqlite3_stmt* take(std::string_view sql)
    {
        auto found = cache.find(sql);
        if (found == cache.end()) return nullptr;
        sqlite3_stmt* statement = found->second.statement.release();
        cache.erase(found);
        return statement;
    }

    void give_back(std::string sql, sqlite3_stmt* raw) noexcept
    {
        StatementPtr statement(raw);
        --borrowed;
        try {
            if (cache.find(sql) != cache.end()) return; // a twin came back first
            if (cache.size() >= MAX_CACHED_STATEMENTS) evict_oldest();
            cache.emplace(std::move(sql), Cached{std::move(statement), ++use_counter});
        } catch (...) {
            // Out of memory: the statement is finalized instead of cached.
        }
    }

    void evict_oldest()
    {
        auto oldest = cache.begin();
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if (it->second.last_use < oldest->second.last_use) oldest = it;
        }
        if (oldest != cache.end()) cache.erase(oldest);
    }
};

} // namespace detail

static_assert(SQLITE_INTEGER == 1 && SQLITE_FLOAT == 2 && SQLITE_TEXT == 3 && SQLITE_BLOB == 4 &&
              SQLITE_NULL == 5);

namespace {

const char* kind_name(int kind)
{
    switch (kind) {
    case SQLITE_INTEGER:
        return "Integer";
    case SQLITE_FLOAT:
        return "Real";
    case SQLITE_TEXT:
        return "Text";
    case SQLITE_BLOB:
        return "Blob";
    default:
        return "Null";
    }
}

bool only_white_space(const char* text)
{
    for (; text && *text; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r' && *text != '\f' &&
            *text != '\v')
            return false;
    }
    return true;
}

} // namespace

// ---- Statement ----

Statement::Statement(detail::ConnectionState* owner, std::string sql, sqlite3_stmt* statement)
    : m_owner(owner), m_sql(std::move(sql)), m_statement(statement)
{
    ++m_owner->borrowed;
}

Statement::Statement(Statement&& other) noexcept
    : m_owner(other.m_owner), m_sql(std::move(other.m_sql)),
      m_statement(std::exchange(other.m_statement, nullptr))
{
}

Statement::~Statement()
{
    if (!m_statement) return;
    // A statement left mid-step keeps a read transaction open and stalls WAL checkpoints.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    m_owner->give_back(std::move(m_sql), m_statement);
}

Result<void> Statement::bind_null(int index)
{
    if (sqlite3_bind_null(m_statement, index) != SQLITE_OK) return m_owner->error();
    return {};
}

Result<void> Statement::bind_int64(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(m_statement, index, value) != SQLITE_OK) return m_owner->error();
    return {};
}

Result<void> Statement::bind_double(int index, double value)
{
    if (sqlite3_bind_double(m_statement, index, value) != SQLITE_OK) return m_owner->error();
    return {};
}

Result<void> Statement::bind_text(int index, std::string_view value)
{
    // Copied: the caller's text may be gone before the statement steps.
    const int rc = sqlite3_bind_text64(m_statement, index, value.data(), value.size(),
                                       SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return m_owner->error();
    return {};
}

Result<bool> Statement::step()
{
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Error error = m_owner->error();
    // The error stays readable above; the statement must not keep its read transaction.
    sqlite3_reset(m_statement);
    return error;
}

Result<std::int64_t> Statement::run()
{
    while (TRY(step())) {
    }
    return static_cast<std::int64_t>(sqlite3_changes64(m_owner->db.get()));
}

void Statement::reset()
{
    sqlite3_reset(m_statement);
}

Result<Statement::Kind> Statement::column_kind(int index) const
{
    if (index < 0 || index >= sqlite3_column_count(m_statement)) {
        return Error{"Invalid column index: " + std::to_string(index)};
    }
    return static_cast<Kind>(sqlite3_column_type(m_statement, index));
}

std::int64_t Statement::column_int64(int index) const
{
    return sqlite3_column_int64(m_statement, index);
}

double Statement::column_double(int index) const
{
    return sqlite3_column_double(m_statement, index);
}

std::string Statement::column_text(int index) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, index));
    const int size = sqlite3_column_bytes(m_statement, index);
    return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

Error Statement::column_type_error(int index, Kind kind) const
{
    const char* name = sqlite3_column_name(m_statement, index);
    return Error{std::string("Invalid column type ") + kind_name(static_cast<int>(kind)) +
                 " at index: " + std::to_string(index) + ", name: " + (name ? name : "")};
}

// ---- Connection ----

Connection::Connection(std::unique_ptr<detail::ConnectionState> state) : m_state(std::move(state))
{
}

Connection::Connection(Connection&& other) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept = default;
Connection::~Connection() = default;

Result<Connection> Connection::open(const std::filesystem::path& path)
{
    sqlite3* raw = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // The handle is ours even when opening failed: it carries the message and must be closed.
    detail::DbPtr db(raw);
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
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(m_state->db.get(), text.c_str(), nullptr, nullptr, &message);
    Unique<char, sqlite3_free> owned(message);
    if (rc != SQLITE_OK) return Error{owned ? owned.get() : sqlite3_errmsg(m_state->db.get())};
    return {};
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
    if (!statement) return Error{"Empty statement"};
    const std::string rest(tail, sql.data() + sql.size());
    if (!only_white_space(rest.c_str())) return Error{"Multiple statements provided"};
    return Statement(m_state.get(), std::string(sql), statement.release());
}

std::int64_t Connection::last_insert_rowid() const
{
    return sqlite3_last_insert_rowid(m_state->db.get());
}

bool Connection::in_transaction() const
{
    return sqlite3_get_autocommit(m_state->db.get()) == 0;
}

// ---- SharedConnection ----

SharedConnection::SharedConnection(Connection connection)
    : m_shared(std::make_unique<Shared>(std::move(connection)))
{
}

SharedConnection::~SharedConnection() = default;

Result<SharedConnection::Guard> SharedConnection::lock()
{
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    if (m_shared->poisoned) return Error{"database lock poisoned"};
    return Guard(std::move(lock), *m_shared);
}

SharedConnection::Guard::Guard(std::unique_lock<std::mutex> lock, Shared& shared)
    : m_lock(std::move(lock)), m_shared(&shared), m_uncaught_at_start(std::uncaught_exceptions())
{
}

SharedConnection::Guard::~Guard()
{
    // A holder that ends by an exception may have left its work half done.
    if (m_lock.owns_lock() && std::uncaught_exceptions() > m_uncaught_at_start) {
        m_shared->poisoned = true;
    }
}

} // namespace nivora::db
