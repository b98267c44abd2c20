#pragma once

#include "base/result.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace nivora::platform::updater {

// A minisign public key: the key line of a minisign .pub file decodes to "Ed", the key id and
// the Ed25519 key.
struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

// The text of a minisign public-key file (an untrusted comment line, then the key line).
Result<MinisignKey> parse_minisign_key(std::string_view file_text);
// The same file as one Base64 text, the form the build configuration holds.
Result<MinisignKey> parse_minisign_key_base64(std::string_view base64_text);

// Checks `data` against the text of a minisign .minisig file: the key ids match, the signature
// over the data holds (the prehashed "ED" form, BLAKE2b-512 of the data, or the legacy "Ed"
// form over the data itself), and the global signature over that signature and the trusted
// comment holds. Answers the trusted comment (without "trusted comment: ").
Result<std::string> verify_minisign(const MinisignKey& key, std::string_view signature_text,
                                    std::string_view data);

} // namespace nivora::platform::updater
