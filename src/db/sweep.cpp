#include "db/sweep.hpp"

namespace nivora::db {

Result<void> purge_orphan_nodes(Connection& connection)
{
    // `gone` lives in the connection's temporary schema and is empty before and after.
    return connection.exec(
        "CREATE TEMP TABLE IF NOT EXISTS gone(id TEXT PRIMARY KEY);\n"
        "         DELETE FROM gone;\n"
        "         INSERT INTO gone SELECT id FROM nodes WHERE id NOT IN (SELECT node_id FROM "
        "node_sessions);\n"
        "         DELETE FROM edges WHERE src IN (SELECT id FROM gone) OR dst IN (SELECT id FROM "
        "gone);\n"
        "         DELETE FROM nodes WHERE id IN (SELECT id FROM gone);\n"
        "         DELETE FROM gone;");
}

Result<void> purge_orphans(Connection& connection)
{
    TRY(purge_orphan_nodes(connection));
    // Rows are keyed on their message's rowid, so a row whose rowid names no message is stale;
    // this reads the index's rowids and looks each up, without comparing every msg_id text.
    auto removed =
        connection.execute("DELETE FROM msg_fts WHERE rowid NOT IN (SELECT rowid FROM messages)");
    if (!removed) return std::move(removed).error();
    return {};
}

} // namespace nivora::db
