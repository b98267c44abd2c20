#pragma once

#include "base/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace nivora::platform {

// rename(2) through one replaceable function, so that tests (which run as root, where
// permission tricks do not make a rename fail) can inject failures. The error is the OS text.
Result<void> rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// rename(2)'s contract: 0, or -1 with errno set. nullptr restores rename(2).
using RenameFunction = int (*)(const char* from, const char* to);
void set_rename_function(RenameFunction rename_function);

// Writes `data` to a new file beside `path`, syncs it, then renames it over `path`, so a crash
// leaves either the old file or the new one. On failure `path` is unchanged and the temporary
// file is removed; the error is the OS text.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                               mode_t mode);

// The OS text of an errno value ("Permission denied").
std::string os_error_text(int error_number);

} // namespace nivora::platform
