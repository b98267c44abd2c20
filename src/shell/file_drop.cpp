// Files dragged in from other programs. WebKit hands the page such a drag without its files, so
// a drag whose URIs are all local files is taken here, before WebKit's own handlers: the page
// hears "over", "leave" and, on the drop, each regular file's name, size and a token it reads the
// bytes by. Any other drag (links, text) stays WebKit's. Nothing here looks at what the files are.

#include "shell/file_drop.hpp"

#include "platform/fs.hpp"
#include "platform/regular_file.hpp"
#include "platform/uuid.hpp"
#include "shell/callback_guard.hpp"
#include "shell/plugins.hpp"
#include "shell/shell_impl.hpp"

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace nivora::shell {
namespace {

constexpr std::string_view URI_LIST = "text/uri-list";
// Shown by the page after "Não consegui ler <name>: ". No real PDF comes near the size bound.
constexpr std::string_view DROPPED_FILE_TOO_LARGE =
    "o arquivo passa de 1 GB, grande demais para importar.";
constexpr std::string_view DROPPED_FILE_GONE = "o arquivo não existe mais.";
constexpr std::string_view DROPPED_FILE_UNOPENED = "não consegui abrir o arquivo.";
constexpr std::string_view DROPPED_NOT_A_FILE = "não é um arquivo comum.";
constexpr std::string_view DROPPED_FILE_UNREAD = "não consegui ler o arquivo até o fim.";

GdkAtom uri_list_target(GdkDragContext* context)
{
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
        const GdkAtom atom = GDK_POINTER_TO_ATOM(t->data);
        GCharPtr name(gdk_atom_name(atom));
        if (name && URI_LIST == name.get()) return atom;
    }
    return GDK_NONE;
}

Shell::View* view_of(gpointer data)
{
    Shell::View* view = static_cast<Shell::Impl*>(data)->view.get();
    return view && !view->destroyed ? view : nullptr;
}

void tell_page(Shell::View& view, const Json& event)
{
    const std::string script =
        "window.__NIVORA_IPC__&&window.__NIVORA_IPC__.fileDrop(" + to_json_text(event) + ")";
    webkit_web_view_evaluate_javascript(view.web_view, script.c_str(), gssize(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A new drag: forget what was decided about the one before.
void start_drag(FileDrag& drag, GdkDragContext* context)
{
    drag = FileDrag{};
    drag.context.reset(GDK_DRAG_CONTEXT(g_object_ref(context)));
}

void hand_over_drop(Shell::View& view)
{
    FileDrop& drop = view.file_drop;
    drop.files.clear(); // a later drop replaces the tokens
    Json files = Json::array();
    for (const auto& path : view.file_drag.paths) {
        // The learner dropped the link, and means its file; the read follows no link itself.
        const Unique<char, ::free> resolved(realpath(path.c_str(), nullptr));
        struct stat info {};
        if (!resolved || stat(resolved.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        DroppedFile file{platform::uuid_v4(), resolved.get()};
        GCharPtr name(g_path_get_basename(path.c_str()));
        GCharPtr display(g_filename_display_name(name.get()));
        files.push_back({{"token", file.token},
                         {"name", display.get()},
                         {"size", std::uint64_t(info.st_size)}});
        drop.files.push_back(std::move(file));
    }
    tell_page(view, Json{{"type", "drop"}, {"files", files}});
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer data) noexcept
{
    gboolean handled = FALSE;
    guarded("drag motion", [&] {
        Shell::View* view = view_of(data);
        if (!view) return;
        FileDrag& drag = view->file_drag;
        if (drag.context.get() != context) {
            const GdkAtom target = uri_list_target(context);
            if (target == GDK_NONE) return; // not a URI list: WebKit's
            start_drag(drag, context);
            drag.state = FileDrag::State::Asking;
            gtk_drag_get_data(widget, context, target, time);
        }
        drag.last_x = x;
        drag.last_y = y;
        drag.last_time = time;
        switch (drag.state) {
        case FileDrag::State::Asking:
            gdk_drag_status(context, GdkDragAction(0), time);
            handled = TRUE;
            break;
        case FileDrag::State::Ours:
            if (!drag.over) {
                drag.over = true;
                tell_page(*view, Json{{"type", "over"}});
            }
            gdk_drag_status(context, GDK_ACTION_COPY, time);
            handled = TRUE;
            break;
        default:
            break; // WebKit's, or a drop already handed over
        }
    });
    return handled;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) noexcept
{
    guarded("drag leave", [&] {
        Shell::View* view = view_of(data);
        if (!view || view->file_drag.context.get() != context) return;
        FileDrag& drag = view->file_drag;
        if (drag.state == FileDrag::State::WebKits) return;
        // GTK sends a leave before each drop too; the decision stays for the drop that follows.
        if (drag.over) {
            drag.over = false;
            tell_page(*view, Json{{"type", "leave"}});
        }
        g_signal_stop_emission_by_name(widget, "drag-leave");
    });
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      gpointer data) noexcept
{
    gboolean handled = FALSE;
    guarded("drag drop", [&] {
        Shell::View* view = view_of(data);
        if (!view || view->file_drag.context.get() != context) return;
        FileDrag& drag = view->file_drag;
        switch (drag.state) {
        case FileDrag::State::Ours:
            gtk_drag_finish(context, TRUE, FALSE, time);
            hand_over_drop(*view);
            drag.state = FileDrag::State::Done;
            handled = TRUE;
            break;
        case FileDrag::State::Asking:
            drag.drop_time = time; // decided when the list arrives
            drag.dropped = true;
            handled = TRUE;
            break;
        default:
            break;
        }
    });
    (void)widget;
    return handled;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint time, gpointer data) noexcept
{
    guarded("drag data", [&] {
        Shell::View* view = view_of(data);
        if (!view || view->file_drag.context.get() != context) return;
        FileDrag& drag = view->file_drag;
        if (drag.state != FileDrag::State::Asking) return; // WebKit's own request
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        GStrvPtr uris(gtk_selection_data_get_uris(selection));
        auto paths = local_paths(uris.get());
        if (!paths) {
            drag.state = FileDrag::State::WebKits;
            if (drag.dropped) {
                gtk_drag_finish(context, FALSE, FALSE, drag.drop_time);
                return;
            }
            // WebKit has seen nothing of this drag yet: hand it the last position again, or it
            // waits for the pointer to move.
            gboolean ignored = FALSE;
            g_signal_emit_by_name(widget, "drag-motion", context, drag.last_x, drag.last_y,
                                  drag.last_time, &ignored);
            return;
        }
        drag.paths = std::move(*paths);
        drag.state = FileDrag::State::Ours;
        if (drag.dropped) {
            gtk_drag_finish(context, TRUE, FALSE, drag.drop_time);
            hand_over_drop(*view);
            drag.state = FileDrag::State::Done;
        } else {
            drag.over = true;
            tell_page(*view, Json{{"type", "over"}});
        }
        (void)time;
    });
}

} // namespace

std::optional<std::vector<std::string>> local_paths(const char* const* uris)
{
    std::vector<std::string> paths;
    for (; uris && *uris; ++uris) {
        GCharPtr scheme(g_uri_parse_scheme(*uris));
        if (!scheme || g_ascii_strcasecmp(scheme.get(), "file") != 0) return std::nullopt;
        gchar* host = nullptr;
        GCharPtr path(g_filename_from_uri(*uris, &host, nullptr));
        GCharPtr owned_host(host);
        if (!path) return std::nullopt;
        if (host && *host && g_ascii_strcasecmp(host, "localhost") != 0) return std::nullopt;
        paths.emplace_back(path.get());
    }
    if (paths.empty()) return std::nullopt;
    return paths;
}

Result<Bytes> read_dropped_file(const std::string& path)
{
    using Kind = platform::ReadFailure::Kind;
    auto bytes = platform::read_regular_file(path, platform::WHOLE_FILE_MAX_BYTES);
    if (bytes) return std::move(bytes).value();
    const auto& failure = bytes.error();
    switch (failure.kind) {
    case Kind::Open:
        return Error{std::string(failure.error_number == ENOENT ? DROPPED_FILE_GONE
                                                                : DROPPED_FILE_UNOPENED)};
    case Kind::NotRegular:
        return Error{std::string(DROPPED_NOT_A_FILE)};
    case Kind::TooLarge:
        return Error{std::string(DROPPED_FILE_TOO_LARGE)};
    case Kind::Read:
        break;
    }
    return Error{std::string(DROPPED_FILE_UNREAD)};
}

void Shell::Impl::connect_drop_signals()
{
    // Connected, not after: these run before the view's class handlers, which are WebKit's.
    GObject* widget = G_OBJECT(view->web_view);
    g_signal_connect(widget, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(widget, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
}

Plugin drop_plugin()
{
    Plugin plugin{"drop", {}};
    // {token} of a file of the latest drop → its bytes. Read off the main loop: a large file
    // would stall the window.
    plugin.commands["read"] = [](PluginCall& call) {
        const Json& args = call.request.args;
        if (!args.contains("token") || !args["token"].is_string()) {
            return answer_error(call, "invalid args `token` for command `read`: expected a string");
        }
        Shell::View* view = call.shell.view();
        if (!view || view->destroyed) return answer_error(call, "the window is gone");
        const std::string token = args["token"].get<std::string>();
        const std::string* path = nullptr;
        for (const auto& file : view->file_drop.files) {
            if (file.token == token) path = &file.path;
        }
        if (!path) return answer_error(call, "no file of the latest drop has this token");
        call.shell.spawn_thread("drop read", [path = *path, respond = call.respond] {
            auto bytes = read_dropped_file(path);
            if (!bytes) return respond(bytes.error());
            respond(Answer(std::move(*bytes)));
        });
    };
    return plugin;
}

} // namespace nivora::shell
