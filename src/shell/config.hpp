#pragma once

#include <span>
#include <string>
#include <string_view>

namespace nivora::shell {

// The one window the program opens.
struct WindowConfig {
    std::string_view label;
    std::string_view url; // relative to the app origin
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
    bool decorations;
    bool drag_drop; // false: dropped files reach the page as HTML drag events
};

struct UpdaterConfig {
    std::string_view endpoint; // empty in a build that was given none
    std::string_view pubkey;   // Base64 of a minisign public-key file
};

// The configuration compiled into the executable; never read from a file.
struct AppConfig {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier; // also the data folder's name and the desktop's app id
    std::string_view description;
    std::string_view package_name;
    WindowConfig window;
    std::span<const std::string_view> csp; // directives in order, without script hashes
    UpdaterConfig updater;
    std::string_view dev_url; // empty unless this is a development build
    bool automation_supported;
    bool debug_build;
};

const AppConfig& app_config();

// The origin the page is served from, and the prefix of its command calls.
constexpr std::string_view APP_ORIGIN = "nivora://localhost";
constexpr std::string_view APP_SCHEME = "nivora";
constexpr std::string_view IPC_PATH_PREFIX = "/__ipc/";

// The grants of the page's one capability, sorted, as full command names.
std::span<const std::string_view> granted_commands();
std::string_view capability_label();

} // namespace nivora::shell
