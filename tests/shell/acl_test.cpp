/*
 * Pins down which plugin commands the main window may call. app_capability supplies one window
 * label and a list of granted names, and acl_allows answers for a name, a calling window and
 * whether the page is local. split_plugin_command takes names of the form "plugin:window|close"
 * apart, and the first test uses it to count the grants per plugin. Adding or removing a grant
 * therefore means changing the total and the count of its plugin here.
 */
#include "shell/acl.hpp"
#include "shell/config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace nivora::shell {
namespace {

TEST(Acl, CapabilityResolvesToTheGrantedCommandsOnly)
{
    const Capability capability = app_capability();
    EXPECT_EQ(capability.window_label, "main");
    EXPECT_EQ(capability.grants.size(), 102u);
    // Sorting lets equal neighbours pass, so the set is needed as well: its size equals the list's
    // when there are no duplicates.
    EXPECT_TRUE(std::is_sorted(capability.grants.begin(), capability.grants.end()));
    EXPECT_EQ(std::set<std::string_view>(capability.grants.begin(), capability.grants.end()).size(),
              capability.grants.size());

    std::map<std::string, int> per_plugin;
    for (auto grant : capability.grants) {
        std::string_view plugin, command;
        ASSERT_TRUE(split_plugin_command(grant, plugin, command)) << grant;
        ++per_plugin[std::string(plugin)];
    }
    // The counts add up to the 102 above. Maps are compared whole, so a grant for a plugin not
    // listed here fails even if the total still fits.
    const std::map<std::string, int> expected = {
        {"app", 8},     {"event", 4},     {"image", 5},   {"menu", 22},
        {"path", 8},    {"resources", 1}, {"tray", 12},   {"webview", 4},
        {"window", 32}, {"updater", 4},   {"process", 1}, {"drop", 1},
    };
    EXPECT_EQ(per_plugin, expected);
}

TEST(Acl, ChecksNameWindowAndPage)
{
    struct Case {
        const char* name;
        const char* label;
        bool local;
        bool allowed;
    };
    // Name, window and page must all fit: minimize passes for the local main window and fails once
    // the label or the local flag changes. Related commands are granted one by one, so
    // toggle_maximize is allowed and maximize is not. A name without the plugin prefix is refused
    // too.
    const Case cases[] = {
        {"plugin:window|minimize", "main", true, true},
        {"plugin:window|toggle_maximize", "main", true, true},
        {"plugin:window|close", "main", true, true},
        {"plugin:window|is_maximized", "main", true, true},
        {"plugin:window|start_dragging", "main", true, true},
        {"plugin:window|internal_toggle_maximize", "main", true, true},
        {"plugin:window|set_title", "main", true, false},
        {"plugin:window|set_size", "main", true, false},
        {"plugin:window|maximize", "main", true, false},
        {"plugin:window|hide", "main", true, false},
        {"plugin:window|create", "main", true, false},
        {"plugin:process|restart", "main", true, true},
        {"plugin:process|exit", "main", true, false},
        {"plugin:notification|notify", "main", true, false},
        {"plugin:notification|is_permission_granted", "main", true, false},
        {"plugin:updater|check", "main", true, true},
        {"plugin:updater|download_and_install", "main", true, true},
        {"plugin:resources|close", "main", true, true},
        {"plugin:app|version", "main", true, true},
        {"plugin:webview|internal_toggle_devtools", "main", true, true},
        // Another window or a page that is not the embedded one gets nothing.
        {"plugin:window|minimize", "other", true, false},
        {"plugin:window|minimize", "Main", true, false},
        {"plugin:window|minimize", "main", false, false},
        {"plugin:app|version", "main", false, false},
        // Names are compared byte for byte.
        {"plugin:Window|minimize", "main", true, false},
        {"plugin:window|minimize ", "main", true, false},
        {"settings_get", "main", true, false},
    };
    const Capability capability = app_capability();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " from " + c.label +
                     (c.local ? " (local)" : " (remote)"));
        EXPECT_EQ(acl_allows(capability, c.name, c.label, c.local), c.allowed);
    }
}

TEST(Acl, RefusalNamesTheCommand)
{
    EXPECT_EQ(acl_refusal("plugin:window|set_title"), "plugin:window|set_title not allowed by ACL");
}

TEST(Acl, SplitsPluginCommandNames)
{
    std::string_view plugin, command;
    ASSERT_TRUE(split_plugin_command("plugin:window|start_dragging", plugin, command));
    EXPECT_EQ(plugin, "window");
    EXPECT_EQ(command, "start_dragging");
    // Each name breaks one rule: no prefix, nothing after the prefix, no bar, an empty plugin, an
    // empty command, and a prefix with a capital letter.
    for (const char* bad : {"settings_get", "plugin:", "plugin:window", "plugin:|close",
                            "plugin:window|", "Plugin:window|close"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(split_plugin_command(bad, plugin, command));
    }
}

} // namespace
} // namespace nivora::shell
