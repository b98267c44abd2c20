#include "lib/settings_commands.hpp"

#include <algorithm>
#include <utility>

#include "db/kv.hpp"
#include "lib/app_state.hpp"
#include "lib/args.hpp"
#include "lib/settings.hpp"
#include "lib/settings_load.hpp"
#include "platform/protect.hpp"

namespace nivora::lib {
namespace {

// The code points with the White_Space property, UTF-8 encoded.
constexpr std::string_view WHITE_SPACE[] = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85",                                      // U+0085 next line
    "\xC2\xA0",                                      // U+00A0 no-break space
    "\xE1\x9A\x80",                                  // U+1680 ogham space mark
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",  // U+2000..U+200A
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8",                                  // U+2028 line separator
    "\xE2\x80\xA9",                                  // U+2029 paragraph separator
    "\xE2\x80\xAF",                                  // U+202F narrow no-break space
    "\xE2\x81\x9F",                                  // U+205F medium mathematical space
    "\xE3\x80\x80",                                  // U+3000 ideographic space
};

std::size_t space_at_start(std::string_view text)
{
    for (std::string_view space : WHITE_SPACE) {
        if (text.substr(0, space.size()) == space) return space.size();
    }
    return 0;
}

std::size_t space_at_end(std::string_view text)
{
    for (std::string_view space : WHITE_SPACE) {
        if (text.size() >= space.size() && text.substr(text.size() - space.size()) == space) {
            return space.size();
        }
    }
    return 0;
}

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

}  // namespace

std::string trim_unicode_space(std::string_view text)
{
    while (std::size_t n = space_at_start(text)) text.remove_prefix(n);
    while (std::size_t n = space_at_end(text)) text.remove_suffix(n);
    return std::string(text);
}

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
    for (Provider& provider : received.providers) TRY_VOID(settle_key(provider, stored.providers));
    TRY_VOID(db::kv_set(connection, "settings", write_settings(received)));
    return Answer(Json(nullptr));
}

}  // namespace nivora::lib
