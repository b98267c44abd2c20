#include "shell/shell.hpp"

#include "platform/paths.hpp"
#include "platform/runtime.hpp"
#include "platform/spawn.hpp"
#include "shell/acl.hpp"
#include "shell/automation.hpp"
#include "shell/ipc.hpp"
#include "shell/plugins.hpp"
#include "shell/view.hpp"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <libsoup/soup.h>
#include <mutex>
#include <regex>
#include <utility>

extern "C" const char NIVORA_BRIDGE_SCRIPT[]; // bridge.js, generated into the build

namespace nivora::shell {

namespace {

constexpr int RESIZE_BORDER_PX = 5;  // the band along the undecorated window's edges
constexpr int RESIZE_CORNER_PX = 16; // how far a corner grip reaches along each edge
constexpr gsize BODY_CHUNK_BYTES = 1u << 20;
constexpr gint64 STORAGE_FLUSH_DEADLINE_US = 1000 * 1000; // at most this long at exit
constexpr std::size_t BRIDGE_WORKERS = 2; // bodies and assets; commands run on the core's pool
// How long a close from the window manager waits for the page. The page gives its own pending
// work 2 s; this covers a page that never answers at all.
constexpr guint CLOSE_WAIT_MS = 2500;

// $XDG_CACHE_HOME when absolute, else ~/.cache.
std::string cache_home()
{
    const char* value = std::getenv("XDG_CACHE_HOME");
    if (value && value[0] == '/') return value;
    const char* home = std::getenv("HOME");
    return std::string(home && home[0] == '/' ? home : g_get_home_dir()) + "/.cache";
}

} // namespace

std::string not_supported(std::string_view full_name)
{
    return std::string(full_name) + " is not supported on this platform";
}

Result<AppContext> generated_context(const AssetTable& assets)
{
    const AppConfig& config = app_config();
    static const std::regex SEMVER(
        R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$)");
    if (!std::regex_match(std::string(config.version), SEMVER)) {
        return Error{"the version `" + std::string(config.version) + "` is not a semantic version"};
    }
    if (!config.dev_url.empty() && !uri_has_origin(config.dev_url, "http://127.0.0.1:1420")) {
        return Error{"the development address `" + std::string(config.dev_url) + "` is not usable"};
    }
    return AppContext{&config, &assets};
}

// A close asked for by the window manager, while the page finishes its pending work.
struct CloseWait {
    Shell::Impl* impl = nullptr;
    guint timer = 0;
    GObjectPtr<GCancellable> cancel;
    bool settled = false;
};

struct Shell::Impl {
    explicit Impl(Shell& owner, ShellOptions options_) : shell(owner), options(std::move(options_))
    {
    }

    Shell& shell;
    ShellOptions options;
    AppContext context;
    std::vector<Plugin> plugins;
    std::mutex sink_mutex;
    std::shared_ptr<CommandSink> sink;
    ResourceTable resources;
    platform::Runtime workers{BRIDGE_WORKERS};
    std::unique_ptr<View> view;
    std::shared_ptr<CloseWait> close_wait; // the callbacks of the wait hold it weakly
    int exit_code = 0;
    bool loop_running = false;
    bool quitting = false;

    std::string page_origin() const
    {
        return context.config && !context.config->dev_url.empty()
                   ? std::string(context.config->dev_url)
                   : std::string(APP_ORIGIN);
    }

    bool is_app_page(std::string_view uri) const
    {
        return uri_has_origin(uri, APP_ORIGIN) ||
               (context.config && !context.config->dev_url.empty() &&
                uri_has_origin(uri, context.config->dev_url));
    }

    std::shared_ptr<CommandSink> current_sink()
    {
        std::lock_guard lock(sink_mutex);
        return sink;
    }

    const Plugin* find_plugin(std::string_view name) const
    {
        for (const auto& plugin : plugins) {
            if (plugin.name == name) return &plugin;
        }
        return nullptr;
    }

