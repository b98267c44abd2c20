/*
 * Parses minisign public keys and checks data against minisign signatures using libsodium. Both
 * parsers cut the text into lines, decode Base64 to an exact length and then read fixed offsets,
 * so those length checks must come before any indexing. Verification takes a key from either
 * parser, checks the signature over the data first and the signature over the trusted comment
 * second. The comment is handed back only when both hold, so a caller may base decisions on its
 * text. Nothing is kept between calls except the result of starting libsodium.
 */
#include "platform/updater/minisign.hpp"

#include "base/base64.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace nivora::platform::updater {

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// Two algorithm bytes, eight key id bytes, then the key: 2 + 8 + 32 = 42.
constexpr std::size_t KEY_LINE_BYTES = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
// The same ten leading bytes, then the signature: 2 + 8 + 64 = 74.
constexpr std::size_t SIGNATURE_LINE_BYTES = 2 + 8 + crypto_sign_BYTES;
// minisign itself refuses files this large; a real one is a few hundred bytes.
constexpr std::size_t MAX_FILE_BYTES = 8192;

// The lines of a small text file; a final line break is optional and "\r\n" counts as one.
std::vector<std::string_view> split_lines(std::string_view text)
{
    // The lines are views into the caller's text and must not outlive it. "a\r\nb\n" gives "a" and
    // "b", while a blank line in the middle counts as a line and so upsets the callers' exact line
    // counts.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    // substr clamps to the text's length, so a text shorter than the prefix compares unequal
    // instead of throwing.
    return text.substr(0, prefix.size()) == prefix;
}

std::optional<std::vector<std::uint8_t>> decode_exact(std::string_view text, std::size_t size)
{
    auto bytes = base64_decode(text);
    // The exact size is what lets callers read at offsets 2 and 10 without further bounds checks.
    if (!bytes || bytes->size() != size) return std::nullopt;
    return bytes;
}

bool ensure_sodium()
{
    // A static local is initialised once even when threads race here. sodium_init gives 1 when the
    // library was already started, so only a negative result is a failure, and that failure is
    // remembered.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

Result<MinisignKey> parse_minisign_key(std::string_view file_text)
{
    const Error bad{"the update key is not a minisign public key"};
    if (file_text.size() > MAX_FILE_BYTES) return bad;
    auto lines = split_lines(file_text);
    if (lines.size() != 2 || !starts_with(lines[0], UNTRUSTED_PREFIX)) return bad;
    auto bytes = decode_exact(lines[1], KEY_LINE_BYTES);
    if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return bad;

    MinisignKey key;
    // The id is bytes 2 to 9 and the key bytes 10 to 41 of the 42 decoded ones.
    std::copy_n(bytes->begin() + 2, key.key_id.size(), key.key_id.begin());
    std::copy_n(bytes->begin() + 10, key.public_key.size(), key.public_key.begin());
    return key;
}

Result<MinisignKey> parse_minisign_key_base64(std::string_view base64_text)
{
    // Two layers of Base64: this one yields the file's text, and the key line inside it is decoded
    // again by parse_minisign_key.
    auto file = base64_decode(base64_text);
    if (!file) return Error{"the update key is not Base64 text"};
    return parse_minisign_key(
        std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<std::string> verify_minisign(const MinisignKey& key, std::string_view signature_text,
                                    std::string_view data)
{
    const Error malformed{"the update's signature is not a minisign signature"};
    if (signature_text.size() > MAX_FILE_BYTES) return malformed;
    auto lines = split_lines(signature_text);
    // Exactly four lines: untrusted comment, signature, trusted comment, global signature. The
    // untrusted comment is tested for its prefix only, and its content is never used.
    if (lines.size() != 4 || !starts_with(lines[0], UNTRUSTED_PREFIX) ||
        !starts_with(lines[2], TRUSTED_PREFIX)) {
        return malformed;
    }
    auto signature_line = decode_exact(lines[1], SIGNATURE_LINE_BYTES);
    auto global_signature = decode_exact(lines[3], crypto_sign_BYTES);
    if (!signature_line || !global_signature) return malformed;

    const std::uint8_t* algorithm = signature_line->data();
    bool prehashed = algorithm[0] == 'E' && algorithm[1] == 'D';
    bool legacy = algorithm[0] == 'E' && algorithm[1] == 'd';
    if (!prehashed && !legacy) return Error{"the update's signature uses an unknown algorithm"};
    // The id only tells a wrong key apart from damaged data in the error. The proof is the check
    // against public_key below.
    if (std::memcmp(signature_line->data() + 2, key.key_id.data(), key.key_id.size()) != 0)
        return Error{"the update was signed with another key"};
    const std::uint8_t* signature = signature_line->data() + 10;

    if (!ensure_sodium()) return Error{"the signature library could not start"};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    int verdict;
    if (prehashed) {
        // The signature covers this 64-byte unkeyed hash instead of the data, so the digest must
        // have the full maximum size to match.
        std::uint8_t digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, bytes, data.size(), nullptr, 0);
        verdict =
            crypto_sign_verify_detached(signature, digest, sizeof digest, key.public_key.data());
    } else {
        verdict = crypto_sign_verify_detached(signature, bytes, data.size(), key.public_key.data());
    }
    if (verdict != 0) return Error{"the update package does not match its signature"};

    // The global signature binds the trusted comment to this very signature.
    std::string_view comment = lines[2].substr(TRUSTED_PREFIX.size());
    // The signed message is the 64 signature bytes followed by the comment without its prefix, so
    // a 20-byte comment gives 84 bytes. The algorithm and key id bytes are not part of it.
    std::vector<std::uint8_t> signed_comment(signature, signature + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global_signature->data(), signed_comment.data(),
                                    signed_comment.size(), key.public_key.data()) != 0) {
        return Error{"the trusted comment of the update's signature was altered"};
    }
    return std::string(comment);
}

} // namespace nivora::platform::updater
