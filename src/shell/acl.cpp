/*
 * Decides whether the page may run a plug-in command and takes such names apart. A call must come
 * from the local page and the capability's own window before its name is looked up among the
 * grants.
 */
#include "shell/acl.hpp"

#include "shell/config.hpp"

#include <algorithm>

namespace nivora::shell {

Capability app_capability()
{
    return Capability{granted_commands(), capability_label()};
}

bool acl_allows(const Capability& capability, std::string_view full_name, std::string_view label,
                bool local_page)
{
    if (!local_page || label != capability.window_label) return false;
    // Binary search relies on the grants being sorted; in an unsorted list, granted names could be
    // refused.
    return std::binary_search(capability.grants.begin(), capability.grants.end(), full_name);
}

std::string acl_refusal(std::string_view full_name)
{
    return std::string(full_name) + " not allowed by ACL";
}

bool split_plugin_command(std::string_view full_name, std::string_view& plugin,
                          std::string_view& command)
{
    constexpr std::string_view PREFIX = "plugin:";
    if (full_name.substr(0, PREFIX.size()) != PREFIX) return false;
    const std::string_view rest = full_name.substr(PREFIX.size());
    const auto bar = rest.find('|');
    // Both parts must be non-empty. Only the first bar splits: "plugin:a|b|c" gives "a" and "b|c".
    // The outputs stay untouched on failure.
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return false;
    plugin = rest.substr(0, bar);
    command = rest.substr(bar + 1);
    return true;
}

} // namespace nivora::shell