    Result<void> build(const AppContext& app);
    void handle_scheme_request(WebKitURISchemeRequest* request);
    void serve_asset(GObjectPtr<WebKitURISchemeRequest> request, std::string path);
    void handle_ipc(GObjectPtr<WebKitURISchemeRequest> request, std::string_view path);
    void dispatch(Request request, bool local_page, Respond respond);
    void ask_page_before_close();
    void end_loop();
    void flush_storage();
};

// ---- responses ---------------------------------------------------------------------------

namespace {

struct Response {
    guint status = 200;
    std::string content_type;
    Bytes body;
    std::vector<std::pair<std::string, std::string>> headers;
};

void free_bytes(gpointer data) noexcept
{
    delete static_cast<Bytes*>(data);
}

// Main-thread state of the responses: once the view is gone nothing is answered any more, and a
// development build's page (another origin) needs CORS headers on every answer.
bool g_view_gone = false;
std::string g_cors_origin;

// Main thread only.
void finish(WebKitURISchemeRequest* request, Response response)
{
    assert(on_main_thread());
    if (g_view_gone) return;
    auto* owned = new Bytes(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), free_bytes, owned);
    const gsize size = g_bytes_get_size(bytes);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> reply(
        webkit_uri_scheme_response_new(stream.get(), gint64(size)));
    webkit_uri_scheme_response_set_status(reply.get(), response.status, nullptr);
    webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
    // The headers replace WebKit's own, so Content-Type goes in as well or the page sees none.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
    if (!g_cors_origin.empty()) {
        soup_message_headers_replace(headers, "Access-Control-Allow-Origin", g_cors_origin.c_str());
        soup_message_headers_replace(headers, "Access-Control-Expose-Headers",
                                     std::string(CHANNELS_HEADER).c_str());
    }
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers); // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

Response error_response(guint status, const std::string& message)
{
    Response response;
    response.status = status;
    response.content_type = "application/json";
    const std::string text = to_json_text(Json(message));
    response.body.assign(text.begin(), text.end());
    return response;
}

// The shared state of one call's Respond: answers once, on the main thread, and answers with an
// error if every copy is dropped unanswered.
struct PendingCall {
    GObjectPtr<WebKitURISchemeRequest> request;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<const std::atomic<std::uint64_t>>>>
        counters;
    std::atomic<bool> answered{false};

    Response build(Reply reply) const
    {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> counts;
        for (const auto& [id, counter] : counters)
            counts.emplace_back(id, counter->load());
        Response response;
        if (!reply) {
            response = error_response(400, reply.error().message);
        } else if (auto* json = std::get_if<Json>(&reply.value())) {
            response.content_type = "application/json";
            const std::string text = to_json_text(*json);
            response.body.assign(text.begin(), text.end());
        } else {
            response.content_type = "application/octet-stream";
            response.body = std::move(std::get<Bytes>(reply.value()));
        }
        if (!counts.empty()) response.headers.emplace_back(CHANNELS_HEADER, channel_counts(counts));
        return response;
    }

    void answer(Reply reply)
    {
        if (answered.exchange(true)) return;
        auto done = std::make_shared<std::pair<GObjectPtr<WebKitURISchemeRequest>, Response>>(
            std::move(request), build(std::move(reply)));
        post_to_main([done] { finish(done->first.get(), std::move(done->second)); });
    }

    ~PendingCall()
    {
        if (!answered.load() && request) answer(Error{"the command ended without an answer"});
    }
};

} // namespace

// ---- the view's signals -------------------------------------------------------------------

namespace {

Shell::Impl* impl_of(gpointer data)
{
    return static_cast<Shell::Impl*>(data);
}

void report(const char* where, const std::exception* ex) noexcept
{
    std::fprintf(stderr, "shell: %s failed%s%s\n", where, ex ? ": " : "", ex ? ex->what() : "");
}

// The one try/catch of a C callback: nothing thrown crosses into GTK.
template <class R, class Body> R guarded(const char* where, R fallback, Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::exception& ex) {
        report(where, &ex);
    } catch (...) {
        report(where, nullptr);
    }
    return fallback;
}

template <class Body> void guarded_void(const char* where, Body&& body) noexcept
{
    try {
        body();
    } catch (const std::exception& ex) {
        report(where, &ex);
    } catch (...) {
        report(where, nullptr);
    }
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) noexcept
{
    try {
        impl_of(data)->handle_scheme_request(request);
    } catch (const std::exception& ex) {
        report("page request", &ex);
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "request failed"));
        webkit_uri_scheme_request_finish_error(request, error.get());
    } catch (...) {
        report("page request", nullptr);
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "request failed"));
        webkit_uri_scheme_request_finish_error(request, error.get());
    }
}

