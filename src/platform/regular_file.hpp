#pragma once

// Reading a whole file that someone else may have put in place: a planted link, a FIFO or a
// sparse file of many gigabytes must neither be followed, nor hang the reader, nor exhaust
// its memory.

#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace nivora::platform {

// The largest file read whole into memory. PDFs run to hundreds of megabytes; nothing the
// program reads this way comes near a gigabyte.
inline constexpr std::uint64_t WHOLE_FILE_MAX_BYTES = std::uint64_t{1} << 30;

struct ReadFailure {
    enum class Kind {
        Open,       // missing, or not openable (error_number says why)
        NotRegular, // a symbolic link, folder, FIFO, device or socket
        TooLarge,   // more than max_bytes, at open or while reading
        Read,       // a read failed (error_number says why)
    };
    Kind kind;
    int error_number = 0;
};

// The bytes of the regular file at `path`, at most `max_bytes` of them. The last component is
// not followed when it is a symbolic link, and a FIFO is refused without waiting for a writer.
// Any thread.
Result<std::vector<std::uint8_t>, ReadFailure> read_regular_file(const std::filesystem::path& path,
                                                                 std::uint64_t max_bytes);

} // namespace nivora::platform
