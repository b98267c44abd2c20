#pragma once

#include "base/result.hpp"
#include "platform/updater/semver.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace nivora::platform::updater {

// The manifest's key for this build's packages.
constexpr std::string_view PLATFORM_KEY = "linux-x86_64";

// This build's package as the manifest lists it; neither field is checked further here.
struct ManifestPackage {
    std::string url;
    std::string signature_base64;
};

// The update server's answer: {"version","notes","pub_date","platforms":{key:{"url",
// "signature"}}}, other members ignored.
struct Manifest {
    SemVer version;
    std::string notes;
    std::string date;
    std::optional<ManifestPackage> package; // absent: no entry for PLATFORM_KEY
};

// Reads the manifest from any bytes the server sent: a text that is no JSON, repeats a key,
// lacks a field, has one of the wrong type or a version that is not a semantic version gets
// the error the update check reports. Any thread.
Result<Manifest> read_manifest(std::string_view text);

} // namespace nivora::platform::updater