bool is_allowed_frame_uri(Shell::Impl* impl, std::string_view uri)
{
    return impl->is_app_page(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

void open_externally(const std::string& uri)
{
    // The same rule as the program's own link opening: only https addresses leave the app.
    if (uri.rfind("https://", 0) != 0) return;
    if (auto opened = platform::open_in_browser(uri); !opened) {
        std::fprintf(stderr, "shell: cannot open a link: %s\n", opened.error().message.c_str());
    }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) noexcept
{
    return guarded<gboolean>("navigation policy", FALSE, [&]() -> gboolean {
        Shell::Impl* impl = impl_of(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
            type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(navigation);
            WebKitURIRequest* target = webkit_navigation_action_get_request(action);
            const std::string uri =
                webkit_uri_request_get_uri(target) ? webkit_uri_request_get_uri(target) : "";
            if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                // No second view: a link meant for a new window goes to the browser, if https.
                webkit_policy_decision_ignore(decision);
                open_externally(uri);
                return TRUE;
            }
            if (!is_allowed_frame_uri(impl, uri)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
                webkit_policy_decision_ignore(decision); // never a download
                return TRUE;
            }
        }
        return FALSE;
        return FALSE;
    });
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept
{
    return nullptr;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer data) noexcept
{
    return guarded<gboolean>("context menu", TRUE, [&]() -> gboolean {
        const bool debug =
            impl_of(data)->context.config && impl_of(data)->context.config->debug_build;
        static constexpr WebKitContextMenuAction KEEP[] = {
            WEBKIT_CONTEXT_MENU_ACTION_COPY,
            WEBKIT_CONTEXT_MENU_ACTION_CUT,
            WEBKIT_CONTEXT_MENU_ACTION_PASTE,
            WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
            WEBKIT_CONTEXT_MENU_ACTION_DELETE,
            WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
            WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
            WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
            WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
            WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
            WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
            WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
            WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
            WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR,
            WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
            WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
        };
        GList* items = g_list_copy(webkit_context_menu_get_items(menu));
        bool previous_separator = true;
        for (GList* at = items; at; at = at->next) {
            auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
            const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
            bool keep = webkit_context_menu_item_is_separator(item) ? !previous_separator : false;
            for (auto allowed : KEEP)
                keep = keep || action == allowed;
            if (debug && action == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) keep = true;
            if (keep) {
                previous_separator = webkit_context_menu_item_is_separator(item);
            } else {
                webkit_context_menu_remove(menu, item);
            }
        }
        g_list_free(items);
        GList* last = g_list_last(webkit_context_menu_get_items(menu));
        if (last && webkit_context_menu_item_is_separator(WEBKIT_CONTEXT_MENU_ITEM(last->data))) {
            webkit_context_menu_remove(menu, WEBKIT_CONTEXT_MENU_ITEM(last->data));
        }
        return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
        return TRUE;
    });
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept
{
    guarded_void("load", [&] {
        auto* impl = impl_of(data);
        // A new document: channels of the one before it deliver nothing more.
        if (event == WEBKIT_LOAD_COMMITTED && impl->view && impl->view->hub)
            impl->view->hub->next_page();
    });
}

void on_web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason,
                               gpointer) noexcept
{
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(web_view);
}

void on_view_close(WebKitWebView*, gpointer data) noexcept
{
    guarded_void("view close", [&] { impl_of(data)->end_loop(); });
}

// The window manager's close (Alt+F4, the desktop's close button) reaches GTK as delete-event:
// keep the window open until the page has saved what it holds, then close as the page does.
gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept
{
    return guarded<gboolean>("window close", FALSE, [&]() -> gboolean {
        auto* impl = impl_of(data);
        if (!impl->view || impl->quitting || impl->view->close_confirmed) return FALSE;
        impl->ask_page_before_close();
        return TRUE;
    });
}

void on_window_destroy(GtkWidget*, gpointer data) noexcept
{
    guarded_void("window destroy", [&] {
        auto* impl = impl_of(data);
        if (impl->view) impl->view->destroyed = true;
        impl->end_loop();
    });
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) noexcept
{
    return guarded<gboolean>("window state", FALSE, [&]() -> gboolean {
        auto* impl = impl_of(data);
        if (impl->view) impl->view->state = event->new_window_state;
        return FALSE;
    });
}

// Which resize edge, if any, the point (in view coordinates) is on.
std::optional<GdkWindowEdge> edge_at(GtkWidget* widget, double x, double y)
{
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    const bool left = x < RESIZE_BORDER_PX, right = x >= width - RESIZE_BORDER_PX;
    const bool top = y < RESIZE_BORDER_PX, bottom = y >= height - RESIZE_BORDER_PX;
    const bool near_left = x < RESIZE_CORNER_PX, near_right = x >= width - RESIZE_CORNER_PX;
    const bool near_top = y < RESIZE_CORNER_PX, near_bottom = y >= height - RESIZE_CORNER_PX;
    if ((top && near_left) || (left && near_top)) return GDK_WINDOW_EDGE_NORTH_WEST;
    if ((top && near_right) || (right && near_top)) return GDK_WINDOW_EDGE_NORTH_EAST;
    if ((bottom && near_left) || (left && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if ((bottom && near_right) || (right && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

bool resizable_now(const Shell::View& view)
{
    return (view.state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                          GDK_WINDOW_STATE_TILED)) == 0;
}

const char* cursor_name(GdkWindowEdge edge)
{
    switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
        return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH:
        return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
        return "ne-resize";
    case GDK_WINDOW_EDGE_WEST:
        return "w-resize";
    case GDK_WINDOW_EDGE_EAST:
        return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
        return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH:
        return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
        return "se-resize";
    }
    return "default";
}

GdkCursor* edge_cursor(GdkDisplay* display, GdkWindowEdge edge)
{
    static GdkCursor* cursors[8] = {};
    const int index = static_cast<int>(edge);
    if (index < 0 || index >= 8) return nullptr;
    if (!cursors[index]) cursors[index] = gdk_cursor_new_from_name(display, cursor_name(edge));
    return cursors[index];
}

gboolean on_view_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) noexcept
{
    return guarded<gboolean>("pointer motion", FALSE, [&]() -> gboolean {
        auto* impl = impl_of(data);
        if (!impl->view) return FALSE;
        Shell::View& view = *impl->view;
        const auto edge = resizable_now(view) ? edge_at(widget, event->x, event->y) : std::nullopt;
        GdkWindow* window = gtk_widget_get_window(widget);
        if (edge) {
            GdkCursor* cursor = edge_cursor(gtk_widget_get_display(widget), *edge);
            if (cursor != view.edge_cursor) {
                gdk_window_set_cursor(window, cursor);
                view.edge_cursor = cursor;
            }
            return TRUE; // the page does not see the pointer on the resize band
        }
        if (view.edge_cursor) {
            gdk_window_set_cursor(window, nullptr);
            view.edge_cursor = nullptr;
        }
        return FALSE;
        return FALSE;
    });
}

gboolean on_view_press(GtkWidget* widget, GdkEventButton* event, gpointer data) noexcept
{
    return guarded<gboolean>("button press", FALSE, [&]() -> gboolean {
        auto* impl = impl_of(data);
        if (!impl->view || event->type != GDK_BUTTON_PRESS) return FALSE;
        Shell::View& view = *impl->view;
        view.press = Press{event->button, event->x_root, event->y_root, event->time, true};
        if (event->button == GDK_BUTTON_PRIMARY && resizable_now(view)) {
            if (auto edge = edge_at(widget, event->x, event->y)) {
                view.press.held = false; // the window manager takes this press
                gtk_window_begin_resize_drag(view.window, *edge, int(event->button),
                                             int(event->x_root), int(event->y_root), event->time);
                return TRUE;
            }
        }
        return FALSE;
        return FALSE;
    });
}

gboolean on_view_release(GtkWidget*, GdkEventButton* event, gpointer data) noexcept
{
    return guarded<gboolean>("button release", FALSE, [&]() -> gboolean {
        auto* impl = impl_of(data);
        if (impl->view && impl->view->press.button == event->button) impl->view->press.held = false;
        return FALSE;
    });
}

void on_storage_fetched(GObject* source, GAsyncResult* result, gpointer data) noexcept
{
    GError* raw = nullptr;
    GList* records =
        webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &raw);
    if (raw) g_error_free(raw);
    g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
    *static_cast<bool*>(data) = true;
}

GObjectPtr<GdkPixbuf> load_icon(std::span<const unsigned char> png)
{
    if (png.empty()) return nullptr;
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return nullptr;
    GError* raw = nullptr;
    if (!gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &raw) ||
        !gdk_pixbuf_loader_close(loader.get(), &raw)) {
        if (raw) g_error_free(raw);
        return nullptr;
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    return pixbuf ? GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf))) : nullptr;
}

