#include "lib/settings_commands.hpp"

#include "base/unicode.hpp"
#include "db/kv.hpp"
#include "db/transaction.hpp"
#include "lib/app_state.hpp"
#include "lib/args.hpp"
#include "lib/settings.hpp"
#include "lib/settings_load.hpp"
#include "platform/protect.hpp"

#include <string_view>
#include <unordered_map>
#include <utility>

namespace nivora::lib {
namespace {

// Far past any real settings (a few providers, a price table, the tutor preferences), and small
// enough that every settings_get stays quick.
constexpr std::size_t MAX_SETTINGS_BYTES = std::size_t{1024} * 1024;
constexpr std::string_view SETTINGS_TOO_LARGE =
    "As configurações passam do tamanho máximo (1 MiB) e não foram salvas.";

// The stored key of each provider id, the first provider of an id winning.
using StoredKeys = std::unordered_map<std::string_view, std::string_view>;

StoredKeys stored_keys(const std::vector<Provider>& stored)
{
    StoredKeys keys;
    for (const Provider& provider : stored)
        keys.emplace(provider.id, provider.api_key);
    return keys;
}

// Settles one received provider's key against the stored keys (in stored form).
Result<void> settle_key(Provider& provider, const StoredKeys& stored)
{
    std::string key = std::move(provider.api_key);
    provider.api_key.clear();
    if (key == "-") {
        key.clear();
    } else if (key.empty()) {
        auto same_id = stored.find(provider.id);
        if (same_id != stored.end() && !same_id->second.empty()) {
            std::optional<std::string> plain = platform::unprotect(same_id->second);
            if (!plain) {
                // A key this user cannot open now (a locked keyring, another key file) is kept
                // exactly as stored, so nothing is lost once it can be opened again.
                provider.api_key = same_id->second;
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
        // One row, read beside the writer: a long write never holds this up.
        auto locked = db_read_lock(context.app);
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
    if (write_settings(received).size() > MAX_SETTINGS_BYTES)
        return Error{std::string(SETTINGS_TOO_LARGE)};
    // As in settings_get; without a key, protect() below gives the reason.
    (void)platform::protect_key_ready();

    auto locked = db_lock(context.app);
    if (!locked) return std::move(locked).error();
    db::Connection& connection = **locked;
    // The lock and the write transaction are held from the read to the write, so that two saves,
    // in this copy or in another one on the same data folder, each carry over the other's keys.
    auto transaction = TRY(db::Transaction::begin_immediate(connection));
    const Settings stored = TRY(load_stored_settings(connection));
    const StoredKeys keys = stored_keys(stored.providers);
    for (Provider& provider : received.providers)
        TRY(settle_key(provider, keys));
    TRY(db::kv_set(connection, "settings", write_settings(received)));
    TRY(transaction.commit());
    return Answer(Json(nullptr));
}

std::vector<Command> settings_commands()
{
    return {
        {"settings_get", settings_get},
        {"settings_save", settings_save},
    };
}

} // namespace nivora::lib
