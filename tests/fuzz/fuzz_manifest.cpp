// libFuzzer over the update manifest's reader: the bytes come from a server, so any of them
// must give a manifest or one of the check's manifest errors, never a crash, a hang or
// unbounded memory.

#include "platform/updater/manifest.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace nivora::platform::updater;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto manifest = read_manifest(text);
    if (!manifest) {
        // Every refusal names the manifest, so the page's message says what was wrong.
        if (manifest.error().message.rfind("the update manifest", 0) != 0) std::abort();
        return 0;
    }
    // A version read is one that compares equal to itself and reads back from its own text.
    const auto again = parse_semver(to_string(manifest->version));
    if (!again || compare_semver(*again, manifest->version) != 0) std::abort();
    return 0;
}
