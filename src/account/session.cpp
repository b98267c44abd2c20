#include "account/session.hpp"

#include "db/kv.hpp"
#include "db/transaction.hpp"
#include "lib/app_state.hpp"
#include "platform/protect.hpp"

namespace nivora::account {
namespace {

// Both entries of one write-out land together or not at all.
// With `expected`, only while the stored token is still that one.
Result<void> write_pair(lib::AppState& app, std::string_view token_text, std::string_view email,
                        std::optional<std::string_view> expected = std::nullopt)
{
    auto db = TRY(lib::db_lock(app));
    // Immediate: the check below must still hold when the write lands, across processes too.
    auto transaction = TRY(db::Transaction::begin_immediate(*db));
    if (expected && TRY(db::kv_get(*db, db::KV_ACCOUNT_TOKEN)) != *expected) return {};
    TRY(db::kv_set(*db, db::KV_ACCOUNT_TOKEN, token_text));
    TRY(db::kv_set(*db, db::KV_ACCOUNT_EMAIL, email));
    return transaction.commit();
}

} // namespace

Result<std::optional<Credentials>> account_credentials(lib::AppState& app)
{
    std::optional<std::string> stored;
    std::optional<std::string> email;
    // The pair is written in one transaction and read in one.
    TRY(lib::read_committed(app, [&](db::Connection& db) -> Result<bool> {
        stored = TRY(db::kv_get(db, db::KV_ACCOUNT_TOKEN));
        if (stored && !stored->empty()) email = TRY(db::kv_get(db, db::KV_ACCOUNT_EMAIL));
        return true;
    }));
    if (!stored || stored->empty()) return std::optional<Credentials>();
    // A value that cannot be opened is never sent as it is stored: it counts as no session.
    std::optional<std::string> token = platform::unprotect(*stored);
    if (!token || token->empty()) return std::optional<Credentials>();
    return std::optional<Credentials>(
        Credentials{std::move(*token), email.value_or(""), std::move(*stored)});
}

Result<std::string> require_login(lib::AppState& app)
{
    auto credentials = TRY(account_credentials(app));
    if (!credentials) return Error{std::string(SIGN_IN_FIRST)};
    return std::move(credentials->token);
}

Result<void> store_credentials(lib::AppState& app, std::string_view token, std::string_view email)
{
    std::string token_text;
    if (!token.empty()) token_text = TRY(platform::protect(token));
    return write_pair(app, token_text, email);
}

Result<void> clear_credentials(lib::AppState& app)
{
    return write_pair(app, "", "");
}

Result<void> clear_credentials_if_unchanged(lib::AppState& app, std::string_view stored_token)
{
    return write_pair(app, "", "", stored_token);
}

} // namespace nivora::account
