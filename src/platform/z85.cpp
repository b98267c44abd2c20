/*
 * Encodes bytes as Z85 text, four at a time, and makes random keys with the same encoder.
 */
#include "platform/z85.hpp"

#include "platform/uuid.hpp"

#include <array>

namespace nivora::platform {

namespace {

constexpr char ALPHABET[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

} // namespace

std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() % 4 != 0) return std::nullopt;
    std::string text;
    text.reserve(bytes.size() / 4 * 5);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t value = (std::uint32_t{bytes[i]} << 24) |
                              (std::uint32_t{bytes[i + 1]} << 16) |
                              (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
        char group[5];
        // Digits come out lowest first, so the group is filled from its end: a value of 86 is 1 *
        // 85 + 1 and gives "00011".
        for (int j = 4; j >= 0; --j) {
            group[j] = ALPHABET[value % 85];
            value /= 85;
        }
        text.append(group, 5);
    }
    return text;
}

std::string invoke_key()
{
    std::array<std::uint8_t, 16> bytes{};
    fill_random(bytes);
    // 16 is a multiple of 4, so the optional holds a value here.
    return *z85_encode(bytes);
}

} // namespace nivora::platform
