/*
 * Turns the outcome of a page call into a WebKit response. PendingCall lets the first answer
 * through, builds the Response on the answering thread and posts it with the request to the main
 * loop, where SchemeResponder::finish() gives it to WebKit. The posted task shares ownership of
 * the responder and keeps nothing of the PendingCall, so it may run after either the call or the
 * shell has gone.
 */
#include "shell/scheme_response.hpp"

#include "shell/ipc.hpp"
#include "shell/main_loop.hpp"

#include <libsoup/soup.h>

#include <cassert>

namespace nivora::shell {
namespace {

template <class Body> void free_body(gpointer data) noexcept
{
    delete static_cast<Body*>(data);
}

template <class Body> GBytesPtr bytes_of(Body body)
{
    // The body moves to the heap before data() is taken, because moving a short std::string
    // changes the address of its characters. GBytes then uses that memory without a copy and frees
    // it through free_body() with its last reference.
    auto* owned = new Body(std::move(body));
    return GBytesPtr(
        g_bytes_new_with_free_func(owned->data(), owned->size(), free_body<Body>, owned));
}

using SoupHeadersPtr = Unique<SoupMessageHeaders, soup_message_headers_unref>;

} // namespace

Response error_response(guint status, const std::string& message)
{
    Response response;
    response.status = status;
    response.content_type = "application/json";
    // The message becomes a quoted JSON string, so quotes and line breaks in it are escaped.
    response.body = to_json_text(Json(message));
    return response;
}

void SchemeResponder::finish(WebKitURISchemeRequest* request, Response response)
{
    assert(on_main_thread());
    if (m_view_gone) return;
    GBytesPtr bytes =
        std::visit([](auto& body) { return bytes_of(std::move(body)); }, response.body);
    // Read from the bytes, since the body has been moved out of `response` by now.
    const gsize size = g_bytes_get_size(bytes.get());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> reply(
        webkit_uri_scheme_response_new(stream.get(), gint64(size)));
    webkit_uri_scheme_response_set_status(reply.get(), response.status, nullptr);
    webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
    // The headers replace WebKit's own, so Content-Type goes in as well or the page sees none.
    SoupHeadersPtr headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    soup_message_headers_replace(headers.get(), "Content-Type", response.content_type.c_str());
    soup_message_headers_replace(headers.get(), "Cache-Control", "no-store");
    // Replacing, not appending, lets a response override the two headers above by name; the CORS
    // headers below come last and win over both.
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_replace(headers.get(), name.c_str(), value.c_str());
    }
    if (!m_cors_origin.empty()) {
        soup_message_headers_replace(headers.get(), "Access-Control-Allow-Origin",
                                     m_cors_origin.c_str());
        // A page of another origin cannot read this header from script unless it is exposed.
        soup_message_headers_replace(headers.get(), "Access-Control-Expose-Headers",
                                     std::string(CHANNELS_HEADER).c_str());
    }
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers.release()); // takes it
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

PendingCall::PendingCall(std::shared_ptr<SchemeResponder> responder,
                         GObjectPtr<WebKitURISchemeRequest> request)
    : m_responder(std::move(responder)), m_request(std::move(request))
{
}

PendingCall::~PendingCall()
{
    // A call answered before has its flag set and its request moved away, so only an unanswered
    // one gets this error.
    if (!m_answered.load() && m_request) answer(Error{"the command ended without an answer"});
}

void PendingCall::count_channel(std::uint64_t id,
                                std::shared_ptr<const std::atomic<std::uint64_t>> sent)
{
    // The vector has no lock, so channels must be counted before another thread may answer.
    m_counters.emplace_back(id, std::move(sent));
}

Response PendingCall::build(Reply reply) const
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> counts;
    for (const auto& [id, counter] : m_counters)
        counts.emplace_back(id, counter->load());
    Response response;
    if (!reply) {
        // A failed command always gets status 400; the page tells errors by the status and reads
        // the text from the body.
        response = error_response(400, reply.error().message);
    } else if (auto* json = std::get_if<Json>(&reply.value())) {
        response.content_type = "application/json";
        response.body = to_json_text(*json);
    } else if (auto* text = std::get_if<JsonText>(&reply.value())) {
        response.content_type = "application/json";
        // This text is JSON already; putting it through to_json_text() would quote it a second
        // time.
        response.body = std::move(text->text);
    } else {
        response.content_type = "application/octet-stream";
        // std::get throws on any other alternative, so a new kind of answer needs its own branch
        // above.
        response.body = std::move(std::get<Bytes>(reply.value()));
    }
    if (!counts.empty()) response.headers.emplace_back(CHANNELS_HEADER, channel_counts(counts));
    return response;
}

void PendingCall::answer(Reply reply)
{
    // The exchange is atomic: of two threads answering at once one sees false and goes on, which
    // also makes it the only one to move m_request.
    if (m_answered.exchange(true)) return;
    post_finish(build(std::move(reply)));
}

void PendingCall::answer_with(Response response)
{
    if (m_answered.exchange(true)) return;
    post_finish(std::move(response));
}

void PendingCall::post_finish(Response response)
{
    struct Done {
        std::shared_ptr<SchemeResponder> responder;
        GObjectPtr<WebKitURISchemeRequest> request;
        Response response;
    };
    // Held by pointer because a lambda's own captures are const when it runs; through `done` the
    // response can still be moved, not copied.
    auto done =
        std::make_shared<Done>(Done{m_responder, std::move(m_request), std::move(response)});
    post_to_main(
        [done] { done->responder->finish(done->request.get(), std::move(done->response)); });
}

} // namespace nivora::shell
