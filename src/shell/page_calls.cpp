// The page's requests of the app's scheme: assets, and command calls. A call's road is short:
// it arrives on the main thread, is checked and parsed there, and goes to its plug-in (main
// thread) or to the command sink (which runs it on the back end's pool); the answer is posted
// back to the main thread once.

#include "shell/acl.hpp"
#include "shell/automation.hpp"
#include "shell/callback_guard.hpp"
#include "shell/ipc.hpp"
#include "shell/shell_impl.hpp"

#include <libsoup/soup.h>

#include <array>
#include <cassert>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace nivora::shell {
namespace {

constexpr gsize BODY_CHUNK_BYTES = 1u << 20;
constexpr std::size_t NONBLOCKING_CHUNK_BYTES = std::size_t{16} * 1024u; // on the stack
// A JSON body up to this size is parsed where it arrives, on the main thread: that takes less
// than a hand-off to a worker and back. A larger one is parsed on a worker so that the loop
// never stalls on it.
constexpr std::size_t MAIN_THREAD_PARSE_BYTES = std::size_t{64} * 1024u;

// Everything learnt about a call on the main thread, while its body is read.
struct IncomingCall {
    Shell::Impl* impl = nullptr;
    std::string name;
    bool local_page = false;
    bool raw = false;
    std::uint64_t page = 0;
    std::map<std::string, std::string> headers;
    GObjectPtr<GInputStream> stream;
    Bytes body;
    std::shared_ptr<PendingCall> pending;
};

Respond respond_to(const std::shared_ptr<PendingCall>& pending)
{
    return [pending](Reply reply) { pending->answer(std::move(reply)); };
}

// The call as the back end takes it; its channel arguments open on `hub` (none when the view
// is gone). Any thread.
Result<Call> make_call(IncomingCall& incoming, const std::shared_ptr<ChannelHub>& hub)
{
    Call call;
    call.name = incoming.name;
    call.headers = std::move(incoming.headers);
    if (incoming.raw) {
        call.body = std::move(incoming.body);
        return call;
    }
    const std::string_view text(reinterpret_cast<const char*>(incoming.body.data()),
                                incoming.body.size());
    auto parsed = TRY(parse_ipc_args(text));
    call.args = std::move(parsed.args);
    for (const auto& [key, id] : parsed.channels) {
        if (!hub) continue;
        auto channel = hub->open(id, incoming.page);
        incoming.pending->count_channel(id, channel->counter());
        call.channels.emplace(key, std::move(channel));
    }
    return call;
}

// The whole body is in: parse it and dispatch the call. Main thread.
void arrived(std::unique_ptr<IncomingCall> incoming)
{
    Shell::Impl* impl = incoming->impl;
    auto hub = impl->view ? impl->view->hub : nullptr;
    if (incoming->raw || incoming->body.size() <= MAIN_THREAD_PARSE_BYTES) {
        auto call = make_call(*incoming, hub);
        if (!call) return incoming->pending->answer(std::move(call).error());
        impl->dispatch(std::move(call).value(), incoming->local_page,
                       respond_to(incoming->pending));
        return;
    }
    std::shared_ptr<IncomingCall> shared(std::move(incoming));
    impl->workers.post([shared, hub]() noexcept {
        guarded("parsing a call", [&] {
            auto call = make_call(*shared, hub);
            if (!call) return shared->pending->answer(std::move(call).error());
            auto parsed = std::make_shared<Call>(std::move(call).value());
            post_to_main([shared, parsed] {
                shared->impl->dispatch(std::move(*parsed), shared->local_page,
                                       respond_to(shared->pending));
            });
        });
    });
}

void read_body(std::unique_ptr<IncomingCall> call);

// Adds a chunk to the body; false (with the call answered) once the body is too large.
bool take_chunk(IncomingCall& call, const std::uint8_t* bytes, std::size_t size)
{
    if (call.body.size() + size > MAX_IPC_BODY_BYTES) {
        call.pending->answer_with(error_response(413, "the call's body is too large"));
        return false;
    }
    call.body.insert(call.body.end(), bytes, bytes + size);
    return true;
}

void refuse_unreadable(IncomingCall& call, const GError* error)
{
    call.pending->answer_with(error_response(400, std::string("cannot read the call's body: ") +
                                                      (error ? error->message : "")));
}

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) noexcept
{
    std::unique_ptr<IncomingCall> call(static_cast<IncomingCall*>(data));
    const bool read = guarded("reading a call", [&] {
        GError* raw = nullptr;
        GBytesPtr chunk(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &raw));
        GErrorPtr error(raw);
        if (!chunk) return refuse_unreadable(*call, error.get());
        gsize size = 0;
        const auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk.get(), &size));
        if (size == 0) return arrived(std::move(call));
        if (take_chunk(*call, bytes, size)) read_body(std::move(call));
    });
    if (!read && call)
        call->pending->answer_with(error_response(500, "cannot read the call's body"));
}

