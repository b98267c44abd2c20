#include "lib/settings_commands.hpp"

#include "base/unicode.hpp"
#include "db/kv.hpp"
#include "lib/app_state.hpp"
#include "lib/args.hpp"
#include "lib/settings.hpp"
#include "lib/settings_load.hpp"
#include "platform/protect.hpp"

#include <algorithm>
#include <utility>

namespace nivora::lib {
namespace {

// Settles one received provider's key against the stored providers (keys in stored form).
Result<void> settle_key(Provider& provider, const std::vector<Provider>& stored)
{
    std::string key = std::move(provider.api_key);
    provider.api_key.clear();
    if (key == "-") {
        key.clear();
    } else if (key.empty()) {
        auto same_id = std::find_if(stored.begin(), stored.end(),
                                    [&](const Provider& p) { return p.id == provider.id; });
        if (same_id != stored.end() && !same_id->api_key.empty()) {
            std::optional<std::string> plain = platform::unprotect(same_id->api_key);
            if (!plain) {
                // A key this user cannot open now (a locked keyring, another key file) is kept
                // exactly as stored, so nothing is lost once it can be opened again.
                provider.api_key = same_id->api_key;
                return {};
            }
            key = std::move(*plain);
        }
    }
    key = trim_unicode_space(key);
    if (!key.empty()) provider.api_key = TRY(platform::protect(key));
    return {};
}

} // namespace

Reply settings_get(const Context& context, const Call&)
{
    // Fetch the protection key now: a keyring call may wait on a prompt, never under the lock.
    // Without a key, protected values load as absent.
    (void)platform::protect_key_ready();
    Settings settings;
    {
        auto locked = db_lock(context.app);
        if (!locked) return std::move(locked).error();
        settings = TRY(load_settings(**locked));
    }
    Json answer = Json(settings_to_json(settings));
    for (Json& provider : answer["providers"]) {
        const Json& key = provider["api_key"];
        const bool has_key = key.is_string() && !key.get_ref<const std::string&>().empty();
        provider["api_key"] = "";
        provider["has_key"] = has_key;
    }
    return Answer(std::move(answer));
}

Reply settings_save(const Context& context, const Call& call)
{
    Settings received = TRY(arg_record<Settings>(call, "settings", read_settings));
    // As in settings_get; without a key, protect() below gives the reason.
    (void)platform::protect_key_ready();

    auto locked = db_lock(context.app);
    if (!locked) return std::move(locked).error();
    db::Connection& connection = **locked;
    // Held from the read to the write, so that two saves each carry over the other's keys.
    const Settings stored = TRY(load_stored_settings(connection));
    for (Provider& provider : received.providers)
        TRY_VOID(settle_key(provider, stored.providers));
    TRY_VOID(db::kv_set(connection, "settings", write_settings(received)));
    return Answer(Json(nullptr));
}

std::span<const Command> settings_commands()
{
    static const Command list[] = {
        {"settings_get", settings_get},
        {"settings_save", settings_save},
    };
    return list;
}

} // namespace nivora::lib
