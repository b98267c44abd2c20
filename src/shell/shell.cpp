/*
 * Implements the public face of the shell, mostly by forwarding to Impl, which holds the plug-ins,
 * the view, the workers and the loop's state. The expected order is to construct, register
 * plug-ins, build() and then run(). The exit code travels from quit() through Impl to the return
 * of run().
 */
#include "shell/shell.hpp"

#include "platform/updater/semver.hpp"
#include "shell/ipc.hpp"
#include "shell/shell_impl.hpp"

#include <cassert>
#include <utility>

namespace nivora::shell {
namespace {

constexpr std::size_t BRIDGE_WORKERS = 2; // assets and large bodies; commands run on the core's

} // namespace

std::string not_supported(std::string_view full_name)
{
    return std::string(full_name) + " is not supported on this platform";
}

Result<AppContext> generated_context(const AssetTable& assets)
{
    const AppConfig& config = app_config();
    // parse_semver also takes a leading "v", which a version of ours never has.
    if (config.version.starts_with('v') || !platform::updater::parse_semver(config.version)) {
        return Error{"the version `" + std::string(config.version) + "` is not a semantic version"};
    }
    // An empty address means no development server and passes; any other must belong to this one
    // origin.
    if (!config.dev_url.empty() && !uri_has_origin(config.dev_url, "http://127.0.0.1:1420")) {
        return Error{"the development address `" + std::string(config.dev_url) + "` is not usable"};
    }
    // Only pointers are kept, so `assets` must outlive the context and the shell built from it.
    return AppContext{&config, &assets};
}

Shell::Impl::Impl(Shell& owner, ShellOptions options_)
    : shell(owner), options(std::move(options_)), workers(BRIDGE_WORKERS)
{
}

Shell::Impl::~Impl()
{
    responder->view_gone(); // answers still queued find nobody to answer
}

bool Shell::Impl::is_app_page(std::string_view uri) const
{
    // The configuration pointer is null until a context is set; until then only the app's own
    // origin counts.
    return uri_has_origin(uri, APP_ORIGIN) || (context.config && !context.config->dev_url.empty() &&
                                               uri_has_origin(uri, context.config->dev_url));
}

const Plugin* Shell::Impl::find_plugin(std::string_view name) const
{
    for (const auto& plugin : plugins) {
        // Points into the vector, so a later register_plugin() may leave it dangling; use it at
        // once.
        if (plugin.name == name) return &plugin;
    }
    return nullptr;
}

Shell::Shell(ShellOptions options) : m_impl(std::make_unique<Impl>(*this, std::move(options)))
{
    mark_main_thread();
}

// Defined here because the unique_ptr needs the complete Impl to delete it, and shell.hpp only
// declares it.
Shell::~Shell() = default;

void Shell::register_plugin(Plugin plugin)
{
    m_impl->plugins.push_back(std::move(plugin));
}

void Shell::set_command_sink(CommandSink sink)
{
    assert(on_main_thread());
    m_impl->sink = std::move(sink);
}

void Shell::spawn_thread(const char* name, std::function<void()> task)
{
    m_impl->workers.spawn_thread(name, std::move(task));
}

Result<void> Shell::build(const AppContext& context)
{
    return m_impl->build(context);
}

int Shell::run()
{
    assert(on_main_thread());
    // With quitting already set the loop is not entered, as gtk_main() would wait for an end that
    // has already been asked for.
    if (!m_impl->quitting) {
        m_impl->loop_running = true;
        gtk_main();
        m_impl->loop_running = false;
    }
    // Runs on both paths and before the return, because the caller ends the process next.
    m_impl->flush_storage();
    return m_impl->exit_code;
}

void Shell::quit(int code)
{
    // Stored before the loop is told to end, so run() returns this code.
    m_impl->exit_code = code;
    m_impl->end_loop();
}

ResourceTable& Shell::resources()
{
    return m_impl->resources;
}

const ShellOptions& Shell::options() const
{
    return m_impl->options;
}

Shell::View* Shell::view()
{
    // Null while no view exists, and still owned by the shell.
    return m_impl->view.get();
}

} // namespace nivora::shell