std::string bridge_script(const ShellOptions& options, const AppConfig& config)
{
    Json settings = {
        {"key", options.invoke_key},
        {"label", std::string(config.window.label)},
        {"automation", options.automation},
        {"endpoint", std::string(APP_ORIGIN) + std::string(IPC_PATH_PREFIX)},
        {"keyHeader", std::string(INVOKE_KEY_HEADER)},
        {"channelsHeader", std::string(CHANNELS_HEADER)},
    };
    std::string script = NIVORA_BRIDGE_SCRIPT;
    const std::string marker = "__NIVORA_CONFIG__";
    const auto at = script.find(marker);
    if (at != std::string::npos) script.replace(at, marker.size(), to_json_text(settings));
    return script;
}

} // namespace

// ---- building the window -----------------------------------------------------------------

Result<void> Shell::Impl::build(const AppContext& app)
{
    assert(on_main_thread());
    context = app;
    const AppConfig& config = *app.config;
    g_cors_origin = std::string(config.dev_url);

    // The identifier names the program for the desktop: WM_CLASS, the Wayland app id, and so
    // the installed desktop entry and icons.
    g_set_prgname(std::string(config.identifier).c_str());
    g_set_application_name(std::string(config.product_name).c_str());
    if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
    gdk_set_program_class(std::string(config.identifier).c_str()); // gtk_init capitalises its own

    add_builtin_plugins(plugins);

    // A data folder that cannot be made is not the shell's failure to report: the set-up step
    // that follows fails on it with its own text.
    std::string data_dir = options.data_dir;
    if (data_dir.empty()) {
        auto folder = platform::data_dir();
        data_dir = folder ? (*folder / "webview").string()
                          : cache_home() + "/" + std::string(config.identifier) + "/data";
    }
    // WebKit would make the folders with its own modes; per-user data is private.
    (void)platform::create_private_dir(data_dir);
    const std::string cache_dir =
        options.cache_dir.empty() ? cache_home() + "/" + std::string(config.identifier) + "/webview"
                                  : options.cache_dir;

    view = std::make_unique<View>();
    View& v = *view;
    // Persistent storage under our own folders: left to its defaults WebKit would write into a
    // folder named after the program, which is the data folder itself.
    v.data_manager.reset(webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                         "base-cache-directory", cache_dir.c_str(),
                                                         nullptr));
    v.context.reset(webkit_web_context_new_with_website_data_manager(v.data_manager.get()));
    webkit_web_context_set_cache_model(v.context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(v.context.get());
    const std::string scheme(APP_SCHEME);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(v.context.get(), scheme.c_str(), on_scheme_request, this,
                                           nullptr);

    if (options.automation) enable_automation(v.context.get(), &v);

    v.content.reset(webkit_user_content_manager_new());
    const std::string script = bridge_script(options, config);
    const std::string allow = std::string(APP_ORIGIN) + "/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                               config.dev_url.empty() ? allow_list : nullptr, nullptr);
    webkit_user_content_manager_add_script(v.content.get(), user_script);
    webkit_user_script_unref(user_script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, config.debug_build);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.automation);
    webkit_settings_set_enable_media_stream(settings, FALSE); // dictation records natively
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    v.web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", v.context.get(),
                                              "user-content-manager", v.content.get(), "settings",
                                              settings, "is-controlled-by-automation",
                                              options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);

    WebKitWebView* web_view = v.web_view;
    v.hub = ChannelHub::create([](std::function<void()> task) { post_to_main(std::move(task)); },
                               [web_view](const std::string& batch) {
                                   webkit_web_view_evaluate_javascript(
                                       web_view, batch.c_str(), gssize(batch.size()), nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
                               });

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    v.window = GTK_WINDOW(window);
    gtk_window_set_title(v.window, std::string(config.window.title).c_str());
    gtk_window_set_default_size(v.window, config.window.width, config.window.height);
    GdkGeometry geometry{};
    geometry.min_width = config.window.min_width;
    geometry.min_height = config.window.min_height;
    gtk_window_set_geometry_hints(v.window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(v.window, config.window.decorations);
    gtk_window_set_resizable(v.window, TRUE);
    if (auto icon = load_icon(context.assets->icon_png()))
        gtk_window_set_icon(v.window, icon.get());

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));
    gtk_widget_add_events(GTK_WIDGET(web_view), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                                    GDK_BUTTON_RELEASE_MASK);

    g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(web_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(web_view, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     this);
    g_signal_connect(web_view, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(web_view, "motion-notify-event", G_CALLBACK(on_view_motion), this);
    g_signal_connect(web_view, "button-press-event", G_CALLBACK(on_view_press), this);
    g_signal_connect(web_view, "button-release-event", G_CALLBACK(on_view_release), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_window_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), this);

    const std::string start = config.dev_url.empty()
                                  ? std::string(APP_ORIGIN) + "/" + std::string(config.window.url)
                                  : std::string(config.dev_url) + "/";
    webkit_web_view_load_uri(web_view, start.c_str());
    gtk_widget_show_all(window);
    gtk_window_present(v.window);
    gtk_widget_grab_focus(GTK_WIDGET(web_view));
    return {};
}

