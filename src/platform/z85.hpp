#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace nivora::platform {

// Z85 (ZeroMQ RFC 32): every 4 bytes become 5 characters. nullopt when the length is not a
// multiple of 4, which Z85 cannot express.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);

// A fresh key for one run of the page bridge: 16 random bytes as 20 Z85 characters.
std::string invoke_key();

} // namespace nivora::platform
