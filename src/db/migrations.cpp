#include "db/migrations.hpp"

#include "base/json.hpp"
#include "db/kv.hpp"
#include "db/message_index.hpp"
#include "db/review_init.hpp"
#include "db/schema.hpp"
#include "db/sweep.hpp"
#include "db/transaction.hpp"

#include <limits>
#include <string>
#include <string_view>

namespace nivora::db {
namespace {

// Bodies can be large (stored drawings): the re-index holds this many in memory at once.
constexpr std::int64_t REINDEX_BATCH_ROWS = 500;

// Each step below checks its condition after it holds the write lock: a second copy started at
// the same moment may have done the step already.

Result<void> add_session_column(Connection& connection, std::string_view column,
                                std::string_view declaration)
{
    auto transaction = TRY(Transaction::begin_immediate(connection));
    TRY(add_column_if_missing(connection, "sessions", column, declaration));
    return transaction.commit();
}

Result<void> add_missing_columns(Connection& connection, std::int64_t now_ms)
{
    TRY(add_session_column(connection, "doc_id", "TEXT"));
    TRY(add_session_column(connection, "deleted_at", "INTEGER"));
    TRY(add_session_column(connection, "subject", "TEXT"));

    // One transaction, and the last two every time: a start that died between these calls would
    // otherwise leave `usage` without cache_write and saved for good.
    auto transaction = TRY(Transaction::begin_immediate(connection));
    const bool added_cache_read =
        TRY(add_column_if_missing(connection, "usage", "cache_read", "INTEGER NOT NULL DEFAULT 0"));
    TRY(add_column_if_missing(connection, "usage", "cache_write", "INTEGER NOT NULL DEFAULT 0"));
    TRY(add_column_if_missing(connection, "usage", "saved", "REAL NOT NULL DEFAULT 0"));
    // Usage rows before this moment carry 0 in the cache columns.
    if (added_cache_read) {
        TRY(kv_set(connection, KV_USAGE_CACHE_SINCE, std::to_string(now_ms)));
    }
    return transaction.commit();
}

Result<bool> flag_is_set(Connection& connection, std::string_view flag)
{
    const auto value = TRY(kv_get(connection, flag));
    return value.has_value();
}

Result<void> link_nodes_to_sessions(Connection& connection)
{
    auto transaction = TRY(Transaction::begin_immediate(connection));
    if (TRY(flag_is_set(connection, KV_MIGRATED_NODE_SESSIONS))) return {};
    TRY(connection.execute("INSERT OR IGNORE INTO node_sessions(node_id, session_id)\n"
                           "             SELECT id, session_id FROM nodes WHERE session_id IN "
                           "(SELECT id FROM sessions)"));
    TRY(purge_orphan_nodes(connection));
    TRY(kv_set(connection, KV_MIGRATED_NODE_SESSIONS, "1"));
    return transaction.commit();
}

// Rebuilds msg_fts from every message. Clearing it once and inserting without the per-message
// delete of index_message gives the same rows in linear time: that delete scans the whole index.
Result<void> reindex_messages(Connection& connection)
{
    auto transaction = TRY(Transaction::begin_immediate(connection));
    if (TRY(flag_is_set(connection, KV_MIGRATED_MSG_FTS))) return {};
    TRY(connection.execute("DELETE FROM msg_fts"));

    std::int64_t after = std::numeric_limits<std::int64_t>::min();
    for (;;) {
        const auto batch = TRY((connection.query_all<std::int64_t, std::string, std::string,
                                                     std::string>(
            "SELECT rowid, id, role, body FROM messages WHERE rowid > ?1 ORDER BY rowid LIMIT ?2",
            after, REINDEX_BATCH_ROWS)));
        for (const auto& [rowid, id, role, body] : batch) {
            auto parsed = parse_json(body);
            // A body that does not parse is indexed as null, which gives no row.
            const Json value = parsed ? std::move(parsed).value() : Json(nullptr);
            TRY(insert_message_index(connection, rowid, id, role, value));
            after = rowid;
        }
        if (static_cast<std::int64_t>(batch.size()) < REINDEX_BATCH_ROWS) break;
    }
    TRY(kv_set(connection, KV_MIGRATED_MSG_FTS, "1"));
    TRY(kv_set(connection, KV_MIGRATED_MSG_FTS_KEYED, "1"));
    return transaction.commit();
}

// Index rows written before they were keyed on their message's rowid get that key, their text
// untouched. A row whose message is gone keeps a fresh rowid above every message's, so the
// next sweep finds it; of two rows naming one message the later stays, as a re-index leaves it.
Result<void> key_message_index(Connection& connection)
{
    auto transaction = TRY(Transaction::begin_immediate(connection));
    if (TRY(flag_is_set(connection, KV_MIGRATED_MSG_FTS_KEYED))) return {};
    TRY(connection.exec(
        "CREATE TEMP TABLE rekey AS SELECT f.rowid AS old, m.rowid AS key, f.text AS text, "
        "f.msg_id AS msg_id FROM msg_fts f LEFT JOIN messages m ON m.id = f.msg_id;\n"
        "DELETE FROM msg_fts;\n"
        "INSERT OR REPLACE INTO msg_fts(rowid, text, msg_id) SELECT key, text, msg_id FROM rekey "
        "WHERE key IS NOT NULL ORDER BY old;\n"
        "INSERT INTO msg_fts(rowid, text, msg_id) SELECT (SELECT IFNULL(MAX(rowid), 0) FROM "
        "messages) + ROW_NUMBER() OVER (ORDER BY old), text, msg_id FROM rekey WHERE key IS NULL "
        "ORDER BY old;\n"
        "DROP TABLE rekey;"));
    TRY(kv_set(connection, KV_MIGRATED_MSG_FTS_KEYED, "1"));
    return transaction.commit();
}

// Indexes for the reads that grew with the data: premises by their target, the review log by
// time, ideas newest first. Descending, so nodes of the same moment come in the order a sort of
// the table gives them.
Result<void> add_read_indexes(Connection& connection)
{
    auto transaction = TRY(Transaction::begin_immediate(connection));
    if (TRY(flag_is_set(connection, KV_MIGRATED_INDEXES))) return {};
    TRY(connection.exec("CREATE INDEX IF NOT EXISTS edges_by_dst ON edges(dst, src);\n"
                        "CREATE INDEX IF NOT EXISTS review_log_by_at ON review_log(at);\n"
                        "CREATE INDEX IF NOT EXISTS nodes_by_created ON nodes(created_at DESC);"));
    TRY(kv_set(connection, KV_MIGRATED_INDEXES, "1"));
    return transaction.commit();
}

// After the steps that rebuild the index, which still merge as they write.
Result<void> stop_index_automerge(Connection& connection)
{
    auto transaction = TRY(Transaction::begin_immediate(connection));
    TRY(stop_message_index_automerge(connection));
    return transaction.commit();
}

// The learner's counted messages, with the hidden test of activity's statement as a column: the
// calendar reads this index and no body. The statement's own WHERE is what picks it.
Result<void> add_activity_index(Connection& connection)
{
    auto transaction = TRY(Transaction::begin_immediate(connection));
    if (TRY(flag_is_set(connection, KV_MIGRATED_ACTIVITY_INDEX))) return {};
    TRY(connection.exec(
        "CREATE INDEX IF NOT EXISTS messages_learner_days ON messages(created_at, (CASE WHEN "
        "json_valid(body) THEN json_extract(body, '$.hidden') END)) WHERE role = 'user';"));
    TRY(kv_set(connection, KV_MIGRATED_ACTIVITY_INDEX, "1"));
    return transaction.commit();
}

// Each insert stands alone; a node created more than three days ago is due at once. Once every
// node has its state the scan is not repeated: the graph store gives each new node its state in
// the transaction that writes the node, and a state goes only with its node.
Result<void> backfill_reviews(Connection& connection)
{
    if (TRY(flag_is_set(connection, KV_MIGRATED_REVIEWS))) return {};
    const auto nodes = TRY((connection.query_all<std::string, std::int64_t>(
        "SELECT id, created_at FROM nodes WHERE id NOT IN (SELECT node_id FROM reviews)")));
    for (const auto& [id, created_at] : nodes)
        TRY(init_review(connection, id, created_at));
    return kv_set(connection, KV_MIGRATED_REVIEWS, "1");
}

// The trashed sessions, from a small index of their own: the purge at every start finds them
// without reading the whole table, and a start with none in the trash reads one page.
Result<void> add_trash_index(Connection& connection)
{
    auto transaction = TRY(Transaction::begin_immediate(connection));
    if (TRY(flag_is_set(connection, KV_MIGRATED_TRASH_INDEX))) return {};
    TRY(connection.exec("CREATE INDEX IF NOT EXISTS sessions_in_trash ON sessions(deleted_at, id) "
                        "WHERE deleted_at IS NOT NULL;"));
    TRY(kv_set(connection, KV_MIGRATED_TRASH_INDEX, "1"));
    return transaction.commit();
}

Result<void> delete_trashed_sessions(Connection& connection)
{
    auto transaction = TRY(Transaction::begin_immediate(connection));
    const auto messages = TRY(connection.query_all<std::int64_t>(
        "SELECT rowid FROM messages WHERE session_id IN (SELECT id FROM sessions WHERE "
        "deleted_at IS NOT NULL) ORDER BY rowid"));
    TRY(delete_messages(connection, messages));
    TRY(connection.execute("DELETE FROM node_sessions WHERE session_id IN (SELECT id FROM "
                           "sessions WHERE deleted_at IS NOT NULL)"));
    const auto deleted =
        TRY(connection.execute("DELETE FROM sessions WHERE deleted_at IS NOT NULL"));
    if (deleted > 0) TRY(purge_orphan_nodes(connection));
    return transaction.commit();
}

// A session's rows lie on pages all over the file, and copying them from the log into the file
// (the automatic checkpoint of the commit) took longer than the deletion itself. The start does
// not wait for it: the pages stay in the log, where every reader finds them, until the
// checkpoint after set-up (SharedConnection::checkpoint) or the next commit's own.
Result<void> purge_trashed_sessions(Connection& connection)
{
    // An empty trash, as at most starts, is one look-up in its index: no write lock, no
    // transaction, no change of the checkpoint setting. A session another copy trashes after
    // this look stays until the next start, as one trashed just after the purge would.
    if (TRY(connection.query_one<std::int64_t>(
            "SELECT NOT EXISTS (SELECT 1 FROM sessions WHERE deleted_at IS NOT NULL)")) != 0)
        return {};
    const auto pages = TRY(connection.query_one<std::int64_t>("PRAGMA wal_autocheckpoint"));
    TRY(connection.exec("PRAGMA wal_autocheckpoint = 0"));
    auto purged = delete_trashed_sessions(connection);
    auto restored = connection.exec("PRAGMA wal_autocheckpoint = " + std::to_string(pages));
    if (!purged) return purged;
    return restored;
}

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The hosted service's ids under earlier product names. The settings are stored compact, so
// these byte patterns are exactly a model reference naming them; inside a JSON string the
// quotes would be escaped. Provider records (key "id") and price keys are left alone.
Result<void> rewrite_hosted_provider_ids(Connection& connection)
{
    auto transaction = TRY(Transaction::begin_immediate(connection));
    const auto stored = TRY(kv_get(connection, KV_SETTINGS));
    if (!stored) return {};
    if (stored->find("\"morvel\"") == std::string::npos &&
        stored->find("\"tansilo\"") == std::string::npos) {
        return {};
    }
    std::string text = *stored;
    replace_all(text, R"("provider_id":"morvel")", R"("provider_id":"nivora")");
    replace_all(text, R"("provider_id":"tansilo")", R"("provider_id":"nivora")");
    if (text == *stored) return {};
    TRY(kv_set(connection, KV_SETTINGS, text));
    return transaction.commit();
}

} // namespace

Result<void> run_migrations(Connection& connection, std::int64_t now_ms)
{
    TRY(add_missing_columns(connection, now_ms));
    TRY(link_nodes_to_sessions(connection));
    TRY(reindex_messages(connection));
    TRY(key_message_index(connection));
    TRY(stop_index_automerge(connection));
    TRY(add_read_indexes(connection));
    TRY(add_activity_index(connection));
    TRY(add_trash_index(connection));
    TRY(backfill_reviews(connection));
    TRY(purge_trashed_sessions(connection));
    return rewrite_hosted_provider_ids(connection);
}

} // namespace nivora::db
