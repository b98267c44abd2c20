#pragma once

#include "base/result.hpp"
#include "lib/settings.hpp"
#include "llm/sse.hpp"

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace nivora::platform {
class HttpClient;
}

namespace nivora::llm {

constexpr std::string_view ANTHROPIC_VERSION = "2023-06-01";
// Generous for a long reply's pauses; the service sends pings, so a live stream never meets it.
constexpr long STREAM_IDLE_TIMEOUT_MS = 90'000;
// The most of a refused reply's body shown as its error.
constexpr std::size_t MAX_ERROR_BODY_BYTES = std::size_t{64} * 1024;
constexpr std::string_view SERVICE_SILENT = "o serviço do tutor parou de responder.";

// `path` on the provider's base address, whatever trailing slashes the base has.
std::string service_url(std::string_view base, std::string_view path);

// Posts one model call and hands its events to `emit` as they come: deltas, then usage and
// done, or one error. Once `cancel` is raised the call is dropped; the caller then sends
// nothing. Blocks the calling thread until the reply ends.
void stream_reply(platform::HttpClient& http, const lib::Provider& provider, std::string body,
                  const std::atomic<bool>* cancel, const SseParser::Emit& emit);

// The service's model ids, sorted byte-wise. Blocks on the network.
Result<std::vector<std::string>> fetch_models(platform::HttpClient& http,
                                              const lib::Provider& provider);

// "<code> <reason>" for a standard status, else "<code>".
std::string status_text(long status);

} // namespace nivora::llm
