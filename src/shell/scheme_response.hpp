#pragma once

// The answers to the page's requests of the app's scheme: assets, command answers and errors.

#include "base/call.hpp"
#include "shell/view.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace nivora::shell {

struct Response {
    guint status = 200;
    std::string content_type;
    std::variant<Bytes, std::string> body; // a JSON answer's text goes as it is, not copied
    std::vector<std::pair<std::string, std::string>> headers;
};

// A JSON string body with `status`: how the page receives every error.
Response error_response(guint status, const std::string& message);

// Finishes scheme requests. Once the view is gone nothing is answered any more; a development
// build's page (another origin) needs CORS headers on every answer. Main thread only.
class SchemeResponder {
public:
    void set_cors_origin(std::string origin) { m_cors_origin = std::move(origin); }
    const std::string& cors_origin() const { return m_cors_origin; }
    void view_gone() { m_view_gone = true; }

    void finish(WebKitURISchemeRequest* request, Response response);

private:
    std::string m_cors_origin;
    bool m_view_gone = false;
};

// The shared state of one page call's Respond: answers once, building the response on the
// answering thread and finishing it on the main thread; answers with an error if every copy is
// dropped unanswered.
class PendingCall {
public:
    PendingCall(std::shared_ptr<SchemeResponder> responder,
                GObjectPtr<WebKitURISchemeRequest> request);
    ~PendingCall();
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;

    // The answer reports how many messages this channel had sent by then. Before answer().
    void count_channel(std::uint64_t id, std::shared_ptr<const std::atomic<std::uint64_t>> sent);

    // Any thread; only the first answer counts.
    void answer(Reply reply);
    // The same with a response of the shell's own (a refused body).
    void answer_with(Response response);

private:
    Response build(Reply reply) const;
    void post_finish(Response response);

    std::shared_ptr<SchemeResponder> m_responder;
    GObjectPtr<WebKitURISchemeRequest> m_request;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<const std::atomic<std::uint64_t>>>>
        m_counters;
    std::atomic<bool> m_answered{false};
};

} // namespace nivora::shell
