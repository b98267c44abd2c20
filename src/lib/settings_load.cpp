#include "lib/settings_load.hpp"

#include "db/kv.hpp"
#include "platform/protect.hpp"

#include <cstdlib>
#include <optional>

#ifndef NIVORA_SERVER_URL
#error "NIVORA_SERVER_URL must name the built-in server origin"
#endif

namespace nivora::lib {
namespace {

bool is_valid_utf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        char32_t min = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not Unicode text.
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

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
    Settings settings;
    if (!stored) {
        settings = default_settings();
    } else if (auto read = read_settings_text(*stored, STORED_SETTINGS_MAX_DEPTH); read) {
        settings = std::move(read).value();
    } else {
        // An unreadable stored text is set aside silently; the next save replaces it.
        settings = default_settings();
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
