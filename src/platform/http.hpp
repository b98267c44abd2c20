#pragma once

#include "base/result.hpp"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nivora::platform {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<long> timeout_ms;      // total limit; none by default
    std::optional<long> idle_timeout_ms; // fails when no byte arrives for this long
    std::size_t max_body_bytes =
        std::size_t{4} * 1024 * 1024; // past it the request fails (kind TooLarge)
    bool follow_redirects = false;    // only to https, never for token requests
    // libcurl silently sends a request again when a kept-alive connection it reused turns out
    // closed; a request that must reach the server at most once asks for a connection of its own.
    bool at_most_once = false;
    std::function<bool(std::string_view chunk)>
        on_data; // streamed body; false aborts; body then stays empty
    std::function<void(long status,
                       const std::vector<std::pair<std::string, std::string>>& headers)>
        on_head;                               // optional, before the first chunk
    const std::atomic<bool>* cancel = nullptr; // checked from curl's progress callback
};

struct HttpResponse {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

enum class HttpFailure { Transport, Timeout, TooLarge, Cancelled, Aborted, Refused };

struct HttpError {
    HttpFailure kind;
    std::string message; // curl's error text, or ours for our own limits; never a header value
};

// The program's one HTTP client (libcurl): http and https only, system CA store, proxies from
// the environment, a 15 s connect limit, no user agent and no default headers. Idle connections,
// DNS answers and TLS sessions are kept for reuse by later requests.
//
// Details of send():
// - Header names must be tokens; names or values holding CR, LF, NUL or another control byte
//   (tab excepted) fail with Refused before anything is sent. So do a bad method or a URL with
//   control bytes.
// - max_body_bytes counts streamed bytes as well: a download sets a limit of its own.
// - on_head runs once, with the final response's status and headers (after any followed
//   redirect), before the first chunk; a caller can tell by it that a later failure came
//   after the head had arrived.
// - idle_timeout_ms and cancel are checked about once a second while nothing moves, and
//   fail as Timeout and Cancelled. on_data returning false, or on_head/on_data throwing,
//   fails as Aborted.
// - Redirects go to https only, and curl drops an Authorization header on a change of host.
class HttpClient {
public:
    // Does not fail: libcurl is loaded at the first send(). When it cannot be loaded or set up,
    // every send() fails as Transport, saying so.
    static Result<std::shared_ptr<HttpClient>> create();

    // Any thread, any number at once; blocks until the exchange ends. The callbacks run on
    // the calling thread.
    Result<HttpResponse, HttpError> send(const HttpRequest& request);

    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

private:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace nivora::platform
