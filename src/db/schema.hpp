#pragma once

#include "base/result.hpp"
#include "db/connection.hpp"

#include <string_view>

namespace nivora::db {

// Creates whatever of the schema is missing; run at every start, right after opening. It never
// changes an existing table: columns added later come from the migrations. Sets WAL (kept in
// the file), synchronous NORMAL and foreign keys on (both for this connection). The tables are
// created inside one immediate transaction, so it must not run inside another.
Result<void> apply_schema(Connection& connection);

// Adds `column` to `table` unless the table has it: true when it was added. Run it inside an
// immediate transaction when another copy may be migrating the same file. The three texts are
// written into the SQL unquoted, so they must be the program's own constants; anything but
// plain names and a simple declaration is refused.
Result<bool> add_column_if_missing(Connection& connection, std::string_view table,
                                   std::string_view column, std::string_view declaration);

} // namespace nivora::db
