#pragma once

#include "base/result.hpp"
#include "db/connection.hpp"
#include "lib/settings.hpp"

#include <string_view>

namespace nivora::lib {

// The id of the maker's hosted tutor service, the one provider a teacher may name.
constexpr std::string_view HOSTED_PROVIDER_ID = "nivora";

// Maximum nesting of the stored settings text; the outer object counts as 1.
constexpr int STORED_SETTINGS_MAX_DEPTH = 127;

// The settings as every user must see them, read afresh: the defaults when nothing readable is
// stored, the teacher bound to the hosted service, `vision` emptied, API keys unprotected (one
// that cannot be unprotected loads as empty). Fails only with a database error. Nothing is
// written back. The caller holds the database lock and has fetched the protection key before
// taking it (platform/protect.hpp), so that no keyring call waits under the lock.
Result<Settings> load_settings(db::Connection& connection);

// load_settings with each api_key still in its stored form, for a save that must carry over a
// key it cannot open without changing it.
Result<Settings> load_stored_settings(db::Connection& connection);

} // namespace nivora::lib
