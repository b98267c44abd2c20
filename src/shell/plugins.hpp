#pragma once

#include "shell/shell.hpp"

#include <vector>

namespace nivora::shell {

// The shell's own plug-ins, added after the ones start-up registers: path, event, window,
// webview, app, resources, image, menu, tray. Granted commands without a handler here answer
// not_supported().
void add_builtin_plugins(std::vector<Plugin>& plugins);

Plugin window_plugin();
Plugin app_plugin();
Plugin webview_plugin();
Plugin resources_plugin();

// Answer helpers for plug-in commands.
inline void answer_json(PluginCall& call, Json value)
{
    call.respond(Answer(std::move(value)));
}
inline void answer_error(PluginCall& call, std::string message)
{
    call.respond(Error{std::move(message)});
}

} // namespace nivora::shell