// WebKit hands a body over in memory: a small one is read here and now; a large one, or a stream
// that would block, is read in turns of the loop so that other events go on.
void read_body(std::unique_ptr<IncomingCall> call)
{
    GInputStream* stream = call->stream.get();
    if (G_IS_POLLABLE_INPUT_STREAM(stream) &&
        g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream))) {
        std::array<std::uint8_t, NONBLOCKING_CHUNK_BYTES> buffer;
        while (call->body.size() <= MAIN_THREAD_PARSE_BYTES) {
            GError* raw = nullptr;
            const gssize got = g_pollable_input_stream_read_nonblocking(
                G_POLLABLE_INPUT_STREAM(stream), buffer.data(), buffer.size(), nullptr, &raw);
            GErrorPtr error(raw);
            if (got == 0) return arrived(std::move(call));
            if (got > 0) {
                if (!take_chunk(*call, buffer.data(), std::size_t(got))) return;
                continue;
            }
            if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) break;
            return refuse_unreadable(*call, error.get());
        }
    }
    g_input_stream_read_bytes_async(stream, BODY_CHUNK_BYTES, G_PRIORITY_DEFAULT, nullptr,
                                    on_body_chunk, call.release());
}

void collect_header(const char* name, const char* value, gpointer data) noexcept
{
    guarded("reading a call's headers", [&] {
        auto& headers = *static_cast<std::map<std::string, std::string>*>(data);
        std::string key = lower_header(name);
        if (key == INVOKE_KEY_HEADER) return;
        auto [it, added] = headers.emplace(std::move(key), value);
        if (!added) (it->second += ", ") += value;
    });
}

} // namespace

void Shell::Impl::handle_scheme_request(WebKitURISchemeRequest* raw)
{
    GObjectPtr<WebKitURISchemeRequest> request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(raw)));
    const gchar* path_text = webkit_uri_scheme_request_get_path(raw);
    const std::string path = path_text ? path_text : "/";
    const gchar* uri = webkit_uri_scheme_request_get_uri(raw);
    if (!uri || !uri_has_origin(uri, APP_ORIGIN)) {
        responder->finish(raw, error_response(404, "unknown host"));
        return;
    }
    if (path.rfind(IPC_PATH_PREFIX, 0) == 0) {
        handle_ipc(std::move(request), path);
    } else {
        serve_asset(std::move(request), path);
    }
}

void Shell::Impl::serve_asset(GObjectPtr<WebKitURISchemeRequest> request, std::string path)
{
    // Decoding a large script takes a few milliseconds: keep it off the loop.
    auto* table = context.assets;
    const auto csp = context.config->csp;
    auto owned = std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(std::move(request));
    workers.post([owned, table, csp, path = std::move(path), responder = responder]() noexcept {
        auto response = std::make_shared<Response>();
        const bool served = guarded("serving an asset", [&] {
            Served served = serve(*table, path, csp);
            *response = Response{guint(served.status), std::move(served.content_type),
                                 std::move(served.body), std::move(served.headers)};
        });
        if (!served) *response = error_response(500, "asset failed");
        post_to_main([owned, response, responder] {
            responder->finish(owned->get(), std::move(*response));
        });
    });
}

