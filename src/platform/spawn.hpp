#pragma once

#include "base/result.hpp"

#include <optional>
#include <string>
#include <vector>

namespace nivora::platform {

struct SpawnRequest {
    std::string program;                         // looked up on PATH when search_path
    std::vector<std::string> argv;               // the whole argv, argv[0] included
    std::optional<std::vector<std::string>> env; // "NAME=value" entries; none: ours
    bool search_path = true;
    bool new_session = false; // outlives a closing terminal, e.g. a restarted program
};

// Starts a process and does not wait for it: never through a shell, a thread of its own reaps
// the child so no zombie stays, and the child gets our standard streams, none of our other
// descriptors and default signal handling. The error is the OS text. Any thread.
Result<void> spawn_process(const SpawnRequest& request);

// Starts `program` (looked up on PATH) with `args` as its arguments, each one argv element and
// never through a shell, and does not wait for it. A thread of its own reaps the child, so no
// zombie stays. The child gets our environment and standard streams and none of our other
// descriptors. The error is the OS text of a failed start. Any thread.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// Asks the desktop to open `url` in the user's browser (xdg-open). The caller decides which
// addresses may be opened; one starting with "-" is refused so it cannot pass as an option.
Result<void> open_in_browser(const std::string& url);

} // namespace nivora::platform
