#pragma once

#include "base/result.hpp"
#include "db/connection.hpp"
#include "lib/settings.hpp"
#include "lib/settings_load.hpp"

#include <string>
#include <string_view>

namespace nivora::lib {

constexpr std::string_view SIGN_IN_FOR_TUTOR =
    "Entre na sua conta Nivora em Configurações para o tutor responder.";

// The hosted tutor service as a provider, built from the stored session token and
// server_base(). No token, an empty one, or one that cannot be unprotected answer
// SIGN_IN_FOR_TUTOR. Same locking rule as load_settings; release the lock before using it.
Result<Provider> hosted_provider(db::Connection& connection);

// The base address of the maker's server, looked up at each call: NIVORA_SERVER unchanged
// when it is set and valid UTF-8 (even empty), else the built-in https origin.
std::string server_base();

} // namespace nivora::lib
