#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace nivora::platform {

// Fills `out` from getrandom(2). Throws std::system_error when the kernel refuses, which
// only a kernel without getrandom does. Any thread.
void fill_random(std::span<std::uint8_t> out);
std::vector<std::uint8_t> random_bytes(std::size_t count);

// A random (version 4) UUID, lower case with hyphens: "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string uuid_v4();

} // namespace nivora::platform
