// Building window "main": the web view's storage and scheme, the bridge's page script, the
// view's settings and the window around it.

#include "platform/paths.hpp"
#include "shell/automation.hpp"
#include "shell/callback_guard.hpp"
#include "shell/ipc.hpp"
#include "shell/plugins.hpp"
#include "shell/shell_impl.hpp"

#include <cassert>
#include <cstdlib>
#include <span>
#include <string>

// Must be zero-terminated text, because bridge_script() copies it into a std::string from the bare
// pointer.
extern "C" const char NIVORA_BRIDGE_SCRIPT[]; // bridge.js, generated into the build

namespace nivora::shell {
namespace {

// $XDG_CACHE_HOME when absolute, else ~/.cache.
std::string cache_home()
{
    const char* value = std::getenv("XDG_CACHE_HOME");
    // An empty or relative value fails the '/' test and falls through: "cache" is ignored, while
    // "/var/c" is returned as it stands.
    if (value && value[0] == '/') return value;
    const char* home = std::getenv("HOME");
    // The conditional settles on one path before "/.cache" is appended: HOME="/home/u" gives
    // "/home/u/.cache", and an unset or relative HOME falls back to GLib's own lookup.
    return std::string(home && home[0] == '/' ? home : g_get_home_dir()) + "/.cache";
}

// WebKit calls this from C, so no exception may leave it. guarded() reports a failed handler as
// false, and `data` is the Impl that build() registered with the scheme.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) noexcept
{
    const bool served =
        guarded("page request", [&] { impl_of(data)->handle_scheme_request(request); });
    // The request still has to be finished, or the page would go on waiting for this load.
    if (!served) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "request failed"));
        webkit_uri_scheme_request_finish_error(request, error.get());
    }
}

// Gives null for an empty, undecodable or unsupported image. build() then leaves the window
// without an icon of its own rather than failing.
GObjectPtr<GdkPixbuf> load_icon(std::span<const unsigned char> png)
{
    if (png.empty()) return nullptr;
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return nullptr;
    GError* raw = nullptr;
    // Decoding ends only in close(), which can still reject truncated data, so both calls must
    // succeed. The && also stops close() from writing a second error over the one already in
    // `raw`.
    const bool loaded = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &raw) &&
                        gdk_pixbuf_loader_close(loader.get(), &raw);
    GErrorPtr error(raw);
    if (!loaded) return nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    // The loader owns the pixbuf and is released on return, so the caller is handed a reference of
    // its own.
    return pixbuf ? GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf))) : nullptr;
}

// Writes this run's settings into the script as JSON text, so the marker must stand where a
// JavaScript object literal is valid.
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
    // Only the first marker is replaced. A script without one is returned unchanged and no error
    // is raised.
    if (at != std::string::npos) script.replace(at, marker.size(), to_json_text(settings));
    return script;
}

GObjectPtr<WebKitSettings> view_settings(const ShellOptions& options, const AppConfig& config)
{
    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), config.debug_build);
    // Page console output reaches the program's stdout in automation runs only.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), options.automation);
    webkit_settings_set_enable_media_stream(settings.get(), FALSE); // dictation records natively
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
    return settings;
}

} // namespace

