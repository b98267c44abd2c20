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

enum class Created { Yes, NameTaken };

// Makes the file `path` holding `data`, never replacing anything: O_EXCL refuses an existing
// name, and with it a symbolic link, dangling or not (NameTaken). The file is removed again when
// its content cannot be written whole; the error is the OS text. Not synced: for files the
// user asked for, not the program's own state.
Result<Created> create_new_file(const std::filesystem::path& path, std::string_view data,
                                mode_t mode);

// Removes the temporaries of write_file_atomic left in `folder` by a process that died before
// its rename ("<name>.tmp-<uuid>"). One that a running writer still holds open stays, as does
// anything that is not a regular file. Failures are ignored: a leftover only takes room.
void remove_abandoned_temporaries(const std::filesystem::path& folder);

// The OS text of an errno value ("Permission denied").
std::string os_error_text(int error_number);

} // namespace nivora::platform