void Shell::Impl::handle_ipc(GObjectPtr<WebKitURISchemeRequest> request, std::string_view path)
{
    WebKitURISchemeRequest* raw = request.get();
    const gchar* method = webkit_uri_scheme_request_get_http_method(raw);
    if (method && std::strcmp(method, "OPTIONS") == 0 && !responder->cors_origin().empty()) {
        // The development server's page asks before each call with our headers.
        Response preflight;
        preflight.status = 204;
        preflight.content_type = "text/plain";
        preflight.headers = {{"Access-Control-Allow-Methods", "POST"},
                             {"Access-Control-Allow-Headers", "*"}};
        responder->finish(raw, std::move(preflight));
        return;
    }
    if (!method || std::strcmp(method, "POST") != 0) {
        responder->finish(raw, error_response(405, "commands are called with POST"));
        return;
    }
    auto name = ipc_command(path);
    if (!name) {
        responder->finish(raw, error_response(400, "invalid command name"));
        return;
    }

    // Only the app's own page in our view may call, whatever it calls.
    WebKitWebView* from = webkit_uri_scheme_request_get_web_view(raw);
    const gchar* page_uri = from ? webkit_web_view_get_uri(from) : nullptr;
    const bool local_page = view && from == view->web_view && page_uri && is_app_page(page_uri);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(raw);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const bool origin_ok = !origin || is_app_page(origin);
    if (!local_page || !origin_ok) {
        responder->finish(raw, error_response(403, "the call did not come from the app's page"));
        return;
    }
    const char* key =
        headers ? soup_message_headers_get_one(headers, std::string(INVOKE_KEY_HEADER).c_str())
                : nullptr;
    if (!key || !key_matches(key, options.invoke_key)) {
        responder->finish(raw, error_response(403, "invalid invoke key"));
        return;
    }

    auto call = std::make_unique<IncomingCall>();
    call->impl = this;
    call->name = std::move(*name);
    call->local_page = local_page;
    call->page = view->hub->page();
    if (headers) soup_message_headers_foreach(headers, collect_header, &call->headers);
    const auto type = call->headers.find("content-type");
    call->raw =
        type != call->headers.end() && type->second.rfind("application/octet-stream", 0) == 0;
    call->stream.reset(webkit_uri_scheme_request_get_http_body(raw));
    call->pending = std::make_shared<PendingCall>(responder, std::move(request));
    if (call->stream) {
        read_body(std::move(call));
    } else {
        arrived(std::move(call));
    }
}

void Shell::Impl::dispatch(Call call, bool local_page, Respond respond)
{
    assert(on_main_thread());
    std::string_view plugin_name, command;
    if (split_plugin_command(call.name, plugin_name, command)) {
        if (!acl_allows(app_capability(), call.name, context.config->window.label, local_page)) {
            respond(Error{acl_refusal(call.name)});
            return;
        }
        // Queued, not run here: a plug-in may close the window, and this may be inside the
        // view's own callback.
        auto shared = std::make_shared<Call>(std::move(call));
        post_to_main([this, shared, respond = std::move(respond)] {
            std::string_view plugin_name, command;
            split_plugin_command(shared->name, plugin_name, command);
            const Plugin* plugin = find_plugin(plugin_name);
            const PluginCommand* handler = nullptr;
            if (plugin) {
                auto it = plugin->commands.find(command);
                if (it != plugin->commands.end()) handler = &it->second;
            }
            if (!handler) {
                respond(Error{not_supported(shared->name)});
                return;
            }
            PluginCall plugin_call{shell, *shared, shared->name, respond};
            try {
                (*handler)(plugin_call);
            } catch (const std::exception& ex) {
                respond(Error{ex.what()});
            }
        });
        return;
    }
    if (options.automation && handle_automation_command(call, respond)) return;
    if (!sink) {
        respond(Error{"the back end is not ready"});
        return;
    }
    sink(std::move(call), std::move(respond));
}

} // namespace nivora::shell
