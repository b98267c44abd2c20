/*
 * Connects WebDriver sessions to the shell's existing view and answers the bridge's test commands.
 * Enabling automation registers a signal handler on the context; when a session starts, that
 * handler names the application and registers a second one, which hands over the view. Commands
 * take a separate path, through handle_automation_command, and each one it recognises by prefix
 * gets exactly one response.
 */
#include "shell/automation.hpp"

#include "shell/callback_guard.hpp"
#include "shell/view.hpp"

#include <cstdio>

namespace nivora::shell {
namespace {

GtkWidget* on_create_web_view(WebKitAutomationSession*, gpointer data) noexcept
{
    auto* view = static_cast<Shell::View*>(data);
    // The view is looked up when the session asks for it, since enable_automation runs before it
    // exists; until then the answer is null.
    return view->web_view ? GTK_WIDGET(view->web_view) : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                           gpointer data) noexcept
{
    guarded("the automation session's start", [&] {
        const AppConfig& config = app_config();
        ApplicationInfoPtr info(webkit_application_info_new());
        // The session's browserName: WebDriver clients ask for "nivora".
        webkit_application_info_set_name(info.get(), std::string(config.package_name).c_str());
        // Parts that sscanf cannot read keep their zero, so "1.4" is reported as 1.4.0.
        unsigned major = 0, minor = 0, micro = 0;
        std::sscanf(std::string(config.version).c_str(), "%u.%u.%u", &major, &minor, &micro);
        webkit_application_info_set_version(info.get(), guint64(major), guint64(minor),
                                            guint64(micro));
        webkit_automation_session_set_application_info(session, info.get());
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
    });
}

} // namespace

// Both signal handlers receive `view` as a plain pointer, so it must stay alive for as long as
// they can fire.
void enable_automation(WebKitWebContext* context, Shell::View* view)
{
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
}

bool handle_automation_command(const Call& request, const Respond& respond)
{
    constexpr std::string_view PREFIX = "automation:";
    if (request.name.rfind(PREFIX, 0) != 0) return false;
    const std::string command = request.name.substr(PREFIX.size());
    if (command == "channel") {
        auto channel = request.channels.find("onEvent");
        // Tested with contains first, because operator[] on a const JSON object requires the key
        // to exist.
        const Json* count = request.args.contains("count") ? &request.args["count"] : nullptr;
        // The unsigned test turns away negative and fractional counts as well as text. A count of
        // 0 passes and sends no messages.
        if (channel == request.channels.end() || !count || !count->is_number_unsigned()) {
            respond(Error{"automation:channel takes {count, onEvent}"});
            return true;
        }
        const auto total = count->get<std::uint64_t>();
        for (std::uint64_t n = 1; n <= total; ++n)
            channel->second->send(Json{{"n", n}});
        respond(Answer(Json{{"sent", total}}));
        return true;
    }
    if (command == "echo") {
        if (request.body) {
            respond(Answer(*request.body));
        } else {
            respond(Answer(Json{{"args", request.args}, {"headers", request.headers}}));
        }
        return true;
    }
    // The prefix is reserved: an unknown name is answered here with an error and returns true, so
    // it counts as handled.
    respond(Error{"unknown automation command " + command});
    return true;
}

} // namespace nivora::shell
