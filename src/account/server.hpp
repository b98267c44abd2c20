#pragma once

#include "base/json.hpp"
#include "base/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace nivora::platform {
class HttpClient;
}

namespace nivora::account {

constexpr std::string_view TRANSPORT_TEXT =
    "Não consegui falar com o servidor do Nivora. Confira a internet.";
constexpr std::string_view REFUSED_TEXT = "O servidor recusou o pedido.";

// A server that accepts the connection and never answers must not hang a command: every
// request has a total limit. Sign-out waits less, since it clears the session either way, and
// "/me" runs at every start and after every tutor call.
constexpr long REQUEST_TIMEOUT_MS = 30'000;
constexpr long LOGOUT_TIMEOUT_MS = 10'000;
constexpr long ME_TIMEOUT_MS = 6'000;
// A reply body past this size counts as unreadable.
constexpr std::size_t MAX_REPLY_BYTES = std::size_t{4} * 1024 * 1024;

// The failure of one account-server request.
struct ServerError {
    enum class Kind { Transport, Unauthorized, Refused };
    Kind kind = Kind::Transport;
    std::string message; // the server's text; empty for Transport
    long status = 0;     // the reply's status; 0 for Transport

    static ServerError transport() { return {Kind::Transport, {}, 0}; }
    // The text the command answers.
    std::string text() const
    {
        return kind == Kind::Transport ? std::string(TRANSPORT_TEXT) : message;
    }
};

// The reply's JSON, or why there is none to use.
using ServerOutcome = Result<Json, ServerError>;

// One request to the account server, before it is sent.
struct ServerRequest {
    std::string method;       // "GET" or "POST"
    std::string path;         // begins with "/"
    std::optional<Json> body; // sent as compact JSON, keys in byte order
    std::optional<std::string> token;
    long timeout_ms = REQUEST_TIMEOUT_MS;

    // GET without a body, POST with one: the form of every request but the sign-out.
    static ServerRequest make(std::string path, std::optional<Json> body = std::nullopt);
};

// Sends the request to server_base() + path and waits for the whole reply. A 2xx status gives
// the body's JSON (null when the body is empty, cut off, too large or not JSON); any other status
// gives Unauthorized (401) or Refused with the message at "/error/message". No reply, an address
// that is not absolute, or a token that a header may not hold give Transport; in the last two
// cases nothing is sent. Blocks the calling worker; takes no lock.
ServerOutcome exchange(platform::HttpClient& http, const ServerRequest& request);

// The message a refusing reply carries: the string at "/error/message", else the fallback text.
std::string reply_message(const Json& body);

// A bearer-token request (GET without `body`, POST with it) with the request limit; a failure
// becomes its error text. The caller has read `token` and released the database lock.
Result<Json> authed_request(platform::HttpClient& http, const std::string& token,
                            std::string_view path, std::optional<Json> body);

} // namespace nivora::account
