#pragma once

#include "base/call.hpp"
#include "base/result.hpp"
#include "shell/assets.hpp"
#include "shell/config.hpp"
#include "shell/main_loop.hpp"
#include "shell/resources.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The desktop shell: one GTK window with one web view showing the embedded front end, and the
// bridge that carries the page's command calls to the back end and channel messages back. It
// knows commands only as names with JSON or bytes in and out.
namespace nivora::shell {

// Takes a call of the program's own commands (any name that is not a plug-in's or the shell's
// own) and answers it exactly once, later, through `respond`; an unknown name is answered too.
// Called on the main thread; it must not block.
using CommandSink = std::function<void(Call call, Respond respond)>;

class Shell;

// One plug-in command call; runs on the main thread.
struct PluginCall {
    Shell& shell;
    const Call& request;
    std::string_view full_name; // "plugin:window|minimize"
    Respond respond;
};
using PluginCommand = std::function<void(PluginCall& call)>;

struct Plugin {
    std::string name;
    std::map<std::string, PluginCommand, std::less<>> commands;
};

struct ShellOptions {
    std::string invoke_key;  // platform::invoke_key()
    bool automation = false; // --automation: WebDriver may drive the view; the page's test hook
    std::string data_dir;    // the web view's storage; default <data folder>/webview
    std::string cache_dir;   // default <XDG cache home>/<identifier>/webview
};

// What the configuration and the embedded front end give the shell for one run.
struct AppContext {
    const AppConfig* config = nullptr;
    const AssetTable* assets = nullptr;
};

// The context of this run from the compiled-in configuration and the asset table that start-up
// hands in. Fails when the version or the development address does not parse. Any thread.
Result<AppContext> generated_context(const AssetTable& assets);

// The text of a granted command that this platform leaves out.
std::string not_supported(std::string_view full_name);

class Shell {
public:
    // Plain set-up; nothing of GTK yet. Main thread.
    explicit Shell(ShellOptions options);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Plug-ins answer "plugin:<name>|<command>" calls that pass the permission check. Register
    // before build(); build() adds the shell's own after them.
    void register_plugin(Plugin plugin);

    // Where calls of the program's own commands go. Until one is set they are refused. Main
    // thread.
    void set_command_sink(CommandSink sink);

    // Runs `task` on a thread of its own, for plug-in work that waits on the network or the
    // disk; the shell's end waits for it. Any thread; what `task` throws is logged.
    void spawn_thread(const char* name, std::function<void()> task);

    // Opens the display, creates window "main" and starts loading the page. No page request is
    // served before run() starts the loop. The error is for "error while running Nivora".
    Result<void> build(const AppContext& context);

    // Runs the main loop until the window is closed or quit() is called, with the web view's
    // storage written to disk by then. Returns the exit code; the caller ends the process.
    int run();

    // Ends run() with `code` (main thread).
    void quit(int code);

    // Handles that the page holds by number (update downloads); "plugin:resources|close" drops one.
    ResourceTable& resources();

    const ShellOptions& options() const;

    // The GTK side and the bridge's state, for the shell's own code (view.hpp, shell_impl.hpp).
    struct View;
    View* view();
    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// Plug-ins that start-up registers, in this order: this one, then the updater and process
// plug-ins of update_plugins.hpp. Their commands other than those listed in the capability are
// never reached (the check refuses them first).
Plugin notification_plugin();

// A desktop notification (libnotify), shown at once. Any thread.
Result<void> show_notification(const std::string& title, const std::string& body);

} // namespace nivora::shell
