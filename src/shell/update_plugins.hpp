#pragma once

// The plug-ins of the update flow: the updater (check, download, install) and the process
// plug-in's restart.

#include "platform/updater/install.hpp"
#include "platform/updater/updater.hpp"
#include "shell/shell.hpp"

#include <atomic>
#include <memory>
#include <string>

namespace nivora::shell {

// "plugin:updater|check", "|download", "|install" and "|download_and_install" over `updater`.
// The page holds a found update as a number of the shell's resource table, so
// "plugin:resources|close" frees it (and ends a download running on it). The blocking work runs
// on a thread of its own per call; answers and download events are posted back. A null
// `updater` answers every command with `unavailable`.
Plugin updater_plugin(std::shared_ptr<platform::updater::Updater> updater, std::string unavailable);

// The restart that "plugin:process|restart" asks for. The program ends first and the new copy
// starts after the loop, once the web view's storage is on disk, so that two copies never share
// the web view's data at once.
class Restart {
public:
    // `launch` is how this process was started; an error here makes every restart fail with it.
    explicit Restart(Result<platform::updater::Launch> launch);

    // Checks that the recorded executable can be started and marks the restart as asked for.
    // Any thread.
    Result<void> request();
    bool requested() const { return m_requested.load(); }

    // Starts the recorded executable with its arguments and environment, not waiting for it.
    // Called by main after the loop has ended; the error is the OS text.
    Result<void> start() const;

private:
    Result<platform::updater::Launch> m_launch;
    std::atomic<bool> m_requested{false};
};

// "plugin:process|restart": requests `restart` and ends the loop with code 0.
Plugin process_plugin(const std::shared_ptr<Restart>& restart);

} // namespace nivora::shell
