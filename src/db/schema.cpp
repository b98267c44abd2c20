#include "db/schema.hpp"

#include "db/transaction.hpp"

#include <string>

namespace nivora::db {
namespace {

// The file's layout is an external interface: names, declarations and order are fixed.
// The journal mode is set on its own: SQLite answers busy to it without waiting.
constexpr std::string_view JOURNAL_SQL = "PRAGMA journal_mode = WAL;";
// Both are per connection and do nothing inside a transaction.
constexpr std::string_view CONNECTION_SQL = R"sql(
PRAGMA synchronous = NORMAL;
PRAGMA foreign_keys = ON;
)sql";

// Each statement says IF NOT EXISTS, so on a complete database the script changes nothing. doc_fts
// holds no copy of the text: it reads doc_chunks by id, and the triggers mirror inserts and
// deletes. The delete trigger passes the old text because FTS5 needs it to find the terms to
// remove. msg_fts stores its own text and has no trigger here. review_log, usage and
// nodes.session_id carry no foreign key, so their rows outlive the node or session they name.
constexpr std::string_view SCHEMA_SQL = R"sql(
CREATE TABLE IF NOT EXISTS kv (
    key   TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS sessions (
    id         TEXT PRIMARY KEY,
    title      TEXT NOT NULL,
    goal       TEXT NOT NULL,
    mode       TEXT NOT NULL,
    phase      TEXT NOT NULL,
    plan       TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS messages (
    id         TEXT PRIMARY KEY,
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    role       TEXT NOT NULL,
    body       TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS messages_by_session ON messages(session_id, created_at);

CREATE TABLE IF NOT EXISTS nodes (
    id         TEXT PRIMARY KEY,
    label      TEXT NOT NULL,
    statement  TEXT NOT NULL,
    session_id TEXT,
    created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS edges (
    src TEXT NOT NULL,
    dst TEXT NOT NULL,
    PRIMARY KEY (src, dst)
);

CREATE TABLE IF NOT EXISTS node_sessions (
    node_id    TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    PRIMARY KEY (node_id, session_id)
);
CREATE INDEX IF NOT EXISTS node_sessions_by_session ON node_sessions(session_id);

CREATE TABLE IF NOT EXISTS reviews (
    node_id     TEXT PRIMARY KEY REFERENCES nodes(id) ON DELETE CASCADE,
    stability   REAL NOT NULL,
    difficulty  REAL NOT NULL,
    due         INTEGER NOT NULL,
    last_review INTEGER NOT NULL,
    reps        INTEGER NOT NULL DEFAULT 0,
    lapses      INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS reviews_by_due ON reviews(due);

CREATE TABLE IF NOT EXISTS review_log (
    id      INTEGER PRIMARY KEY,
    node_id TEXT NOT NULL,
    rating  INTEGER NOT NULL,
    at      INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS documents (
    id         TEXT PRIMARY KEY,
    title      TEXT NOT NULL,
    file_name  TEXT NOT NULL,
    pages      INTEGER NOT NULL,
    chars      INTEGER NOT NULL,
    outline    TEXT NOT NULL,
    created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS doc_pages (
    doc_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    page   INTEGER NOT NULL,
    text   TEXT NOT NULL,
    PRIMARY KEY (doc_id, page)
);

CREATE TABLE IF NOT EXISTS doc_chunks (
    id         INTEGER PRIMARY KEY,
    doc_id     TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    page_start INTEGER NOT NULL,
    page_end   INTEGER NOT NULL,
    text       TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS doc_chunks_by_doc ON doc_chunks(doc_id);

CREATE VIRTUAL TABLE IF NOT EXISTS doc_fts USING fts5(
    text,
    content='doc_chunks',
    content_rowid='id',
    tokenize='unicode61 remove_diacritics 2'
);
CREATE TRIGGER IF NOT EXISTS doc_chunks_ai AFTER INSERT ON doc_chunks BEGIN
    INSERT INTO doc_fts(rowid, text) VALUES (new.id, new.text);
END;
CREATE TRIGGER IF NOT EXISTS doc_chunks_ad AFTER DELETE ON doc_chunks BEGIN
    INSERT INTO doc_fts(doc_fts, rowid, text) VALUES ('delete', old.id, old.text);
END;

CREATE VIRTUAL TABLE IF NOT EXISTS msg_fts USING fts5(
    text,
    msg_id UNINDEXED,
    tokenize='unicode61 remove_diacritics 2'
);

CREATE TABLE IF NOT EXISTS usage (
    id         INTEGER PRIMARY KEY,
    session_id TEXT,
    model      TEXT NOT NULL,
    input      INTEGER NOT NULL,
    output     INTEGER NOT NULL,
    cost       REAL NOT NULL,
    created_at INTEGER NOT NULL
);
)sql";

// Accepts ASCII letters, digits and underscores with no leading digit: "doc_pages" passes, "2nd"
// and "a-b" do not. This also keeps quotes out of the string literal that add_column_if_missing
// puts the table name in.
bool is_name(std::string_view text)
{
    if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
    for (char c : text) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Words, numbers and spaces ("INTEGER NOT NULL DEFAULT 0"): nothing that could end the statement
// or start a comment or a string.
bool is_plain_declaration(std::string_view text)
{
    if (text.empty()) return false;
    for (char c : text) {
        // The dot admits defaults such as 0.5. Signs, commas, quotes and parentheses are refused,
        // so "INTEGER DEFAULT -1" does not pass.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == ' ' || c == '.';
        if (!ok) return false;
    }
    return true;
}

} // namespace

Result<void> apply_schema(Connection& connection)
{
    // SQLite cannot switch to WAL inside a transaction, so this has to precede begin_immediate.
    TRY(connection.exec_waiting_out_busy(JOURNAL_SQL));
    TRY(connection.exec(CONNECTION_SQL));
    // Copies started together each create what is missing; the write lock makes them take turns.
    auto transaction = TRY(Transaction::begin_immediate(connection));
    TRY(connection.exec(SCHEMA_SQL));
    return transaction.commit();
}

Result<bool> add_column_if_missing(Connection& connection, std::string_view table,
                                   std::string_view column, std::string_view declaration)
{
    if (!is_name(table) || !is_name(column) || !is_plain_declaration(declaration)) {
        return Error{"refused column change: " + std::string(table) + "." + std::string(column)};
    }
    // The column is bound as a value and compared with case, so pass it exactly as the table
    // spells it. An unknown table yields no rows and a count of 0, and the ALTER below then
    // reports the error.
    const std::string count_sql =
        "SELECT COUNT(*) FROM pragma_table_info('" + std::string(table) + "') WHERE name = ?1";
    const auto count = TRY(connection.query_one<std::int64_t>(count_sql, column));
    // Only the name is compared: an existing column with another type or default also answers
    // false.
    if (count != 0) return false;
    // For "nodes", "weight" and "REAL NOT NULL DEFAULT 0.5" this runs ALTER TABLE nodes ADD COLUMN
    // weight REAL NOT NULL DEFAULT 0.5. A NOT NULL column needs a non-null default, as SQLite
    // gives existing rows that value.
    TRY(connection.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) +
                        " " + std::string(declaration)));
    return true;
}

} // namespace nivora::db
