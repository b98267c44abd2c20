#pragma once

#include <span>
#include <string>
#include <string_view>

namespace nivora::shell {

// The grants of one capability: full command names ("plugin:window|minimize"), sorted.
struct Capability {
    std::span<const std::string_view> grants;
    std::string_view window_label;
};

// The compiled-in capability of the page.
Capability app_capability();

// Whether a plug-in command may run for a call made by the page of window `label`. Only the
// locally served page gets grants; a name without a grant is refused. The program's own
// commands are not plug-in commands and are never checked here.
bool acl_allows(const Capability& capability, std::string_view full_name, std::string_view label,
                bool local_page);

// The refusal the page receives.
std::string acl_refusal(std::string_view full_name);

// "plugin:<plugin>|<command>" split into its parts; false for any other form.
bool split_plugin_command(std::string_view full_name, std::string_view& plugin,
                          std::string_view& command);

} // namespace nivora::shell
