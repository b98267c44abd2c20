#include "shell/update_plugins.hpp"

#include "base/guarded.hpp"
#include "base/json_read.hpp"
#include "platform/fs.hpp"
#include "shell/plugins.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <set>
#include <unistd.h>
#include <utility>

namespace nivora::shell {
namespace {

using platform::updater::Updater;

// Far above the page's 30 s; a longer limit only keeps a thread waiting.
constexpr std::uint64_t MAX_CHECK_TIMEOUT_MS = 10ULL * 60 * 1000;

struct UpdaterState {
    std::shared_ptr<Updater> updater;
    std::string unavailable;
    // The resource-table entries that are update handles. The table holds objects of any kind,
    // so a number from the page is used as an update only once it is found here.
    Guarded<std::set<const void*>> handles;
};

// A found update in the shell's resource table. Dropping the entry closes the updater's handle,
// which frees its package and ends a download running on it. The download's own thread holds
// only the updater's number, so the page's close reaches it while it runs.
class UpdateHandle {
public:
    UpdateHandle(std::shared_ptr<UpdaterState> state, Updater::Rid rid)
        : m_state(std::move(state)), m_rid(rid)
    {
        m_state->handles.lock()->insert(this);
    }
    ~UpdateHandle()
    {
        m_state->handles.lock()->erase(this);
        m_state->updater->close(m_rid);
    }
    UpdateHandle(const UpdateHandle&) = delete;
    UpdateHandle& operator=(const UpdateHandle&) = delete;

