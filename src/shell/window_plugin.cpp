/*
 * Answers the page's window commands by reading or steering the one GTK window. Each handler first
 * resolves its call through target(), which either yields the live view or answers the call with
 * an error itself. Plain reads are registered through add_query(), which turns a function from
 * view to JSON into a command; actions and the one query with arguments are registered directly.
 * Sizes and window positions are multiplied by the scale factor on the way out. Dragging depends
 * on the press record kept in the view by the pointer handlers, and closing on a flag set there
 * before the close is requested.
 */
#include "base/json_read.hpp"
#include "shell/plugins.hpp"
#include "shell/view.hpp"

namespace nivora::shell {
namespace {

// The window a call addresses: {label} must name ours when given.
Shell::View* target(PluginCall& call)
{
    // A null result means the call has already been answered, so the caller must return without
    // answering again.
    const Json& args = call.request.args;
    const std::string_view ours = app_config().window.label;
    // A call without a label is taken to mean this window. A label that is not a string is refused
    // like a wrong name, and the type test comes first because get<std::string>() throws on other
    // types.
    if (args.contains("label") &&
        !(args["label"].is_string() && args["label"].get<std::string>() == ours)) {
        answer_error(call, "window " +
                               (args["label"].is_string() ? args["label"].get<std::string>()
                                                          : json_read::describe(args["label"])) +
                               " not found");
        return nullptr;
    }
    Shell::View* view = call.shell.view();
    // Covers both a shell that has no view and a view whose window was destroyed while the call
    // was on its way.
    if (!view || view->destroyed) {
        answer_error(call, "the window is gone");
        return nullptr;
    }
    return view;
}

GdkWindowState window_state(Shell::View& view)
{
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view.window));
    // Asks GDK directly. Before the window is realized there is no GdkWindow, and the zero makes
    // each flag test come out false.
    return window ? gdk_window_get_state(window) : GdkWindowState(0);
}

int scale_of(Shell::View& view)
{
    return gtk_widget_get_scale_factor(GTK_WIDGET(view.window));
}

Json size_json(int width, int height, int scale)
{
    // GTK measures in logical pixels and the page is given device pixels: 1200x800 at scale 2
    // becomes 2400x1600.
    return Json{{"width", width * scale}, {"height", height * scale}};
}

Json monitor_json(GdkMonitor* monitor)
{
    // GDK gives null when it has no such monitor, and the page then receives JSON null in place of
    // an object.
    if (!monitor) return nullptr;
    GdkRectangle geometry{}, work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    // Each monitor is converted with its own scale, not the window's: at scale 2, a 1920-wide
    // logical geometry is reported as 3840.
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return Json{
        {"name", model ? Json(model) : Json(nullptr)},
        {"position", {{"x", geometry.x * scale}, {"y", geometry.y * scale}}},
        {"size", size_json(geometry.width, geometry.height, scale)},
        {"scaleFactor", double(scale)},
        {"workArea",
         {{"position", {{"x", work.x * scale}, {"y", work.y * scale}}},
          {"size", size_json(work.width, work.height, scale)}}},
    };
}

using Query = Json (*)(Shell::View& view);

// Query is a plain function pointer, so only lambdas without captures can be registered; whatever
// a query needs must come from the view or from app_config().
void add_query(Plugin& plugin, const char* name, Query query)
{
    plugin.commands[name] = [query](PluginCall& call) {
        // No else branch is needed, as target() has answered the call when it returns null.
        if (Shell::View* view = target(call)) answer_json(call, query(*view));
    };
}

void toggle_maximize(PluginCall& call)
{
    Shell::View* view = target(call);
    if (!view) return;
    // The direction comes from the window's present state, so a maximize done through the desktop
    // is undone by the next toggle.
    if (window_state(*view) & GDK_WINDOW_STATE_MAXIMIZED) {
        gtk_window_unmaximize(view->window);
    } else {
        gtk_window_maximize(view->window);
    }
    // Maximizing is a request to the window manager. The answer does not wait for it, so an
    // is_maximized sent straight after may still give the old state.
    answer_json(call, nullptr);
}

} // namespace

