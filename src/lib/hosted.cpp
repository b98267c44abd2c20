#include "lib/hosted.hpp"

#include "base/text.hpp"
#include "db/kv.hpp"
#include "platform/protect.hpp"

#include <cstdlib>
#include <optional>

#ifndef NIVORA_SERVER_URL
#error "NIVORA_SERVER_URL must name the built-in server origin"
#endif

namespace nivora::lib {

Result<Provider> hosted_provider(db::Connection& connection)
{
    auto stored = TRY(db::kv_get(connection, "account.token"));
    if (!stored || stored->empty()) return Error{std::string(SIGN_IN_FOR_TUTOR)};
    // A token that cannot be opened is no session: it is never sent as it is stored.
    std::optional<std::string> token = platform::unprotect(*stored);
    if (!token || token->empty()) return Error{std::string(SIGN_IN_FOR_TUTOR)};
    return Provider{std::string(HOSTED_PROVIDER_ID), "anthropic", "Nivora", server_base(),
                    std::move(*token)};
}

std::string server_base()
{
    if (const char* value = std::getenv("NIVORA_SERVER"); value && is_valid_utf8(value)) {
        return value;
    }
    return NIVORA_SERVER_URL;
}

} // namespace nivora::lib
