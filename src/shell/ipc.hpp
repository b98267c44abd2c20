#pragma once

#include "base/json.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The page's command calls: POST <app origin>/__ipc/<command>, the run's invoke key in a header,
// JSON arguments or a raw body. These are the checks and conversions that need no GTK.
namespace nivora::shell {

constexpr std::string_view INVOKE_KEY_HEADER = "x-nivora-invoke-key";
// The answer's count of messages each channel argument had sent when the command answered.
constexpr std::string_view CHANNELS_HEADER = "x-nivora-channels";
// A channel argument as the page serialises it: {"__channel__": <id>}.
constexpr std::string_view CHANNEL_MARKER = "__channel__";

// Bodies beyond this are refused before they are read to the end (a PDF upload is the largest).
constexpr std::size_t MAX_IPC_BODY_BYTES = std::size_t{512} * 1024u * 1024u;

// Constant-time for keys of the expected length.
bool key_matches(std::string_view presented, std::string_view expected);

// Whether `uri` is a page of `origin` ("nivora://localhost"): the origin itself or a path below
// it. Used for the web view's page address and for the Origin header.
bool uri_has_origin(std::string_view uri, std::string_view origin);

// The command named by an IPC request path ("/__ipc/plugin%3Awindow%7Cminimize"), decoded;
// nullopt for another path, a bad escape, or an empty or control-character name.
std::optional<std::string> ipc_command(std::string_view path);

struct ParsedArgs {
    Json args = Json::object();
    std::map<std::string, std::uint64_t> channels; // argument key -> the page's channel id
};

// The JSON argument object of a call, with its channel arguments taken out. An empty body is
// an empty object. The error is what the page receives.
Result<ParsedArgs> parse_ipc_args(std::string_view body);

// {"<channel id>": <messages sent>, ...} for the answer header.
std::string channel_counts(std::span<const std::pair<std::uint64_t, std::uint64_t>> counts);

// A header name in lower case (HTTP names are case-insensitive).
std::string lower_header(std::string_view name);

} // namespace nivora::shell
