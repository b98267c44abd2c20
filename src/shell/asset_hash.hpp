#pragma once

#include <cstdint>
#include <string_view>

namespace nivora::shell {

// FNV-1a of an asset's key: the build-time generator places entries by it and the shell finds
// them by it, so both include this one definition.
constexpr std::uint64_t asset_key_hash(std::string_view key)
{
    std::uint64_t hash = 1469598103934665603ULL;
    for (unsigned char c : key) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

} // namespace nivora::shell
