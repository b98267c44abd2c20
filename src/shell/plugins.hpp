#pragma once

#include "shell/shell.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace nivora::shell {

// The shell's own plug-ins, added after the ones start-up registers: path, event, window,
// webview, app, resources, image, menu, tray, drop. Granted commands without a handler here answer
// not_supported().
void add_builtin_plugins(std::vector<Plugin>& plugins);

Plugin window_plugin();
Plugin app_plugin();
Plugin webview_plugin();
Plugin resources_plugin();
Plugin drop_plugin(); // file_drop.cpp: the bytes of the latest drop's files

// Answer helpers for plug-in commands.
inline void answer_json(PluginCall& call, Json value)
{
    call.respond(Answer(std::move(value)));
}
inline void answer_error(PluginCall& call, std::string message)
{
    call.respond(Error{std::move(message)});
}

// The call's {rid}, a number of the shell's resource table; on a bad one, answers the call with
// the error and gives none.
std::optional<ResourceTable::Rid> read_rid(PluginCall& call, std::string_view command);

} // namespace nivora::shell