// ---- serving the page's requests ---------------------------------------------------------

void Shell::Impl::handle_scheme_request(WebKitURISchemeRequest* raw)
{
    GObjectPtr<WebKitURISchemeRequest> request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(raw)));
    const gchar* path_text = webkit_uri_scheme_request_get_path(raw);
    const std::string path = path_text ? path_text : "/";
    const gchar* uri = webkit_uri_scheme_request_get_uri(raw);
    if (!uri || !uri_has_origin(uri, APP_ORIGIN)) {
        finish(raw, error_response(404, "unknown host"));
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
    workers.post([owned, table, csp, path = std::move(path)]() noexcept {
        try {
            Served served = serve(*table, path, csp);
            Response response{guint(served.status), std::move(served.content_type),
                              std::move(served.body), std::move(served.headers)};
            auto shared = std::make_shared<Response>(std::move(response));
            post_to_main([owned, shared] { finish(owned->get(), std::move(*shared)); });
        } catch (...) {
            post_to_main([owned] { finish(owned->get(), error_response(500, "asset failed")); });
        }
    });
}

namespace {

// Everything learnt about a call on the main thread, carried to the worker that parses it.
struct IncomingCall {
    std::string name;
    bool local_page = false;
    bool raw = false;
    std::uint64_t page = 0;
    std::map<std::string, std::string> headers;
    GObjectPtr<GInputStream> stream;
    Bytes body;
    GObjectPtr<WebKitURISchemeRequest> request;
    Shell::Impl* impl = nullptr;
};

void read_body(std::unique_ptr<IncomingCall> call);
void parse_and_dispatch(std::unique_ptr<IncomingCall> call);

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) noexcept
{
    std::unique_ptr<IncomingCall> call(static_cast<IncomingCall*>(data));
    try {
        GError* raw = nullptr;
        GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &raw);
        if (!chunk) {
            GErrorPtr error(raw);
            finish(call->request.get(),
                   error_response(400, std::string("cannot read the call's body: ") +
                                           (error ? error->message : "")));
            return;
        }
        gsize size = 0;
        const auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &size));
        if (size == 0) {
            g_bytes_unref(chunk);
            parse_and_dispatch(std::move(call));
            return;
        }
        if (call->body.size() + size > MAX_IPC_BODY_BYTES) {
            g_bytes_unref(chunk);
            finish(call->request.get(), error_response(413, "the call's body is too large"));
            return;
        }
        call->body.insert(call->body.end(), bytes, bytes + size);
        g_bytes_unref(chunk);
        read_body(std::move(call));
    } catch (const std::exception& ex) {
        report("reading a call", &ex);
        if (call) finish(call->request.get(), error_response(500, "cannot read the call's body"));
    } catch (...) {
        report("reading a call", nullptr);
        if (call) finish(call->request.get(), error_response(500, "cannot read the call's body"));
    }
}

