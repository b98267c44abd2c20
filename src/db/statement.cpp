/*
 * Binds parameters, steps a prepared statement and reads its cells, then hands the handle back to
 * the connection that lent it. The templates in the header pick a bind or column function by C++
 * type and land here, where an SQLite failure becomes the owner's error. Parameters go in first,
 * step() runs until it answers false, and cells are read only while its last answer was true. The
 * owner must outlive the statement, since errors, change counts and the final hand-back all go
 * through it.
 */
#include "db/statement.hpp"

#include "db/connection_state.hpp"

#include <sqlite3.h>

#include <utility>

namespace nivora::db {

// The header's Kind writes these codes out as its own numbers and column_kind casts SQLite's value
// straight to it, so a mismatch has to stop the build.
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
} // namespace

// Counts one loan per handle. The move constructor leaves the count alone, because the loan only
// changes hands.
Statement::Statement(detail::ConnectionState* owner, std::string sql, sqlite3_stmt* statement)
    : m_owner(owner), m_sql(std::move(sql)), m_statement(statement)
{
    ++m_owner->borrowed;
}

// Emptying the source's handle makes its destructor return early, so the handle is given back
// once.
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
    // A reset keeps the bindings, so they are cleared separately; otherwise the next user of this
    // cached handle would start with the old values.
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
    // The count belongs to the connection and is set by its latest INSERT, UPDATE or DELETE, so it
    // is read before another statement can replace it.
    return static_cast<std::int64_t>(sqlite3_changes64(m_owner->db.get()));
}

void Statement::reset()
{
    // The result is ignored because sqlite3_reset repeats the error of the last step, which step()
    // has already reported.
    sqlite3_reset(m_statement);
}

Result<Statement::Kind> Statement::column_kind(int index) const
{
    // SQLite leaves an out-of-range column undefined, so column() comes through here before it
    // reads: with 3 columns, 0 to 2 pass and 3 is an error.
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

std::string_view Statement::column_text(int index) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, index));
    // Asked after the text, since fetching the text may convert the cell and change its byte
    // count.
    const int size = sqlite3_column_bytes(m_statement, index);
    return text ? std::string_view(text, static_cast<std::size_t>(size)) : std::string_view();
}

Error Statement::column_type_error(int index, Kind kind) const
{
    // SQLite answers null for the name when it runs out of memory, and a null must not reach the
    // string concatenation.
    const char* name = sqlite3_column_name(m_statement, index);
    return Error{std::string("Invalid column type ") + kind_name(static_cast<int>(kind)) +
                 " at index: " + std::to_string(index) + ", name: " + (name ? name : "")};
}

} // namespace nivora::db
