#pragma once

// The shell's implementation object, shared by the files that each serve one concern of it:
// building the window (window_build.cpp), the page's requests (page_calls.cpp), the scheme's
// answers (scheme_response.hpp), the web view's policy (web_view_policy.cpp), the window frame
// (window_frame.cpp) and the close (close_wait.cpp). Not for other folders.

#include "platform/runtime.hpp"
#include "shell/scheme_response.hpp"
#include "shell/shell.hpp"
#include "shell/view.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nivora::shell {

struct CloseWait;

struct Shell::Impl {
    Impl(Shell& owner, ShellOptions options_);
    ~Impl();

    Shell& shell;
    ShellOptions options;
    AppContext context;
    std::vector<Plugin> plugins;
    CommandSink sink; // main thread
    ResourceTable resources;
    std::shared_ptr<SchemeResponder> responder = std::make_shared<SchemeResponder>();
    platform::Runtime workers; // assets, large call bodies and the plug-ins' long work
    std::unique_ptr<View> view;
    std::shared_ptr<CloseWait> close_wait; // the callbacks of the wait hold it weakly
    int exit_code = 0;
    bool loop_running = false;
    bool quitting = false;

    bool is_app_page(std::string_view uri) const;
    const Plugin* find_plugin(std::string_view name) const;

    // window_build.cpp
    Result<void> build(const AppContext& app);

    // page_calls.cpp
    void handle_scheme_request(WebKitURISchemeRequest* request);
    void serve_asset(GObjectPtr<WebKitURISchemeRequest> request, std::string path);
    void handle_ipc(GObjectPtr<WebKitURISchemeRequest> request, std::string_view path);
    // Runs a parsed call on the main thread: a plug-in's, the shell's own, or the sink's.
    void dispatch(Call call, bool local_page, Respond respond);

    // web_view_policy.cpp, window_frame.cpp, close_wait.cpp: their signals on the new view.
    void connect_policy_signals();
    void connect_frame_signals();
    void connect_close_signals();
    void connect_drop_signals(); // file_drop.cpp

    // close_wait.cpp
    void ask_page_before_close();
    void end_loop();
    void flush_storage();
};

inline Shell::Impl* impl_of(gpointer data)
{
    return static_cast<Shell::Impl*>(data);
}

} // namespace nivora::shell