void read_body(std::unique_ptr<IncomingCall> call)
{
    GInputStream* stream = call->stream.get();
    g_input_stream_read_bytes_async(stream, BODY_CHUNK_BYTES, G_PRIORITY_DEFAULT, nullptr,
                                    on_body_chunk, call.release());
}

void parse_and_dispatch(std::unique_ptr<IncomingCall> incoming)
{
    Shell::Impl* impl = incoming->impl;
    auto hub = impl->view ? impl->view->hub : nullptr;
    auto pending = std::make_shared<PendingCall>();
    pending->request = std::move(incoming->request);
    std::shared_ptr<IncomingCall> call(std::move(incoming));
    impl->workers.post([impl, hub, pending, call]() noexcept {
        try {
            Request request;
            request.name = call->name;
            request.headers = std::move(call->headers);
            if (call->raw) {
                request.body = std::move(call->body);
            } else {
                const std::string_view text(reinterpret_cast<const char*>(call->body.data()),
                                            call->body.size());
                auto parsed = parse_ipc_args(text);
                if (!parsed) {
                    pending->answer(std::move(parsed).error());
                    return;
                }
                request.args = std::move(parsed->args);
                for (const auto& [key, id] : parsed->channels) {
                    if (!hub) continue;
                    auto channel = hub->open(id, call->page);
                    pending->counters.emplace_back(id, channel->counter());
                    request.channels.emplace(key, std::move(channel));
                }
            }
            impl->dispatch(std::move(request), call->local_page,
                           [pending](Reply reply) { pending->answer(std::move(reply)); });
        } catch (const std::exception& ex) {
            pending->answer(Error{std::string("the call failed: ") + ex.what()});
        } catch (...) {
            pending->answer(Error{"the call failed"});
        }
    });
}

