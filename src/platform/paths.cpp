/*
 * Works out the per-user folders from the environment, the password database and the
 * user-dirs.dirs file, and creates or tightens folders and files that only their owner should
 * read. The folder lookups build on one another: the application folders extend the XDG base
 * folders, which need the home folder only when their own variable gives no absolute path. The
 * lookups touch no folder on disk, so a caller has to run the creating functions before writing
 * there.
 */
#include "platform/paths.hpp"

#include "base/unique_fd.hpp"
#include "platform/fs.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace nivora::platform {

namespace {

const char* const NO_HOME_TEXT = "could not find the home folder: HOME is not set";

// Unset, empty and relative values are all treated as absent, so callers go straight to their
// fallback.
std::optional<std::filesystem::path> absolute_from_env(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

Result<std::filesystem::path> home_dir()
{
    if (auto home = absolute_from_env("HOME")) return *home;

    // sysconf answers -1 when the system states no limit, hence the fixed size as a fallback.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives 0 with a null `found`, so both are tested. The strings of the
    // entry lie in `buffer`, and the returned path copies them before it goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return std::filesystem::path(found->pw_dir);
    return Error{NO_HOME_TEXT};
}

Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback)
{
    if (auto dir = absolute_from_env(variable)) return *dir;
    auto home = TRY(home_dir());
    return home / fallback;
}

// XDG_DOWNLOAD_DIR of one user-dirs.dirs line, as GLib reads it: the quoted value either starts
// with "$HOME" (relative to the home folder) or is absolute; anything else is skipped.
struct DownloadEntry {
    bool relative_to_home = false;
    std::string path;
};

// Traced example: XDG_DOWNLOAD_DIR="$HOME/Files/" loses the key, "=" and opening quote, then
// "$HOME", leaving /Files/ once cut at the closing quote. Dropping one slash at each end gives the
// relative path Files. A value of "$HOME/" ends up empty, which stands for the home folder itself.
std::optional<DownloadEntry> download_entry(std::string_view line)
{
    auto skip_blanks = [&line] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
    };
    skip_blanks();
    constexpr std::string_view KEY = "XDG_DOWNLOAD_DIR";
    if (!line.starts_with(KEY)) return std::nullopt;
    line.remove_prefix(KEY.size());
    skip_blanks();
    if (line.empty() || line.front() != '=') return std::nullopt;
    line.remove_prefix(1);
    skip_blanks();
    if (line.empty() || line.front() != '"') return std::nullopt;
    line.remove_prefix(1);

    DownloadEntry entry;
    if (line.starts_with("$HOME")) {
        line.remove_prefix(5);
        entry.relative_to_home = true;
    } else if (line.empty() || line.front() != '/') {
        return std::nullopt;
    }
    // The last quote on the line closes the value, so earlier quotes stay part of the path and
    // text after it is ignored.
    const auto closing = line.rfind('"');
    if (closing == std::string_view::npos) return std::nullopt;
    line = line.substr(0, closing);
    if (!line.empty() && line.back() == '/') line.remove_suffix(1);
    if (entry.relative_to_home && !line.empty() && line.front() == '/') line.remove_prefix(1);
    entry.path = std::string(line);
    return entry;
}

std::optional<DownloadEntry> configured_download_dir()
{
    auto config = config_home();
    if (!config) return std::nullopt;
    // A file that cannot be opened yields no lines and so reads as having no entry.
    std::ifstream file(*config / "user-dirs.dirs");
    std::optional<DownloadEntry> found;
    std::string line;
    while (std::getline(file, line)) {
        if (auto entry = download_entry(line)) found = std::move(entry);
    }
    return found;
}

} // namespace

Result<std::filesystem::path> downloads_dir()
{
    const auto entry = configured_download_dir();
    if (entry && !entry->relative_to_home) {
        // An entry of "/" alone loses its slash to the trailing-slash rule, as in GLib.
        return std::filesystem::path(entry->path.empty() ? "/" : entry->path);
    }
    auto home = TRY(home_dir());
    if (!entry) return home / "Downloads";
    // Joining an empty path would append a slash to the home folder, so that case returns it
    // unchanged.
    return entry->path.empty() ? home : home / entry->path;
}

Result<std::filesystem::path> data_home()
{
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> config_home()
{
    return xdg_dir("XDG_CONFIG_HOME", ".config");
}

Result<std::filesystem::path> data_dir()
{
    auto home = TRY(data_home());
    return home / APP_ID;
}

Result<std::filesystem::path> config_dir()
{
    auto home = TRY(config_home());
    return home / APP_ID;
}

Result<void> create_private_dir(const std::filesystem::path& path)
{
    // Walk down from the first missing ancestor so that each created folder gets 0700.
    std::vector<std::filesystem::path> missing;
    auto target = path.lexically_normal();
    // A path ending in a slash has an empty last component; dropping it makes the first entry of
    // `missing` the folder itself.
    if (!target.has_filename() && target != target.root_path()) target = target.parent_path();
    for (auto current = target; !current.empty();) {
        struct stat info {};
        if (::stat(current.c_str(), &info) == 0) {
            // An empty `missing` means the requested path itself is occupied by something other
            // than a folder.
            if (!S_ISDIR(info.st_mode))
                return Error{os_error_text(missing.empty() ? EEXIST : ENOTDIR)};
            break;
        }
        // Only absence lets the walk climb further; a denied search, for example, is reported as
        // it is.
        if (errno != ENOENT) return Error{os_error_text(errno)};
        missing.push_back(current);
        auto parent = current.parent_path();
        if (parent == current) break;
        current = parent;
    }
    // `missing` runs from the deepest folder upwards, so it is read in reverse: with only /h
    // present, /h/a/b creates /h/a before /h/a/b.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0) {
            if (errno == EEXIST) {
                // Another process made it between our stat and mkdir: fine if it is a folder.
                struct stat info {};
                if (::stat(it->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
                return Error{os_error_text(EEXIST)};
            }
            return Error{os_error_text(errno)};
        }
        // A umask that strips owner bits would make the folder unusable.
        ::chmod(it->c_str(), 0700);
    }
    return {};
}

Result<void> restrict_to_owner(const std::filesystem::path& path, unsigned mode)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return {};
        return Error{os_error_text(errno)};
    }
    if (S_ISLNK(info.st_mode) || info.st_uid != ::geteuid()) return {};
    // The mask drops the file type but keeps the setuid, setgid and sticky bits: 0100600 compares
    // as 0600.
    if ((info.st_mode & 07777) == mode) return {};
    if (::chmod(path.c_str(), mode) != 0) return Error{os_error_text(errno)};
    return {};
}

Result<void> create_private_file(const std::filesystem::path& path, unsigned mode)
{
    // O_EXCL makes the existence test and the creation one step, so a file already there is
    // neither opened nor changed.
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) {
        if (errno == EEXIST) return {};
        return Error{os_error_text(errno)};
    }
    // The umask may have taken bits away; the owner's own stay.
    ::fchmod(fd.get(), mode);
    return {};
}

} // namespace nivora::platform
