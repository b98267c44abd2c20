#include "db/sweep.hpp"

#include "db/message_index.hpp"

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
    // Rows are keyed on their message's rowid, so a row whose rowid names no message is stale.
    return delete_stale_index_rows(connection);
}

} // namespace nivora::db
