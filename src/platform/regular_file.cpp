#include "platform/regular_file.hpp"

#include "base/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nivora::platform {
namespace {

constexpr std::size_t GROWTH_BYTES = std::size_t{64} * 1024; // a file that grew since fstat

} // namespace

Result<std::vector<std::uint8_t>, ReadFailure> read_regular_file(const std::filesystem::path& path,
                                                                 std::uint64_t max_bytes)
{
    using Kind = ReadFailure::Kind;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It changes
    // nothing for a regular file.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        const int error_number = errno;
        // ELOOP is O_NOFOLLOW's answer for a link.
        return ReadFailure{error_number == ELOOP ? Kind::NotRegular : Kind::Open, error_number};
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return ReadFailure{Kind::Open, errno};
    if (!S_ISREG(info.st_mode)) return ReadFailure{Kind::NotRegular};
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > max_bytes)
        return ReadFailure{Kind::TooLarge};

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    while (true) {
        if (filled == bytes.size()) {
            // One byte past the bound is enough to know the file went over it.
            if (filled > max_bytes) return ReadFailure{Kind::TooLarge};
            const std::uint64_t room = max_bytes - filled;
            const std::uint64_t step = room < GROWTH_BYTES ? room + 1 : GROWTH_BYTES;
            bytes.resize(filled + static_cast<std::size_t>(step));
        }
        const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return ReadFailure{Kind::Read, errno};
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > max_bytes) return ReadFailure{Kind::TooLarge};
    bytes.resize(filled);
    return bytes;
}

} // namespace nivora::platform
