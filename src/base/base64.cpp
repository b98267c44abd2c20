/*
 * Turns bytes into Base64 text and back, three bytes to four characters at a time. Both directions
 * pack a group into a 24-bit number and take it apart again, in 6-bit steps one way and 8-bit
 * steps the other. The decoding table is built from the encoding alphabet at compile time, so the
 * two cannot drift apart.
 */
#include "base/base64.hpp"

#include <array>

namespace nivora {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> make_decode_table()
{
    std::array<int, 256> table{};
    for (auto& v : table)
        v = -1;
    // Stops at 64 because the array also holds the string's closing zero byte, which must stay at
    // -1 in the table.
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(ALPHABET[i])] = i;
    return table;
}
constexpr auto DECODE = make_decode_table();

} // namespace

std::string base64_encode(const std::uint8_t* data, std::size_t size)
{
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for sizes 0 and 1.
    for (; i + 2 < size; i += 3) {
        std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
        out += ALPHABET[n & 63];
    }
    if (i + 1 == size) {
        // One byte is left: 0x4D gives 19 and 16 after the shifts, hence "TQ==".
        std::uint32_t n = data[i] << 16;
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == size) {
        std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8);
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text)
{
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int padding = 0;
        for (int j = 0; j < 4; ++j) {
            char c = text[i + j];
            if (c == '=') {
                // Padding only in the last group, only at its end.
                if (i + 4 != text.size() || j < 2) return std::nullopt;
                v[j] = 0;
                ++padding;
            } else {
                if (padding) return std::nullopt;
                v[j] = DECODE[static_cast<unsigned char>(c)];
                if (v[j] < 0) return std::nullopt;
            }
        }
        // Each v is 0 to 63 here, so the shifts fill 24 bits without overlap; padded places add
        // zeros.
        std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

} // namespace nivora
