#include "platform/fs.hpp"

#include "platform/uuid.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace nivora::platform {

namespace {

std::atomic<RenameFunction> g_rename{nullptr};

// Makes a directory entry (a rename or a new file) survive a crash.
void sync_folder(const std::filesystem::path& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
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
    auto temporary = path;
    temporary += ".tmp-" + uuid_v4();
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return Error{os_error_text(errno)};

    int failure = 0;
    if (::fchmod(fd, mode) != 0 || !write_all(fd, data) || ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure != 0) {
        ::unlink(temporary.c_str());
        return Error{os_error_text(failure)};
    }
    if (auto renamed = rename_path(temporary, path); !renamed) {
        ::unlink(temporary.c_str());
        return renamed;
    }
    sync_folder(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
    return {};
}

} // namespace nivora::platform
