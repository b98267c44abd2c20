/*
 * Turns the raw parts of a page's command call into checked values: path to command name, body to
 * arguments and channel ids, and message counts back into header text. The functions share no
 * state, so make_call can run parse_ipc_args on a worker as well as on the main thread.
 */
#include "shell/ipc.hpp"

#include "base/json_read.hpp"
#include "base/text.hpp"
#include "shell/config.hpp"

namespace nivora::shell {

bool key_matches(std::string_view presented, std::string_view expected)
{
    // An empty expected key matches nothing, not even an empty presented one.
    if (presented.size() != expected.size() || expected.empty()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Differences pile up instead of ending the loop, so the time taken does not tell where
        // the first mismatch is.
        difference |= static_cast<unsigned char>(presented[i] ^ expected[i]);
    }
    return difference == 0;
}

bool uri_has_origin(std::string_view uri, std::string_view origin)
{
    if (origin.empty() || uri.substr(0, origin.size()) != origin) return false;
    if (uri.size() == origin.size()) return true;
    const char next = uri[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::string> ipc_command(std::string_view path)
{
    if (path.substr(0, IPC_PATH_PREFIX.size()) != IPC_PATH_PREFIX) return std::nullopt;
    const std::string_view encoded = path.substr(IPC_PATH_PREFIX.size());
    std::string name;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%3A" gives 3 * 16 + 10 = 58, ':', while a
            // trailing "%3" is refused.
            if (i + 2 >= encoded.size()) return std::nullopt;
            const int high = hex_value(encoded[i + 1]);
            const int low = hex_value(encoded[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c == '/' || c == '?' || c == '#') {
            // Only a literal separator is refused; an escaped one, such as %2F, becomes part of
            // the name.
            return std::nullopt;
        }
        // Tested after decoding, so %0A is caught too; the cast keeps UTF-8 bytes from 0x80 up
        // from counting as negative.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        name += c;
    }
    if (name.empty()) return std::nullopt;
    return name;
}

Result<ParsedArgs> parse_ipc_args(std::string_view body)
{
    ParsedArgs parsed;
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return parsed;
    auto json = parse_json(body);
    if (!json) return Error{"the call's arguments are not valid JSON: " + json.error().message};
    if (!json->is_object()) {
        return Error{"invalid args: " + json_read::invalid_type(*json, "a map").message};
    }
    parsed.args = std::move(*json);
    for (auto it = parsed.args.begin(); it != parsed.args.end();) {
        const Json& value = it.value();
        // Only top-level values of exactly this shape are channels; a marker with a second key or
        // a negative id stays an ordinary argument.
        if (value.is_object() && value.size() == 1 && value.contains(CHANNEL_MARKER) &&
            value[std::string(CHANNEL_MARKER)].is_number_unsigned()) {
            // Copy key and id before the erase, which invalidates both references.
            parsed.channels.emplace(it.key(),
                                    value[std::string(CHANNEL_MARKER)].get<std::uint64_t>());
            it = parsed.args.erase(it);
        } else {
            ++it;
        }
    }
    return parsed;
}

std::string channel_counts(std::span<const std::pair<std::uint64_t, std::uint64_t>> counts)
{
    Json object = Json::object();
    // JSON keys are strings; a repeated id keeps its last count.
    for (const auto& [id, count] : counts)
        object[std::to_string(id)] = count;
    return to_json_text(object);
}

std::string lower_header(std::string_view name)
{
    return ascii_lower(name);
}

} // namespace nivora::shell
