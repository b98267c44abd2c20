/*
 * Fills the table of plug-ins that the shell ships with and defines the command handlers of three
 * of them: app, webview and resources. Handlers capture nothing: they read the configuration, the
 * view or the resource table through the call at the moment it runs, then answer it before
 * returning. Calls end in answer_json() or answer_error(), and a helper that has already answered
 * signals that by giving its caller nothing.
 */
#include "shell/plugins.hpp"

#include "base/json_read.hpp"
#include "shell/view.hpp"

namespace nivora::shell {

namespace {

// The plug-in can be found by name but holds no handlers, so its granted commands end in the
// not_supported() answer.
Plugin empty_plugin(std::string name)
{
    return Plugin{std::move(name), {}};
}

} // namespace

// Appends after whatever the vector holds. Shell::Impl::find_plugin() takes the first match, so a
// plug-in registered earlier under one of these names would hide the one added here.
void add_builtin_plugins(std::vector<Plugin>& plugins)
{
    plugins.push_back(empty_plugin("path"));
    plugins.push_back(empty_plugin("event"));
    plugins.push_back(window_plugin());
    plugins.push_back(webview_plugin());
    plugins.push_back(app_plugin());
    plugins.push_back(resources_plugin());
    plugins.push_back(empty_plugin("image"));
    plugins.push_back(empty_plugin("menu"));
    plugins.push_back(empty_plugin("tray"));
    plugins.push_back(drop_plugin());
}

Plugin app_plugin()
{
    Plugin plugin{"app", {}};
    plugin.commands["version"] = [](PluginCall& call) {
        answer_json(call, std::string(app_config().version));
    };
    plugin.commands["name"] = [](PluginCall& call) {
        answer_json(call, std::string(app_config().product_name));
    };
    plugin.commands["identifier"] = [](PluginCall& call) {
        answer_json(call, std::string(app_config().identifier));
    };
    // Gives the same value as `version`; the configuration's version serves for both.
    plugin.commands["shell_version"] = [](PluginCall& call) {
        answer_json(call, std::string(app_config().version));
    };
    plugin.commands["supports_multiple_windows"] = [](PluginCall& call) {
        answer_json(call, false);
    };
    return plugin;
}

Plugin webview_plugin()
{
    Plugin plugin{"webview", {}};
    plugin.commands["get_all_webviews"] = [](PluginCall& call) {
        const std::string label(app_config().window.label);
        // Json::array() keeps the outer level a list, while the inner braces become an object
        // because each pair starts with a string. For the label "main" the page gets
        // [{"label":"main","windowLabel":"main"}].
        answer_json(call, Json::array({Json{{"label", label}, {"windowLabel", label}}}));
    };
    // A constant that needs no view, so unlike webview_size it also answers once the window is
    // gone.
    plugin.commands["webview_position"] = [](PluginCall& call) {
        answer_json(call, Json{{"x", 0}, {"y", 0}});
    };
    plugin.commands["webview_size"] = [](PluginCall& call) {
        Shell::View* view = call.shell.view();
        // Two separate cases: no view was made, or the object is still there but marked destroyed.
        // Either way its widget must not be touched.
        if (!view || view->destroyed) return answer_error(call, "the window is gone");
        GtkWidget* widget = GTK_WIDGET(view->web_view);
        // GTK allocates in logical pixels and the page is given device pixels: 800 by 600 at scale
        // factor 2 is answered as 1600 by 1200.
        const int scale = gtk_widget_get_scale_factor(widget);
        answer_json(call, Json{{"width", gtk_widget_get_allocated_width(widget) * scale},
                               {"height", gtk_widget_get_allocated_height(widget) * scale}});
    };
    plugin.commands["internal_toggle_devtools"] = [](PluginCall& call) {
        Shell::View* view = call.shell.view();
        // The inspector exists only in debug builds.
        if (!app_config().debug_build || !view || view->destroyed) {
            return answer_error(call, not_supported(call.full_name));
        }
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(view->web_view);
        // An inspector in a window of its own is not attached but does have a web view, so both
        // tests are needed to recognise an open one.
        if (webkit_web_inspector_is_attached(inspector) ||
            webkit_web_inspector_get_web_view(inspector)) {
            webkit_web_inspector_close(inspector);
        } else {
            webkit_web_inspector_show(inspector);
        }
        answer_json(call, nullptr);
    };
    return plugin;
}

Plugin resources_plugin()
{
    Plugin plugin{"resources", {}};
    plugin.commands["close"] = [](PluginCall& call) {
        auto rid = read_rid(call, "close");
        // read_rid() has already answered with the error; answering here too would be a second
        // answer to the same call.
        if (!rid) return;
        // Only the table's reference goes. Code that got the object from get() keeps it alive, and
        // closing the same number twice gives the error below.
        if (!call.shell.resources().close(*rid)) {
            return answer_error(call, "resource id " + std::to_string(*rid) + " is invalid");
        }
        answer_json(call, nullptr);
    };
    return plugin;
}

std::optional<ResourceTable::Rid> read_rid(PluginCall& call, std::string_view command)
{
    const Json& args = call.request.args;
    const std::string prefix = "invalid args `rid` for command `" + std::string(command) + "`: ";
    // This has to come before args["rid"], since looking up a missing key in a const Json is
    // undefined. It is also false when the arguments are not an object.
    if (!args.contains("rid")) {
        answer_error(call,
                     prefix + "command " + std::string(command) + " missing required key rid");
        return std::nullopt;
    }
    const Json& rid = args["rid"];
    // Refuses -1, 1.5 and "3" by type. The range is compared in 64 bits, before the cast:
    // 4294967296 would otherwise narrow to 0.
    if (!rid.is_number_unsigned() || rid.get<std::uint64_t>() > UINT32_MAX) {
        answer_error(call, prefix + json_read::invalid_type(rid, "u32").message);
        return std::nullopt;
    }
    return static_cast<ResourceTable::Rid>(rid.get<std::uint64_t>());
}

} // namespace nivora::shell