    Updater::Rid rid() const { return m_rid; }

private:
    std::shared_ptr<UpdaterState> m_state;
    Updater::Rid m_rid;
};

// Runs `work` on a thread of the shell's own: check, download and install wait on the network or
// the disk, and neither the main loop nor the command pool may. `work` answers through the
// Respond it is given; something thrown is answered as an error.
void off_the_loop(Shell& shell, Respond respond, std::function<void(const Respond&)> work)
{
    shell.spawn_thread("update", [respond = std::move(respond), work = std::move(work)] {
        try {
            work(respond);
        } catch (const std::exception& ex) {
            respond(Error{ex.what()}); // ignored when work() had answered
        } catch (...) {
            respond(Error{"the update step failed"});
        }
    });
}

// The updater's number for the page's `rid`; on a bad one, answers the call and gives none.
std::optional<Updater::Rid> find_update(PluginCall& call, UpdaterState& state,
                                        std::string_view command)
{
    auto rid = read_rid(call, command);
    if (!rid) return std::nullopt;
    std::shared_ptr<void> entry = call.shell.resources().get(*rid);
    if (!entry || !state.handles.lock()->count(entry.get())) {
        answer_error(call, "resource id " + std::to_string(*rid) + " is invalid");
        return std::nullopt;
    }
    return std::static_pointer_cast<UpdateHandle>(entry)->rid();
}

void check(PluginCall& call, const std::shared_ptr<UpdaterState>& state)
{
    const Json& args = call.request.args;
    std::optional<long> timeout_ms;
    if (args.contains("timeout") && !args["timeout"].is_null()) {
        const Json& value = args["timeout"];
        if (!value.is_number_integer()) {
            return answer_error(call, "invalid args `timeout` for command `check`: " +
                                          json_read::invalid_type(value, "milliseconds").message);
        }
        if (!value.is_number_unsigned() || value.get<std::uint64_t>() == 0 ||
            value.get<std::uint64_t>() > MAX_CHECK_TIMEOUT_MS) {
            return answer_error(
                call, "invalid args `timeout` for command `check`: " +
                          json_read::invalid_value(value, "1 to 600000 milliseconds").message);
        }
        timeout_ms = static_cast<long>(value.get<std::uint64_t>());
    }
    Shell& shell = call.shell;
    off_the_loop(shell, call.respond, [state, timeout_ms, &shell](const Respond& respond) {
        auto found = state->updater->check(timeout_ms);
        if (!found) return respond(std::move(found).error());
        if (!*found) return respond(Answer(Json(nullptr)));
        // The handle joins the resource table on the main thread, where the page's close of
        // it also runs, and the answer goes out from there.
        post_to_main([state, info = std::move(**found), &shell, respond] {
            Json value = platform::updater::to_json(info);
            value["rid"] = shell.resources().add(std::make_shared<UpdateHandle>(state, info.rid));
            respond(Answer(std::move(value)));
        });
    });
}

} // namespace

Plugin updater_plugin(std::shared_ptr<Updater> updater, std::string unavailable)
{
    auto state = std::make_shared<UpdaterState>();
    state->updater = std::move(updater);
    state->unavailable = std::move(unavailable);

    Plugin plugin{"updater", {}};
    if (!state->updater) {
        for (const char* name : {"check", "download", "install", "download_and_install"}) {
            plugin.commands[name] = [state](PluginCall& call) {
                answer_error(call, state->unavailable);
            };
        }
        return plugin;
    }

    plugin.commands["check"] = [state](PluginCall& call) { check(call, state); };

    auto download = [state](PluginCall& call, bool then_install) {
        const std::string_view command = then_install ? "download_and_install" : "download";
        auto rid = find_update(call, *state, command);
        if (!rid) return;
        auto channel = call.request.channels.find("onEvent");
        if (channel == call.request.channels.end()) {
            return answer_error(call, "invalid args `onEvent` for command `" +
                                          std::string(command) + "`: command " +
                                          std::string(command) + " missing required key onEvent");
        }
        // The channel goes with the thread: the page keeps listening until it is dropped.
        off_the_loop(call.shell, call.respond,
                     [state, rid = *rid, events = channel->second,
                      then_install](const Respond& respond) mutable {
                         auto downloaded = state->updater->download(
                             rid, [&events](const Json& event) { events->send(event); });
                         events.reset();
                         if (!downloaded) return respond(std::move(downloaded).error());
                         if (then_install) {
                             if (auto installed = state->updater->install(rid); !installed)
                                 return respond(std::move(installed).error());
                         }
                         respond(Answer(Json(nullptr)));
                     });
    };
    plugin.commands["download"] = [download](PluginCall& call) { download(call, false); };
    plugin.commands["download_and_install"] = [download](PluginCall& call) {
        download(call, true);
    };

    plugin.commands["install"] = [state](PluginCall& call) {
        auto rid = find_update(call, *state, "install");
        if (!rid) return;
        off_the_loop(call.shell, call.respond, [state, rid = *rid](const Respond& respond) {
            if (auto installed = state->updater->install(rid); !installed)
                return respond(std::move(installed).error());
            respond(Answer(Json(nullptr)));
        });
    };
    return plugin;
}

Restart::Restart(Result<platform::updater::Launch> launch) : m_launch(std::move(launch)) {}

Result<void> Restart::request()
{
    if (!m_launch) return Error{"cannot restart: " + m_launch.error().message};
    const auto& executable = m_launch.value().executable;
    // Checked now: once the loop has ended there is no page left to tell.
    if (::access(executable.c_str(), X_OK) != 0)
        return Error{"cannot restart " + executable.string() + ": " +
                     platform::os_error_text(errno)};
    m_requested = true;
    return {};
}

Result<void> Restart::start() const
{
    if (!m_launch) return Error{"cannot restart: " + m_launch.error().message};
    const auto& launch = m_launch.value();
    return platform::updater::restart(launch.executable, launch.argv, launch.env);
}

Plugin process_plugin(const std::shared_ptr<Restart>& restart)
{
    Plugin plugin{"process", {}};
    plugin.commands["restart"] = [restart](PluginCall& call) {
        if (auto asked = restart->request(); !asked)
            return answer_error(call, asked.error().message);
        answer_json(call, nullptr);
        // Queued after the answer, so the page may still hear it before the window goes.
        Shell& shell = call.shell;
        post_to_main([&shell] { shell.quit(0); });
    };
    return plugin;
}

} // namespace nivora::shell
