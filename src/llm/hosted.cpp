/*
 * Makes the HTTP calls to the hosted service. stream_reply posts a request and pushes the reply's
 * chunks through an SseParser while they arrive; once the transfer is over it weighs cancellation,
 * status and transport result, in that order, to choose how the event stream ends. fetch_models
 * reads one whole reply and returns errors as a Result instead of events. Both build their address
 * and headers the same way and treat any status outside 2xx as a refusal.
 */
#include "llm/hosted.hpp"

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "platform/http.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace nivora::llm {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Marks a failure before any status arrived; STREAM_ERROR marks one after a successful status.
constexpr std::string_view REQUEST_FAILED = "request failed: ";
constexpr std::string_view STREAM_ERROR = "stream error: ";

// With redirects switched off, a 3xx also counts as a refusal.
bool is_success(long status)
{
    return status >= 200 && status <= 299;
}

Headers service_headers(const lib::Provider& provider)
{
    return {{"x-api-key", provider.api_key}, {"anthropic-version", std::string(ANTHROPIC_VERSION)}};
}

// The message of a refused call: the service's /error/message, else the text itself, else the
// status, so that the learner never sees a blank error.
std::string refusal_message(long status, const std::string& body)
{
    // The body may have been cut at the cap in the middle of a character, hence the lossy
    // conversion. JSON cut that way no longer parses, and its raw text is shown instead.
    std::string text = utf8_lossy(body);
    if (auto parsed = parse_json(text); parsed && parsed->is_object()) {
        auto error = parsed->find("error");
        if (error != parsed->end() && error->is_object()) {
            auto message = error->find("message");
            if (message != error->end() && message->is_string()) return message->get<std::string>();
        }
    }
    if (text.empty()) return "HTTP " + std::to_string(status);
    return text;
}

} // namespace

// `path` must bring its own leading slash: "host//" and "/v1/messages" give "host/v1/messages".
std::string service_url(std::string_view base, std::string_view path)
{
    while (!base.empty() && base.back() == '/')
        base.remove_suffix(1);
    return std::string(base) + std::string(path);
}

void stream_reply(platform::HttpClient& http, const lib::Provider& provider, std::string body,
                  const std::atomic<bool>* cancel, const SseParser::Emit& emit)
{
    platform::HttpRequest request;
    request.method = "POST";
    request.url = service_url(provider.base_url, "/v1/messages");
    request.headers = service_headers(provider);
    request.headers.emplace_back("content-type", "application/json");
    request.body = std::move(body);
    // The stream bounds its own memory (the line cap, the error cap); a reply may run long.
    request.max_body_bytes = std::numeric_limits<std::size_t>::max();
    request.idle_timeout_ms = STREAM_IDLE_TIMEOUT_MS;
    request.follow_redirects = false; // the token would go along
    request.at_most_once = true;      // a call sent twice is billed twice
    request.cancel = cancel;

    // The callbacks below refer to these locals, which is sound because send returns only after
    // the transfer is over.
    SseParser parser(emit);
    std::optional<long> status;
    std::string refused_body;
    bool error_body_capped = false;
    // on_data dereferences `status`, so the head has to be delivered before the first chunk.
    request.on_head = [&status](long code, const Headers&) { status = code; };
    request.on_data = [&](std::string_view chunk) {
        // Returning false stops the transfer. It is used for a cancelled call, a reply the parser
        // has ended, and an error body that is full.
        if (cancel && cancel->load()) return false;
        if (is_success(*status)) {
            parser.feed(chunk);
            return !parser.ended();
        }
        // Cannot wrap around: reading goes on only while some room is left. With 65000 of 65536
        // bytes held, room is 536; a chunk of 1000 adds its first 536 bytes, sets the capped flag
        // and stops. A chunk of exactly 536 does the same.
        const std::size_t room = MAX_ERROR_BODY_BYTES - refused_body.size();
        refused_body.append(chunk.substr(0, room));
        if (chunk.size() < room) return true;
        error_body_capped = true;
        return false;
    };

    auto result = http.send(request);
    // Must come first: a cancelled transfer may also look like a failure, and that must not be
    // reported.
    if (cancel && cancel->load()) return;
    // No head arrived, so this reads the transport's error and relies on send having failed.
    if (!status) {
        parser.fail(std::string(REQUEST_FAILED) + result.error().message);
        return;
    }
    if (!is_success(*status)) {
        // A body that could not be read whole counts as empty, unless it was cut at the cap.
        if (!result && !error_body_capped) refused_body.clear();
        parser.fail(refusal_message(*status, refused_body));
        return;
    }
    // A body that closes normally without message_stop still ends in usage and done; if the parser
    // has already ended, finish does nothing.
    if (result) return parser.finish();
    if (parser.ended()) return; // the reply ended and reading stopped there
    const platform::HttpError& error = result.error();
    // Silence gets a fixed sentence meant for the user; other failures keep the transport's
    // wording.
    if (error.kind == platform::HttpFailure::Timeout) {
        parser.fail(std::string(STREAM_ERROR) + std::string(SERVICE_SILENT));
    } else {
        parser.fail(std::string(STREAM_ERROR) + error.message);
    }
}

// Transport failure, refusal and unreadable JSON are errors. Valid JSON without a "data" array
// gives an empty list instead, and entries lacking a string id are passed over.
Result<std::vector<std::string>> fetch_models(platform::HttpClient& http,
                                              const lib::Provider& provider)
{
    platform::HttpRequest request;
    // One request, with no paging after it: models beyond the limit would not be listed.
    request.url = service_url(provider.base_url, "/v1/models?limit=100");
    request.headers = service_headers(provider);
    // The headers carry the API key, which must not follow a redirect to another host.
    request.follow_redirects = false;

    auto result = http.send(request);
    if (!result) return Error{result.error().message};
    if (!is_success(result->status)) return Error{status_text(result->status)};
    auto parsed = parse_json(result->body);
    if (!parsed) return Error{"error decoding response body: " + parsed.error().message};

    std::vector<std::string> ids;
    if (parsed->is_object()) {
        auto data = parsed->find("data");
        if (data != parsed->end() && data->is_array()) {
            for (const Json& model : *data) {
                if (!model.is_object()) continue;
                auto id = model.find("id");
                if (id != model.end() && id->is_string()) ids.push_back(id->get<std::string>());
            }
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::string status_text(long status)
{
    // The reason phrases of RFC 9110 and the few later registered ones.
    static const std::pair<long, const char*> REASONS[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [code, reason] : REASONS) {
        if (code == status) return std::to_string(status) + " " + reason;
    }
    // A code outside the table stands alone: 404 gives "404 Not Found", 418 just "418".
    return std::to_string(status);
}

} // namespace nivora::llm
