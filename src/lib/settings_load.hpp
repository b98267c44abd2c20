#pragma once

#include "base/result.hpp"
#include "db/connection.hpp"
#include "lib/settings.hpp"

#include <string>
#include <string_view>

namespace nivora::lib {

// The id of the maker's hosted tutor service, the one provider a teacher may name.
constexpr std::string_view HOSTED_PROVIDER_ID = "nivora";

constexpr std::string_view SIGN_IN_FOR_TUTOR =
    "Entre na sua conta Nivora em Configurações para o tutor responder.";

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

// The hosted tutor service as a provider, built from the stored session token and
// server_base(). No token, an empty one, or one that cannot be unprotected answer
// SIGN_IN_FOR_TUTOR. Same locking rule as load_settings; release the lock before using it.
Result<Provider> hosted_provider(db::Connection& connection);

// The base address of the maker's server, looked up at each call: NIVORA_SERVER unchanged
// when it is set and valid UTF-8 (even empty), else the built-in https origin.
std::string server_base();

} // namespace nivora::lib
