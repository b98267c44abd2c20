// The desktop program: one window showing the embedded front end, with the back end behind it.

#include "app/backend.hpp"
#include "lib/command.hpp"
#include "lib/router.hpp"
#include "platform/http.hpp"
#include "platform/runtime.hpp"
#include "platform/updater/install.hpp"
#include "platform/updater/updater.hpp"
#include "platform/z85.hpp"
#include "shell/shell.hpp"
#include "shell/update_plugins.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <pthread.h>
#include <string>
#include <string_view>
#include <utility>

namespace {

using namespace nivora;

// The context is built on a thread of its own with this stack; nothing here needs it on Linux,
// but the failure path (and its text) stays as designed.
constexpr std::size_t CONTEXT_STACK_BYTES = std::size_t{8} * 1024u * 1024u;
constexpr int EXIT_STARTUP_FAILED = 101;

[[noreturn]] void fail(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(EXIT_STARTUP_FAILED);
}

struct ContextJob {
    const shell::AssetTable* assets;
    Result<shell::AppContext> context = Error{"the context thread did not run"};
};

void* build_context(void* data) noexcept
{
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->context = shell::generated_context(*job->assets);
    } catch (const std::exception& ex) {
        job->context = Error{ex.what()};
    } catch (...) {
        job->context = Error{"unknown failure"};
    }
    return nullptr;
}

shell::AppContext make_context(const shell::AssetTable& assets)
{
    ContextJob job{&assets};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONTEXT_STACK_BYTES);
    pthread_t thread;
    const int started = pthread_create(&thread, &attributes, build_context, &job);
    pthread_attr_destroy(&attributes);
    if (started != 0)
        fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(started));
    pthread_setname_np(thread, "context");
    pthread_join(thread, nullptr);
    if (!job.context)
        fail("generated context failed during creation: " + job.context.error().message);
    return *job.context;
}

// The one updater of the run, replacing the executable this process was started from.
shell::Plugin make_updater_plugin(const Result<platform::updater::Launch>& launch)
{
    using namespace platform::updater;
    auto http = platform::HttpClient::create();
    if (!http)
        return shell::updater_plugin(nullptr,
                                     "the updater is unavailable: " + http.error().message);
    UpdaterConfig config = release_config(std::string(shell::app_config().version));
    if (launch) config.executable = launch->executable;
    return shell::updater_plugin(
        std::make_shared<Updater>(std::move(http).value(), std::move(config)), "");
}

// Never returns: the process ends when the window's loop does, with the loop's code and none of
// the program's own clean-up (detached stream and dictation threads may still be running).
[[noreturn]] void run(bool automation, Result<platform::updater::Launch> launch)
{
    app::migrate_data();

    shell::ShellOptions options;
    options.invoke_key = platform::invoke_key();
    options.automation = automation;
    shell::Shell shell(std::move(options));
    shell.register_plugin(shell::notification_plugin());
    shell.register_plugin(make_updater_plugin(launch));
    auto restart = std::make_shared<shell::Restart>(std::move(launch));
    shell.register_plugin(shell::process_plugin(restart));

    const shell::AppContext context = make_context(shell::embedded_assets());

    // The window "main" is created and starts loading the page; the page's requests are served
    // only once the loop runs, so no command arrives before the set-up below has finished.
    if (auto built = shell.build(context); !built)
        fail("error while running Nivora: " + built.error().message);

    lib::AppHandle handle{.notify = shell::show_notification};
    auto started = app::Backend::start(std::move(handle));
    if (!started) fail("Failed to setup app: " + started.error().message);
    std::unique_ptr<app::Backend> core = std::move(started).value();

    shell.set_command_sink([core = core.get()](Call call, const Respond& respond) {
        std::string name = call.name;
        if (!core->invoke(std::move(call), respond)) respond(Error{lib::Router::not_found(name)});
    });

    int code = shell.run();
    if (restart->requested()) {
        if (auto started = restart->start(); !started) {
            std::fprintf(stderr, "could not restart Nivora: %s\n", started.error().message.c_str());
            code = 1;
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

} // namespace

int main(int argc, char** argv)
{
    platform::bound_allocator_arenas();
    pthread_setname_np(pthread_self(), "main");
    // A restarted copy starts once the old one has let go of its sockets and the database.
    platform::updater::await_restarting_process(std::chrono::seconds(10));
    // Before anything can replace the executable: a restart starts this one again.
    auto launch = platform::updater::record_launch(argc, argv);
    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") automation = true;
    }
    if (automation && !shell::app_config().automation_supported) {
        std::fprintf(stderr, "--automation is not available in this build\n");
        return 2;
    }
    run(automation, std::move(launch));
}
