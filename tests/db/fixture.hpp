#pragma once

#include "base/result.hpp"
#include "db/connection.hpp"
#include "db/schema.hpp"
#include "support/test_util.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace nivora::db::testing {

using test::TempDir;

// The value of a result that must succeed; a failure ends the test with the error text.
template <class T> T ok(Result<T> result)
{
    if (!result) throw std::runtime_error("unexpected error: " + result.error().message);
    return std::move(result).value();
}

inline void ok(Result<void> result)
{
    if (!result) throw std::runtime_error("unexpected error: " + result.error().message);
}

inline Connection open_db(const std::filesystem::path& path)
{
    return ok(Connection::open(path));
}

// A database with the current schema, as every start makes it before migrating.
inline Connection open_with_schema(const std::filesystem::path& path)
{
    Connection connection = open_db(path);
    ok(apply_schema(connection));
    return connection;
}

// Every schema object and every row of every table, as text: equal snapshots mean nothing
// changed.
inline std::vector<std::string> snapshot(Connection& connection)
{
    std::vector<std::string> lines;
    const auto objects =
        ok((connection.query_all<std::string, std::string, std::optional<std::string>>(
            "SELECT type, name, sql FROM sqlite_master ORDER BY type, name")));
    for (const auto& [type, name, sql] : objects) {
        lines.push_back(type + " " + name + " " + sql.value_or(""));
        if (type != "table") continue;
        const auto columns = ok(connection.query_all<std::string>(
            "SELECT name FROM pragma_table_info(?1) ORDER BY cid", name));
        if (columns.empty()) continue;
        std::string select = "SELECT ''";
        for (const auto& column : columns)
            select += " || quote(\"" + column + "\") || ','";
        select += " FROM \"" + name + "\" ORDER BY 1";
        for (auto& row : ok(connection.query_all<std::string>(select))) {
            lines.push_back(name + ": " + row);
        }
    }
    return lines;
}

inline std::vector<std::string> column_names(Connection& connection, const std::string& table)
{
    return ok(connection.query_all<std::string>(
        "SELECT name FROM pragma_table_info(?1) ORDER BY cid", table));
}

} // namespace nivora::db::testing
