#pragma once

// The plug-ins of the update flow: the updater (check, download, install) and the process
// plug-in's restart.

#include "platform/updater/install.hpp"
#include "platform/updater/updater.hpp"
#include "shell/shell.hpp"

#include <memory>
#include <optional>
#include <string>

namespace nivora::shell {

// "plugin:updater|check", "|download", "|install" and "|download_and_install" over `updater`.
// The page holds a found update as a number of the shell's resource table, so
// "plugin:resources|close" frees it (and ends a download running on it). The blocking work runs
// on a thread of its own per call; answers and download events are posted back. A null
// `updater` answers every command with `unavailable`.
Plugin updater_plugin(std::shared_ptr<platform::updater::Updater> updater, std::string unavailable);

// "plugin:process|restart": starts the executable of `launch` again with its arguments and
// environment, then ends the loop with code 0. Without a recorded launch it answers
// `unavailable`, and the program keeps running.
Plugin process_plugin(std::optional<platform::updater::Launch> launch, std::string unavailable);

} // namespace nivora::shell
