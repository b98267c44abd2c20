/*
 * Draws random bytes from the kernel and shapes 16 of them into UUID text; random_bytes and
 * uuid_v4 size their buffer first, and fill_random fills it whole or throws.
 */
#include "platform/uuid.hpp"

#include <array>
#include <cerrno>
#include <sys/random.h>
#include <system_error>

namespace nivora::platform {

void fill_random(std::span<std::uint8_t> out)
{
    std::size_t filled = 0;
    while (filled < out.size()) {
        // Requests above 256 bytes may be answered in part, and a signal may interrupt them.
        ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        // A short answer only moves `filled` on, so the next request starts at the first byte
        // still missing.
        filled += static_cast<std::size_t>(got);
    }
}

std::vector<std::uint8_t> random_bytes(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    fill_random(bytes);
    return bytes;
}

std::string uuid_v4()
{
    std::array<std::uint8_t, 16> bytes{};
    fill_random(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant

    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits: with 32
        // digits that fills the 36 reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += HEX[bytes[i] >> 4];
        text += HEX[bytes[i] & 0x0F];
    }
    return text;
}

} // namespace nivora::platform
