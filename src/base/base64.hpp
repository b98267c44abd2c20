#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nivora {

// Standard alphabet with padding (RFC 4648).
std::string base64_encode(const std::uint8_t* data, std::size_t size);
inline std::string base64_encode(std::string_view data)
{
    return base64_encode(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}
inline std::string base64_encode(const std::vector<std::uint8_t>& data)
{
    return base64_encode(data.data(), data.size());
}
// Strict: padding required, no white space. nullopt on any other text.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

} // namespace nivora
