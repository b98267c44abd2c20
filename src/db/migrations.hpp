#pragma once

#include "base/result.hpp"
#include "db/connection.hpp"

#include <cstdint>

namespace nivora::db {

// Brings a database of any earlier layout up to date and clears what the user threw away in
// the last run, in this order: missing columns, the node-session links and the message search
// index (each once, guarded by its kv flag: any stored value counts as done), the review
// backfill, the purge of trashed sessions, and earlier ids of the hosted provider in the stored
// settings. Run at every start after apply_schema, before the connection is shared. The first
// error is answered as SQLite's text; what earlier steps committed stays committed. `now_ms`
// stamps "usage.cache_since" when the usage cache columns arrive.
Result<void> run_migrations(Connection& connection, std::int64_t now_ms);

} // namespace nivora::db
