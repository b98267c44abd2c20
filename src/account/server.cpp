#include "account/server.hpp"

#include "base/text.hpp"
#include "lib/hosted.hpp"
#include "platform/http.hpp"

#include <limits>
#include <utility>

namespace nivora::account {
namespace {

Json parse_body(const std::string& body)
{
    if (body.empty()) return nullptr;
    auto parsed = parse_json(body);
    return parsed ? std::move(parsed).value() : Json(nullptr);
}

ServerOutcome judge(long status, const Json& body)
{
    if (status >= 200 && status <= 299) return body;
    auto kind = status == 401 ? ServerError::Kind::Unauthorized : ServerError::Kind::Refused;
    return ServerError{kind, reply_message(body), status};
}

} // namespace

ServerRequest ServerRequest::make(std::string path, std::optional<Json> body)
{
    ServerRequest request;
    request.method = body ? "POST" : "GET";
    request.path = std::move(path);
    request.body = std::move(body);
    return request;
}

std::string reply_message(const Json& body)
{
    if (body.is_object()) {
        auto error = body.find("error");
        if (error != body.end() && error->is_object()) {
            auto message = error->find("message");
            if (message != error->end() && message->is_string()) return message->get<std::string>();
        }
    }
    return std::string(REFUSED_TEXT);
}

ServerOutcome exchange(platform::HttpClient& http, const ServerRequest& request)
{
    platform::HttpRequest out;
    out.method = request.method;
    out.url = lib::server_base() + request.path;
    out.timeout_ms = request.timeout_ms;
    // The cap is kept below, after the head: a reply past it still has a status that decides.
    out.max_body_bytes = std::numeric_limits<std::size_t>::max();
    out.follow_redirects = false;           // a redirect would carry the token elsewhere
    out.at_most_once = out.method != "GET"; // account requests are never sent twice
    if (request.body) {
        out.headers.emplace_back("Content-Type", "application/json");
        out.body = to_json_text(*request.body);
    }
    if (request.token) {
        if (has_control_bytes(*request.token)) return ServerError::transport();
        out.headers.emplace_back("Authorization", "Bearer " + *request.token);
    }

    // A failure after the status line (a time limit, a broken connection, the size cap) still
    // leaves a reply: its body counts as null and the status decides. Before the status line
    // there is no reply at all.
    std::optional<long> head_status;
    std::string body;
    out.on_head = [&head_status](long status,
                                 const std::vector<std::pair<std::string, std::string>>&) {
        head_status = status;
    };
    out.on_data = [&body](std::string_view chunk) {
        if (chunk.size() > MAX_REPLY_BYTES - body.size()) return false;
        body.append(chunk);
        return true;
    };

    auto result = http.send(out);
    if (result) return judge(result->status, parse_body(body));
    if (head_status) return judge(*head_status, nullptr);
    return ServerError::transport();
}

Result<Json> authed_request(platform::HttpClient& http, const std::string& token,
                            std::string_view path, std::optional<Json> body)
{
    ServerRequest request = ServerRequest::make(std::string(path), std::move(body));
    request.token = token;
    auto outcome = exchange(http, request);
    if (!outcome) return Error{outcome.error().text()};
    return std::move(outcome).value();
}

} // namespace nivora::account