void collect_header(const char* name, const char* value, gpointer data) noexcept
{
    try {
        auto& headers = *static_cast<std::map<std::string, std::string>*>(data);
        std::string key = lower_header(name);
        if (key == INVOKE_KEY_HEADER) return;
        auto [it, added] = headers.emplace(std::move(key), value);
        if (!added) (it->second += ", ") += value;
    } catch (...) {
    }
}

} // namespace

void Shell::Impl::handle_ipc(GObjectPtr<WebKitURISchemeRequest> request, std::string_view path)
{
    WebKitURISchemeRequest* raw = request.get();
    const gchar* method = webkit_uri_scheme_request_get_http_method(raw);
    if (method && std::strcmp(method, "OPTIONS") == 0 && !g_cors_origin.empty()) {
        // The development server's page asks before each call with our headers.
        Response preflight;
        preflight.status = 204;
        preflight.content_type = "text/plain";
        preflight.headers = {{"Access-Control-Allow-Methods", "POST"},
                             {"Access-Control-Allow-Headers", "*"}};
        finish(raw, std::move(preflight));
        return;
    }
    if (!method || std::strcmp(method, "POST") != 0) {
        finish(raw, error_response(405, "commands are called with POST"));
        return;
    }
    auto name = ipc_command(path);
    if (!name) {
        finish(raw, error_response(400, "invalid command name"));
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
        finish(raw, error_response(403, "the call did not come from the app's page"));
        return;
    }
    const char* key =
        headers ? soup_message_headers_get_one(headers, std::string(INVOKE_KEY_HEADER).c_str())
                : nullptr;
    if (!key || !key_matches(key, options.invoke_key)) {
        finish(raw, error_response(403, "invalid invoke key"));
        return;
    }

    auto call = std::make_unique<IncomingCall>();
    call->name = std::move(*name);
    call->local_page = local_page;
    call->page = view->hub->page();
    call->impl = this;
    if (headers) soup_message_headers_foreach(headers, collect_header, &call->headers);
    const auto type = call->headers.find("content-type");
    call->raw =
        type != call->headers.end() && type->second.rfind("application/octet-stream", 0) == 0;
    call->request = std::move(request);
    call->stream.reset(webkit_uri_scheme_request_get_http_body(raw));
    if (call->stream) {
        read_body(std::move(call));
    } else {
        parse_and_dispatch(std::move(call));
    }
}

void Shell::Impl::dispatch(Request request, bool local_page, Respond respond)
{
    std::string_view plugin_name, command;
    const std::string full_name = request.name;
    if (split_plugin_command(full_name, plugin_name, command)) {
        if (!acl_allows(app_capability(), full_name, context.config->window.label, local_page)) {
            respond(Error{acl_refusal(full_name)});
            return;
        }
        auto shared = std::make_shared<Request>(std::move(request));
        post_to_main([this, shared, full_name, respond = std::move(respond)] {
            std::string_view plugin_name, command;
            split_plugin_command(full_name, plugin_name, command);
            const Plugin* plugin = find_plugin(plugin_name);
            const PluginCommand* handler = nullptr;
            if (plugin) {
                auto it = plugin->commands.find(command);
                if (it != plugin->commands.end()) handler = &it->second;
            }
            if (!handler) {
                respond(Error{not_supported(full_name)});
                return;
            }
            PluginCall call{shell, *shared, full_name, respond};
            try {
                (*handler)(call);
            } catch (const std::exception& ex) {
                respond(Error{ex.what()});
            }
        });
        return;
    }
    if (options.automation && handle_automation_command(request, respond)) return;
    auto sink = current_sink();
    const std::string name = request.name;
    if (!sink || !(*sink)(std::move(request), respond))
        respond(Error{"Command " + name + " not found"});
}

// ---- the loop and the exit ---------------------------------------------------------------

