#pragma once

// The parts of taking file drops that need no window: which drags are the shell's, and reading
// a dropped file. Not for other folders.

#include "base/call.hpp"
#include "base/result.hpp"

#include <optional>
#include <string>
#include <vector>

namespace nivora::shell {

// The local paths of a URI list (file:// with no host or "localhost"), or none when any URI is
// not a local file or the list is empty.
std::optional<std::vector<std::string>> local_paths(const char* const* uris);

// The bytes of a dropped regular file, within the bound of whole-file reads; anything else (a
// folder, a device, a link, a missing or oversized file) is an error the page can show.
Result<Bytes> read_dropped_file(const std::string& path);

} // namespace nivora::shell
