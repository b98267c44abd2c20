#include "lib/settings_load.hpp"

#include "db/kv.hpp"
#include "platform/protect.hpp"

namespace nivora::lib {
namespace {

void apply_load_rules(Settings& settings)
{
    if (settings.teacher.provider_id != HOSTED_PROVIDER_ID || settings.teacher.model.empty()) {
        settings.teacher = default_settings().teacher;
    }
    settings.vision = ModelRef{};
}

} // namespace

Result<Settings> load_stored_settings(db::Connection& connection)
{
    auto stored = TRY(db::kv_get(connection, "settings"));
    // An unreadable stored text is set aside silently; the next save replaces it.
    Settings settings = default_settings();
    if (stored) {
        if (auto read = read_settings_text(*stored, STORED_SETTINGS_MAX_DEPTH); read)
            settings = std::move(read).value();
    }
    apply_load_rules(settings);
    return settings;
}

Result<Settings> load_settings(db::Connection& connection)
{
    Settings settings = TRY(load_stored_settings(connection));
    for (Provider& provider : settings.providers) {
        if (provider.api_key.empty()) continue;
        // A key that cannot be opened (another user's, a lost key file) counts as no key.
        provider.api_key = platform::unprotect(provider.api_key).value_or("");
    }
    return settings;
}

} // namespace nivora::lib
