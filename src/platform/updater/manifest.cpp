/*
 * Parses the update manifest's JSON and checks it step by step into a Manifest, stopping at the
 * first problem. A manifest with no entry for PLATFORM_KEY still succeeds, with `package` not
 * assigned, so success alone does not mean there is something to install.
 */
#include "platform/updater/manifest.hpp"

#include "base/json.hpp"
#include "base/json_read.hpp"

#include <utility>

namespace nivora::platform::updater {
namespace {

Error manifest_error(const Error& error)
{
    return Error{"the update manifest is malformed: " + error.message};
}

// A missing field and one of another type, null included, give different errors. An empty string
// passes, so callers know only that the value is text.
Result<std::string> required_string(const Json& object, std::string_view field)
{
    auto found = object.find(field);
    if (found == object.end()) return manifest_error(json_read::missing_field(field));
    if (!found->is_string()) return manifest_error(json_read::invalid_type(*found, "a string"));
    return found->get<std::string>();
}

} // namespace

Result<Manifest> read_manifest(std::string_view text)
{
    auto parsed = parse_json_text(text);
    if (!parsed) return Error{"the update manifest is not valid JSON: " + parsed.error().message};
    // Checked before any field is read, since a repeated key would leave open which value counts.
    // Only the first one is named.
    if (!parsed->duplicate_keys.empty())
        return manifest_error(json_read::duplicate_field(parsed->duplicate_keys.front().second));
    const Json& manifest = parsed->value;
    if (!manifest.is_object())
        return manifest_error(json_read::invalid_type(manifest, "a manifest object"));

    auto version_text = TRY(required_string(manifest, "version"));
    Manifest read;
    read.notes = TRY(required_string(manifest, "notes"));
    read.date = TRY(required_string(manifest, "pub_date"));
    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end()) return manifest_error(json_read::missing_field("platforms"));
    if (!platforms->is_object())
        return manifest_error(json_read::invalid_type(*platforms, "a map of platforms"));
    // Parsed after the shape checks: a manifest with both a bad version and no platforms reports
    // the missing platforms.
    auto version = parse_semver(version_text);
    if (!version)
        return Error{"the update manifest's version is not a semantic version: " + version_text};
    read.version = std::move(*version);

    auto entry = platforms->find(PLATFORM_KEY);
    // Only our own platform's entry is checked, so a malformed one for another platform does no
    // harm here. Once ours is present, it must have both fields.
    if (entry != platforms->end()) {
        if (!entry->is_object())
            return manifest_error(json_read::invalid_type(*entry, "a platform entry"));
        ManifestPackage package;
        package.url = TRY(required_string(*entry, "url"));
        package.signature_base64 = TRY(required_string(*entry, "signature"));
        read.package = std::move(package);
    }
    return read;
}

} // namespace nivora::platform::updater
