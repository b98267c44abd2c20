#pragma once

#include "base/result.hpp"

#include <filesystem>

namespace nivora::platform {

// The desktop identity, also the name of the data and config folders.
inline constexpr const char* APP_ID = "app.nivora.desktop";

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share. The home folder is $HOME
// when absolute, else the password database's entry; with neither the error says so.
Result<std::filesystem::path> data_home();
// $XDG_CONFIG_HOME when absolute, else ~/.config, with the same home rule.
Result<std::filesystem::path> config_home();

// data_home() / APP_ID, where the database and documents live. Not created here.
Result<std::filesystem::path> data_dir();
// config_home() / APP_ID, where the key file lives (outside the data folder).
Result<std::filesystem::path> config_dir();

// The user's Downloads folder: XDG_DOWNLOAD_DIR of config_home()/user-dirs.dirs, read at each
// call as g_get_user_special_dir reads it ("$HOME/..." or an absolute path in double quotes, the
// last entry winning), else <home>/Downloads. Neither checked nor created. Fails when neither
// gives an absolute path.
Result<std::filesystem::path> downloads_dir();

// Creates `path` and any missing parents, each new folder with mode 0700: per-user data is
// private. An existing folder is used as it is, its mode unchanged. The error is the OS text.
Result<void> create_private_dir(const std::filesystem::path& path);

// Sets the permission bits of `path` to `mode` when it exists, is owned by this user and has
// others; a missing path, or one owned by someone else, is left alone. Symbolic links are not
// followed. The error is the OS text.
Result<void> restrict_to_owner(const std::filesystem::path& path, unsigned mode);

// Creates the empty file `path` with `mode` unless something exists there already.
Result<void> create_private_file(const std::filesystem::path& path, unsigned mode);

} // namespace nivora::platform
