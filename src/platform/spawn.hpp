#pragma once

#include "base/result.hpp"

#include <string>
#include <vector>

namespace nivora::platform {

// Starts `program` (looked up on PATH) with `args` as its arguments, each one argv element and
// never through a shell, and does not wait for it. A thread of its own reaps the child, so no
// zombie stays. The child gets our environment and standard streams and none of our other
// descriptors. The error is the OS text of a failed start. Any thread.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// Asks the desktop to open `url` in the user's browser (xdg-open). The caller decides which
// addresses may be opened; one starting with "-" is refused so it cannot pass as an option.
Result<void> open_in_browser(const std::string& url);

} // namespace nivora::platform
