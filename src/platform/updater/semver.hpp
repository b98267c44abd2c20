#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nivora::platform::updater {

// A semantic version (semver.org 2.0.0). Build metadata is kept but takes no part in ordering.
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease; // dot-separated identifiers after "-"
    std::string build;                   // after "+", without it
};

// Strict: three numbers without leading zeros, optional pre-release and build parts. One
// leading "v" is accepted and dropped ("v0.2.0" is 0.2.0). nullopt on any other text.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: negative when a < b, zero when equal, positive when a > b. A pre-release ranks
// below its release; numeric identifiers rank below alphanumeric ones.
int compare_semver(const SemVer& a, const SemVer& b);

// The canonical text, without a "v": "1.2.3-rc.1+build.5".
std::string to_string(const SemVer& version);

} // namespace nivora::platform::updater
