/*
 * Reads and upserts single kv rows by key, inside whatever transaction the caller has open on the
 * connection.
 */
#include "db/kv.hpp"

namespace nivora::db {

Result<std::optional<std::string>> kv_get(Connection& connection, std::string_view key)
{
    return connection.query_optional<std::string>("SELECT value FROM kv WHERE key = ?1", key);
}

Result<void> kv_set(Connection& connection, std::string_view key, std::string_view value)
{
    // ON CONFLICT(key) needs a primary key or unique index on key; without one SQLite rejects the
    // statement.
    auto changed =
        connection.execute("INSERT INTO kv(key, value) VALUES (?1, ?2)\n"
                           "         ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                           key, value);
    if (!changed) return std::move(changed).error();
    return {};
}

} // namespace nivora::db
