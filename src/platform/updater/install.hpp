#pragma once

#include "base/result.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nivora::platform::updater {

// How this process was started, recorded once at start-up: after an update is installed,
// /proc/self/exe names a deleted file, so the restart must not look there again.
struct Launch {
    std::filesystem::path executable; // the resolved /proc/self/exe
    std::vector<std::string> argv;    // argv[0] included
    std::vector<std::string> env;     // "NAME=value"
};

// The running executable's resolved path. The error is the OS text.
Result<std::filesystem::path> current_executable();

// The executable, `argv` and the environment of this process. Call it from main, before any
// update can be installed.
Result<Launch> record_launch(int argc, const char* const* argv);

// Replaces `executable` with `package`, a Linux executable, so that a crash leaves either the
// old file or the new one: a new file in the same folder, mode 0755, synced, then renamed over
// it, and the folder synced. The running process keeps its old file open. On failure the
// executable is untouched and nothing is left beside it. Compressed packages are refused.
Result<void> install_executable(const std::filesystem::path& executable, std::string_view package);

// Starts `executable` with `argv` (argv[0] included; the executable's path when empty) and
// `env`, in a session of its own, and does not wait for it; the caller then ends its loop and
// exits. The environment also names this process, for await_restarting_process. The child gets none
// of our descriptors above 2. The error is the OS text of a failed start. Any thread.
Result<void> restart(const std::filesystem::path& executable, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env);

// In a process that restart started: waits, at most `bound`, until the process that started it
// has ended and so let go of what it held (its listening sockets close only after its memory is
// freed, which on a busy machine outlasts the new copy's start). Then forgets the name, so that
// a launch recorded afterwards does not carry it. Returns at once in any other process.
void await_restarting_process(std::chrono::milliseconds bound);

} // namespace nivora::platform::updater
