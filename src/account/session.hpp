#pragma once

#include "base/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace nivora::lib {
struct AppState;
}

namespace nivora::account {

constexpr std::string_view SIGN_IN_FIRST = "Entre na sua conta primeiro.";

// The stored session: a non-empty token and the e-mail stored beside it ("" when none).
struct Credentials {
    std::string token;
    std::string email;
    std::string stored_token; // the token as stored, to tell later whether it was replaced
};

// Reads both entries under one hold of the database lock and unprotects the token after
// releasing it. No row, an empty token, or one that cannot be unprotected (another user's, a
// lost key) is no session. Errors: "database lock poisoned" or the database's text.
Result<std::optional<Credentials>> account_credentials(lib::AppState& app);

// The stored token, or SIGN_IN_FIRST when there is none. The lock is released on return.
Result<std::string> require_login(lib::AppState& app);

// Writes the token (protected; "" stays "") and the e-mail in one transaction: either both
// change or neither does. The token is protected before the lock is taken.
Result<void> store_credentials(lib::AppState& app, std::string_view token, std::string_view email);

// Writes "" to both entries in one transaction.
Result<void> clear_credentials(lib::AppState& app);

// clear_credentials, unless the stored token is no longer `stored_token`: a sign-in in this
// copy or another one replaced it while the old one was being refused.
Result<void> clear_credentials_if_unchanged(lib::AppState& app, std::string_view stored_token);

} // namespace nivora::account
