#pragma once

#include "shell/asset_hash.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nivora::shell {

using Bytes = std::vector<std::uint8_t>;

// One file of the built front end, Brotli-compressed inside the blob.
struct AssetEntry {
    std::string_view key; // "/" + path inside dist
    std::uint32_t offset;
    std::uint32_t compressed_size;
    std::uint32_t size;
};

// The inline-script hashes of one page.
struct PageHashes {
    std::string_view key;
    std::span<const std::string_view> hashes;
};

// What the build-time generator emits.
struct AssetTableData {
    std::span<const AssetEntry> entries;  // sorted by key
    std::span<const std::uint32_t> slots; // open addressing: entry index + 1, 0 = empty
    const unsigned char* blob;
    std::size_t blob_size;
    std::span<const std::string_view> script_hashes; // 'sha256-…' of every .js/.mjs, sorted
    std::span<const PageHashes> pages;
    std::span<const unsigned char> icon_png; // the window icon; may be empty
};

// The embedded front end: exact-key lookup, decompressed afresh on every request.
class AssetTable {
public:
    explicit AssetTable(AssetTableData data) : m_data(data) {}

    // Byte-for-byte key match; nullptr when `key` is not a file of the table.
    const AssetEntry* find(std::string_view key) const;
    // The file's bytes; nullopt only for a damaged blob.
    std::optional<Bytes> decode(const AssetEntry& entry) const;

    std::span<const AssetEntry> entries() const { return m_data.entries; }
    std::span<const std::string_view> script_hashes() const { return m_data.script_hashes; }
    std::span<const std::string_view> page_hashes(std::string_view key) const;
    std::span<const unsigned char> icon_png() const { return m_data.icon_png; }

private:
    AssetTableData m_data;
};

// The table linked into this executable (generated at build time).
const AssetTable& embedded_assets();

// Content type by extension; module scripts must be text/javascript or WebKit refuses them.
std::string_view mime_type(std::string_view path);

// The policy header's value for a page: the directives with the script hashes added to
// script-src, joined by "; ".
std::string content_security_policy(std::span<const std::string_view> directives,
                                    std::span<const std::string_view> script_hashes,
                                    std::span<const std::string_view> page_hashes);

struct Served {
    int status = 200;
    std::string content_type;
    Bytes body;
    std::vector<std::pair<std::string, std::string>> headers; // besides Content-Type
};

// Answers one page request for `path` (the URL's path, not decoded): the file, or 404.
// Only "/index.html" (and "/", which is served as it) carries the policy.
Served serve(const AssetTable& table, std::string_view path,
             std::span<const std::string_view> csp_directives);

} // namespace nivora::shell