namespace {

using WeakCloseWait = std::weak_ptr<CloseWait>;

// The first of the page's answer and the deadline closes; the other finds the wait settled.
void settle_close(const std::shared_ptr<CloseWait>& wait)
{
    if (wait->settled) return;
    wait->settled = true;
    if (wait->timer) {
        g_source_remove(wait->timer);
        wait->timer = 0;
    }
    g_cancellable_cancel(wait->cancel.get());
    wait->impl->end_loop();
}

void on_page_ready_to_close(GObject* source, GAsyncResult* result, gpointer data) noexcept
{
    std::unique_ptr<WeakCloseWait> weak(static_cast<WeakCloseWait*>(data));
    guarded_void("close request", [&] {
        GError* raw = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &raw);
        GErrorPtr error(raw);
        if (value) g_object_unref(value);
        // A page that failed closes all the same: its own code reports what it could not save.
        if (error && !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            std::fprintf(stderr, "shell: the page's close hook failed: %s\n", error->message);
        }
        if (auto wait = weak->lock()) settle_close(wait);
    });
}

gboolean on_close_wait_over(gpointer data) noexcept
{
    guarded_void("close wait", [&] {
        if (auto wait = static_cast<WeakCloseWait*>(data)->lock()) {
            wait->timer = 0; // this source ends by returning G_SOURCE_REMOVE
            settle_close(wait);
        }
    });
    return G_SOURCE_REMOVE;
}

void delete_weak_close_wait(gpointer data) noexcept
{
    delete static_cast<WeakCloseWait*>(data);
}

} // namespace

void Shell::Impl::ask_page_before_close()
{
    assert(on_main_thread());
    if (close_wait) return; // asked already: its answer or its deadline closes
    auto wait = std::make_shared<CloseWait>();
    wait->impl = this;
    wait->cancel.reset(g_cancellable_new());
    close_wait = wait;
    // The page's answer is a promise; WebKit calls back once it settles.
    static constexpr char ASK[] =
        "const ipc = window.__NIVORA_IPC__; return ipc ? ipc.closeRequested() : undefined;";
    webkit_web_view_call_async_javascript_function(view->web_view, ASK, -1, nullptr, nullptr,
                                                   nullptr, wait->cancel.get(),
                                                   on_page_ready_to_close, new WeakCloseWait(wait));
    wait->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, CLOSE_WAIT_MS, on_close_wait_over,
                                     new WeakCloseWait(wait), delete_weak_close_wait);
}

void Shell::Impl::end_loop()
{
    if (quitting) return;
    quitting = true;
    g_view_gone = true;
    if (view) {
        view->hub.reset(); // channels now answer false
        if (!view->destroyed) {
            view->destroyed = true;
            gtk_widget_destroy(GTK_WIDGET(view->window));
        }
    }
    if (loop_running) gtk_main_quit();
}

void Shell::Impl::flush_storage()
{
    // The view is gone; ask the storage process a question about local storage and wait for
    // the answer (or the deadline) so that the page's last writes reach the disk before the
    // process ends without clean-up.
    if (!view || !view->data_manager) return;
    bool done = false;
    webkit_website_data_manager_fetch(view->data_manager.get(), WEBKIT_WEBSITE_DATA_LOCAL_STORAGE,
                                      nullptr, on_storage_fetched, &done);
    const gint64 deadline = g_get_monotonic_time() + STORAGE_FLUSH_DEADLINE_US;
    while (!done && g_get_monotonic_time() < deadline)
        g_main_context_iteration(nullptr, FALSE);
}

Shell::Shell(ShellOptions options) : m_impl(std::make_unique<Impl>(*this, std::move(options)))
{
    mark_main_thread();
}

Shell::~Shell() = default;

void Shell::register_plugin(Plugin plugin)
{
    m_impl->plugins.push_back(std::move(plugin));
}

void Shell::set_command_sink(CommandSink sink)
{
    std::lock_guard lock(m_impl->sink_mutex);
    m_impl->sink = std::make_shared<CommandSink>(std::move(sink));
}

Result<void> Shell::build(const AppContext& context)
{
    return m_impl->build(context);
}

int Shell::run()
{
    assert(on_main_thread());
    if (!m_impl->quitting) {
        m_impl->loop_running = true;
        gtk_main();
        m_impl->loop_running = false;
    }
    m_impl->flush_storage();
    return m_impl->exit_code;
}

void Shell::quit(int code)
{
    m_impl->exit_code = code;
    m_impl->end_loop();
}

ResourceTable& Shell::resources()
{
    return m_impl->resources;
}

const ShellOptions& Shell::options() const
{
    return m_impl->options;
}

Shell::View* Shell::view()
{
    return m_impl->view.get();
}

} // namespace nivora::shell