Plugin window_plugin()
{
    Plugin plugin{"window", {}};
    plugin.commands["minimize"] = [](PluginCall& call) {
        if (Shell::View* view = target(call)) {
            gtk_window_iconify(view->window);
            answer_json(call, nullptr);
        }
    };
    plugin.commands["toggle_maximize"] = toggle_maximize;
    // Both names run the same handler, so a change to it affects both.
    plugin.commands["internal_toggle_maximize"] = toggle_maximize;
    plugin.commands["close"] = [](PluginCall& call) {
        if (Shell::View* view = target(call)) {
            // Answered first, because closing ends the loop that would carry the reply.
            answer_json(call, nullptr);
            // Must be set before the close request, so that the close handling finds the
            // confirmation already there.
            view->close_confirmed = true;   // the button awaited the page's pending work
            gtk_window_close(view->window); // ends the loop, and the process with it
        }
    };
    plugin.commands["start_dragging"] = [](PluginCall& call) {
        Shell::View* view = target(call);
        if (!view) return;
        // A move begun after the button went up would keep the window on the pointer.
        if (view->press.held) {
            // The window manager takes over the pointer and the release may never reach the view.
            // Clearing the flag here keeps a second call from starting another move from the same
            // press.
            view->press.held = false;
            // GDK wants the button, root position and time of the original press, which the page's
            // message does not carry; on_view_press() saved them.
            gtk_window_begin_move_drag(view->window, int(view->press.button),
                                       int(view->press.x_root), int(view->press.y_root),
                                       view->press.time);
        }
        // With no button held this is still a success, just without a move.
        answer_json(call, nullptr);
    };

    // There is one window, so the list is its label alone, for example ["main"].
    add_query(plugin, "get_all_windows",
              [](Shell::View&) { return Json::array({std::string(app_config().window.label)}); });
    add_query(plugin, "scale_factor",
              [](Shell::View& view) { return Json(double(scale_of(view))); });
    add_query(plugin, "inner_size", [](Shell::View& view) {
        int width = 0, height = 0;
        gtk_window_get_size(view.window, &width, &height);
        return size_json(width, height, scale_of(view));
    });
    add_query(plugin, "outer_size", [](Shell::View& view) {
        int width = 0, height = 0;
        gtk_window_get_size(view.window, &width, &height); // undecorated: outer = inner
        return size_json(width, height, scale_of(view));
    });
    // Without a frame the inner and outer positions coincide, so one lambda serves both commands
    // below.
    auto position = [](Shell::View& view) {
        int x = 0, y = 0;
        gtk_window_get_position(view.window, &x, &y);
        const int scale = scale_of(view);
        return Json{{"x", x * scale}, {"y", y * scale}};
    };
    add_query(plugin, "inner_position", position);
    add_query(plugin, "outer_position", position);
    add_query(plugin, "is_fullscreen", [](Shell::View& view) {
        return Json(bool(window_state(view) & GDK_WINDOW_STATE_FULLSCREEN));
    });
    add_query(plugin, "is_minimized", [](Shell::View& view) {
        return Json(bool(window_state(view) & GDK_WINDOW_STATE_ICONIFIED));
    });
    add_query(plugin, "is_maximized", [](Shell::View& view) {
        return Json(bool(window_state(view) & GDK_WINDOW_STATE_MAXIMIZED));
    });
    add_query(plugin, "is_focused",
              [](Shell::View& view) { return Json(bool(gtk_window_is_active(view.window))); });
    add_query(plugin, "is_decorated",
              [](Shell::View& view) { return Json(bool(gtk_window_get_decorated(view.window))); });
    add_query(plugin, "is_resizable",
              [](Shell::View& view) { return Json(bool(gtk_window_get_resizable(view.window))); });
    // These fixed answers do not look at the window, yet they still pass through target(): a wrong
    // label or a closed window gives an error, not the constant.
    add_query(plugin, "is_maximizable", [](Shell::View&) { return Json(true); });
    add_query(plugin, "is_minimizable", [](Shell::View&) { return Json(true); });
    add_query(plugin, "is_closable", [](Shell::View&) { return Json(true); });
    add_query(plugin, "is_enabled", [](Shell::View&) { return Json(true); });
    add_query(plugin, "is_always_on_top", [](Shell::View&) { return Json(false); });
    add_query(plugin, "is_visible", [](Shell::View& view) {
        return Json(bool(gtk_widget_get_visible(GTK_WIDGET(view.window))));
    });
    add_query(plugin, "title", [](Shell::View& view) {
        const char* title = gtk_window_get_title(view.window);
        // GTK returns null for a window without a title, and the page gets an empty string.
        return Json(title ? title : "");
    });
    add_query(plugin, "theme", [](Shell::View& view) {
        gboolean dark = FALSE;
        // The answer follows GTK's prefer-dark setting; the theme's name is not read.
        g_object_get(gtk_widget_get_settings(GTK_WIDGET(view.window)),
                     "gtk-application-prefer-dark-theme", &dark, nullptr);
        return Json(dark ? "dark" : "light");
    });
    add_query(plugin, "current_monitor", [](Shell::View& view) {
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view.window));
        // An unrealized window is on no monitor yet, so the answer is null.
        return window ? monitor_json(gdk_display_get_monitor_at_window(
                            gdk_window_get_display(window), window))
                      : Json(nullptr);
    });
    add_query(plugin, "primary_monitor", [](Shell::View& view) {
        // A display need not have a primary monitor, and monitor_json() turns that into null.
        return monitor_json(
            gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(view.window))));
    });
    add_query(plugin, "available_monitors", [](Shell::View& view) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(view.window));
        Json list = Json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        }
        return list;
    });
    add_query(plugin, "cursor_position", [](Shell::View& view) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(view.window));
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        // These zeros are the answer when the seat has no pointer.
        int x = 0, y = 0;
        if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
        return Json{{"x", double(x)}, {"y", double(y)}};
    });
    // Registered without add_query(), whose queries see only the view and not the call's
    // arguments.
    plugin.commands["monitor_from_point"] = [](PluginCall& call) {
        Shell::View* view = target(call);
        if (!view) return;
        const Json& args = call.request.args;
        // Presence is tested before type because indexing a const JSON object with a missing key
        // is not allowed. The || order keeps each lookup behind its own test.
        if (!args.contains("x") || !args["x"].is_number() || !args.contains("y") ||
            !args["y"].is_number()) {
            return answer_error(call, "monitor_from_point takes {x, y}");
        }
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(view->window));
        // get<int>() drops a fraction, so 10.7 is looked up as 10.
        answer_json(call, monitor_json(gdk_display_get_monitor_at_point(
                              display, args["x"].get<int>(), args["y"].get<int>())));
    };
    return plugin;
}

} // namespace nivora::shell
