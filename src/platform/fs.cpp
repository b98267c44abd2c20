#include "platform/fs.hpp"

#include "base/unique_fd.hpp"
#include "platform/uuid.hpp"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nivora::platform {

namespace {

std::atomic<RenameFunction> g_rename{nullptr};

constexpr std::string_view TEMPORARY_MARK = ".tmp-";
constexpr std::size_t UUID_TEXT_SIZE = 36;
constexpr int CREATE_ATTEMPTS = 3;

// "<name>.tmp-" and a hyphenated UUID: the names write_file_atomic writes to.
bool is_temporary_name(std::string_view name)
{
    if (name.size() <= TEMPORARY_MARK.size() + UUID_TEXT_SIZE) return false;
    const auto mark = name.size() - UUID_TEXT_SIZE - TEMPORARY_MARK.size();
    if (name.substr(mark, TEMPORARY_MARK.size()) != TEMPORARY_MARK) return false;
    const auto id = name.substr(mark + TEMPORARY_MARK.size());
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// A new temporary beside `path`, locked for as long as it is open: the lock tells the sweep of
// a later start (or of a second copy running now) that a writer still owns it.
Result<std::pair<UniqueFd, std::filesystem::path>>
create_temporary(const std::filesystem::path& path, mode_t mode)
{
    for (int attempt = 0;; ++attempt) {
        auto temporary = path;
        temporary += std::string(TEMPORARY_MARK) + uuid_v4();
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!fd) return Error{os_error_text(errno)};
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            struct stat info {};
            if (::fstat(fd.get(), &info) == 0 && info.st_nlink > 0)
                return std::pair{std::move(fd), std::move(temporary)};
            // A sweep removed it between the create and the lock.
        } else if (errno != EWOULDBLOCK) {
            // A file system without locks: the write goes unguarded.
            return std::pair{std::move(fd), std::move(temporary)};
        }
        // Otherwise a sweep holds it and is removing it: another name.
        if (attempt + 1 == CREATE_ATTEMPTS) return Error{os_error_text(EAGAIN)};
    }
}

// Makes a directory entry (a rename or a new file) survive a crash.
void sync_folder(const std::filesystem::path& folder)
{
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

bool write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

std::string os_error_text(int error_number)
{
    char buffer[256];
    // The GNU strerror_r returns the text, which need not be in `buffer`.
    return strerror_r(error_number, buffer, sizeof buffer);
}

Result<void> rename_path(const std::filesystem::path& from, const std::filesystem::path& to)
{
    auto rename_function = g_rename.load(std::memory_order_acquire);
    int rc = rename_function ? rename_function(from.c_str(), to.c_str())
                             : std::rename(from.c_str(), to.c_str());
    if (rc != 0) return Error{os_error_text(errno)};
    return {};
}

void set_rename_function(RenameFunction rename_function)
{
    g_rename.store(rename_function, std::memory_order_release);
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                               mode_t mode)
{
    auto [fd, temporary] = TRY(create_temporary(path, mode));

    int failure = 0;
    if (::fchmod(fd.get(), mode) != 0 || !write_all(fd.get(), data) || ::fsync(fd.get()) != 0)
        failure = errno;
    if (failure != 0) {
        ::unlink(temporary.c_str());
        return Error{os_error_text(failure)};
    }
    // Renamed while still open and locked, so no sweep can take it on the way.
    if (auto renamed = rename_path(temporary, path); !renamed) {
        ::unlink(temporary.c_str());
        return renamed;
    }
    fd.reset();
    sync_folder(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
    return {};
}

Result<Created> create_new_file(const std::filesystem::path& path, std::string_view data,
                                mode_t mode)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
        if (errno == EEXIST) return Created::NameTaken;
        return Error{os_error_text(errno)};
    }
    int failure = write_all(fd.get(), data) ? 0 : errno;
    // A late write error (a full disk over NFS) may first show at close.
    if (::close(fd.release()) != 0 && failure == 0) failure = errno;
    if (failure != 0) {
        ::unlink(path.c_str());
        return Error{os_error_text(failure)};
    }
    return Created::Yes;
}

void remove_abandoned_temporaries(const std::filesystem::path& folder)
{
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (!is_temporary_name(it->path().filename().string())) continue;
        UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat info {};
        if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue; // a writer still holds it
        ::unlink(it->path().c_str());
    }
}

} // namespace nivora::platform
