// The floor of the page's call round trip: a bare WebKitGTK window that serves the same page from
// a folder and answers every POST to nivora://localhost/__ipc/<name> at once, on the main thread,
// with a fixed JSON body. WebDriver drives it as it drives the app (--automation).
//
//   NIVORA_FLOOR_DIST=<front-end folder> NIVORA_FLOOR_ANSWER=<file> shell_floor --automation

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Joined directly with a request path that starts with a slash, so it is given without a trailing
// one.
std::string g_dist;
// One immutable block read at start-up and shared by every call reply, so no disk access enters
// the measured round trip.
GBytes* g_answer = nullptr;
WebKitWebView* g_view = nullptr;

// Reports through found whether the file could be opened, which keeps an empty file apart from a
// missing one.
std::string read_file(const std::string& path, bool& found)
{
    std::ifstream in(path, std::ios::binary);
    found = bool(in);
    return found ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

// Takes what follows the last dot, case-sensitively: "/app.min.js" gives js, and a path without a
// dot falls through to the general type. The exact types matter, because browsers refuse module
// scripts that are not served with a JavaScript type.
const char* mime_of(const std::string& path)
{
    const auto dot = path.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    if (ext == "html") return "text/html";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "css") return "text/css";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "json") return "application/json";
    if (ext == "woff2") return "font/woff2";
    if (ext == "wasm") return "application/wasm";
    return "application/octet-stream";
}

// The same response shape as the app's: status, type and headers set, the body from memory.
void finish(WebKitURISchemeRequest* request, guint status, const char* type, GBytes* body)
{
    // The stream holds its own reference to the bytes, so the caller may drop its reference as
    // soon as this function returns.
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type);
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    // The response takes ownership of the headers, so they are not freed here, unlike the response
    // and the stream below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Called from C code, through which an exception must not travel; noexcept turns one into an
// immediate end of the process.
void on_request(WebKitURISchemeRequest* request, gpointer) noexcept
{
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path && raw_path[0] ? raw_path : "/";
    // Tested before the folder, so a call never looks for a file. Whatever name follows the
    // prefix, the answer is the same.
    if (path.rfind("/__ipc/", 0) == 0) {
        finish(request, 200, "application/json", g_answer);
        return;
    }
    if (path == "/") path = "/index.html";
    bool found = false;
    // A path with ".." anywhere in it is not looked up: found stays false and the reply is a 404
    // with an empty body.
    std::string text = path.find("..") == std::string::npos ? read_file(g_dist + path, found) : "";
    GBytes* body = g_bytes_new(text.data(), text.size());
    finish(request, found ? 200 : 404, found ? mime_of(path) : "text/plain", body);
    g_bytes_unref(body);
}

// Hands WebDriver the window's existing view instead of making a new one. This runs from the main
// loop, after main has set g_view.
GtkWidget* on_create_web_view(WebKitAutomationSession*, gpointer) noexcept
{
    return GTK_WIDGET(g_view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) noexcept
{
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "nivora"); // the browserName the rig asks for
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    const char* dist = std::getenv("NIVORA_FLOOR_DIST");
    const char* answer = std::getenv("NIVORA_FLOOR_ANSWER");
    if (!dist || !answer) {
        std::fprintf(stderr, "set NIVORA_FLOOR_DIST and NIVORA_FLOOR_ANSWER\n");
        return 2;
    }
    g_dist = dist;
    bool found = false;
    const std::string body = read_file(answer, found);
    if (!found) {
        std::fprintf(stderr, "cannot read %s\n", answer);
        return 2;
    }
    g_answer = g_bytes_new(body.data(), body.size());
    // Looked for before gtk_init, which may take arguments out of argv.
    bool automation = false;
    for (int i = 1; i < argc; ++i)
        automation = automation || std::strcmp(argv[i], "--automation") == 0;

    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    // This model switches WebKit's caches off, so the page's files come through on_request on each
    // load.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // The scheme has to be registered before the page is loaded. Marking it secure and
    // CORS-enabled makes WebKit treat the page as coming from a secure origin and lets its fetch
    // calls use the scheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, "nivora");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "nivora");
    webkit_web_context_register_uri_scheme(context, "nivora", on_request, nullptr, nullptr);
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }
    // Both properties can be set only at construction, hence g_object_new. WebKit accepts a view
    // from create-web-view only if it was built as controlled by automation.
    g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                          "is-controlled-by-automation", automation, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // Closing from the page destroys the window, whose destroy signal then ends gtk_main. The plus
    // sign turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    g_signal_connect(g_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer window) {
                         gtk_widget_destroy(GTK_WIDGET(window));
                     }),
                     window);
    webkit_web_view_load_uri(g_view, "nivora://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