Result<void> Shell::Impl::build(const AppContext& app)
{
    assert(on_main_thread());
    // Stored before the steps below, since the icon is later read through context.assets.
    context = app;
    const AppConfig& config = *app.config;
    responder->set_cors_origin(std::string(config.dev_url));

    // The identifier names the program for the desktop: WM_CLASS, the Wayland app id, and so
    // the installed desktop entry and icons.
    g_set_prgname(std::string(config.identifier).c_str());
    g_set_application_name(std::string(config.product_name).c_str());
    // Nothing of the view exists yet at this point, so a missing display returns before there is
    // anything to take down.
    if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
    gdk_set_program_class(std::string(config.identifier).c_str()); // gtk_init capitalises its own

    // Filled before the page starts loading, so that its first command already finds the handlers.
    add_builtin_plugins(plugins);

    // A data folder that cannot be made is not the shell's failure to report: the set-up step
    // that follows fails on it with its own text.
    std::string data_dir = options.data_dir;
    // An explicit option wins, then the platform's data folder plus "webview". If that folder is
    // unavailable, identifier "a.b" gives <cache home>/a.b/data.
    if (data_dir.empty()) {
        auto folder = platform::data_dir();
        data_dir = folder ? (*folder / "webview").string()
                          : cache_home() + "/" + std::string(config.identifier) + "/data";
    }
    // WebKit would make the folders with its own modes; per-user data is private.
    (void)platform::create_private_dir(data_dir);
    // With the same identifier this is <cache home>/a.b/webview, so it stays apart from the
    // fallback data folder.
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
    // Secure makes WebKit treat the scheme's pages as it does https ones. CORS-enabled lets
    // cross-origin requests to the scheme go through CORS checks instead of being refused
    // outright.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    // `this` is passed without a destroy callback, so the Impl must live as long as the context
    // can deliver requests.
    webkit_web_context_register_uri_scheme(v.context.get(), scheme.c_str(), on_scheme_request, this,
                                           nullptr);

    // Has to precede the creation of the web view, whose "is-controlled-by-automation" property is
    // fixed at construction.
    if (options.automation) enable_automation(v.context.get(), &v);

    v.content.reset(webkit_user_content_manager_new());
    const std::string script = bridge_script(options, config);
    const std::string allow = std::string(APP_ORIGIN) + "/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    // The script carries the invoke key, so it goes to the top frame and not to embedded ones.
    // Injecting at document start makes the bridge ready before the page's own scripts run.
    UserScriptPtr user_script(
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                               config.dev_url.empty() ? allow_list : nullptr, nullptr));
    webkit_user_content_manager_add_script(v.content.get(), user_script.get());

    GObjectPtr<WebKitSettings> settings = view_settings(options, config);
    // The context and the content manager can only be given at construction, so both are complete
    // by now. The new widget's reference is floating until gtk_container_add() takes it.
    v.web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", v.context.get(),
                                              "user-content-manager", v.content.get(), "settings",
                                              settings.get(), "is-controlled-by-automation",
                                              options.automation ? TRUE : FALSE, nullptr));

    WebKitWebView* web_view = v.web_view;
    // The first function moves the hub's work to the main thread, where WebKit calls belong; the
    // second runs a finished batch in the page. It holds a bare pointer, so no batch may be
    // delivered after the widget is gone.
    v.hub = ChannelHub::create([](std::function<void()> task) { post_to_main(std::move(task)); },
                               [web_view](const std::string& batch) {
                                   // The byte length is passed explicitly. With no callback, a
                                   // batch's result or script error is not reported back here.
                                   webkit_web_view_evaluate_javascript(
                                       web_view, batch.c_str(), gssize(batch.size()), nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
                               });

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    v.window = GTK_WINDOW(window);
    gtk_window_set_title(v.window, std::string(config.window.title).c_str());
    gtk_window_set_default_size(v.window, config.window.width, config.window.height);
    // Only the minimum size is flagged in the hints, so the zeros in the other fields have no
    // effect.
    GdkGeometry geometry{};
    geometry.min_width = config.window.min_width;
    geometry.min_height = config.window.min_height;
    gtk_window_set_geometry_hints(v.window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(v.window, config.window.decorations);
    gtk_window_set_resizable(v.window, TRUE);
    if (auto icon = load_icon(context.assets->icon_png()))
        gtk_window_set_icon(v.window, icon.get());

    // The handlers below read the view's widgets, so they are connected after both exist and
    // before the load, which lets them see its first events.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));
    connect_policy_signals();
    connect_frame_signals();
    connect_close_signals();
    connect_drop_signals();

    // A window.url of "index.html" gives APP_ORIGIN + "/index.html". A development server is
    // opened at its root, and window.url is not used.
    const std::string start = config.dev_url.empty()
                                  ? std::string(APP_ORIGIN) + "/" + std::string(config.window.url)
                                  : std::string(config.dev_url) + "/";
    webkit_web_view_load_uri(web_view, start.c_str());
    gtk_widget_show_all(window);
    gtk_window_present(v.window);
    // Puts keyboard input in the page from the start, without a first click.
    gtk_widget_grab_focus(GTK_WIDGET(web_view));
    return {};
}

} // namespace nivora::shell
