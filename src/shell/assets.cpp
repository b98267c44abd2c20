/*
 * Serves the embedded front end: a request path becomes a key, the key is hashed to find its
 * entry, and the entry is decompressed into the response body. HTML pages also get a policy header
 * built from the directives and the script hashes. The table is only read, so each request works
 * on its own copy of the bytes.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

namespace nivora::shell {

const AssetEntry* AssetTable::find(std::string_view key) const
{
    const auto slots = m_data.slots;
    if (slots.empty()) return nullptr;
    // Masking stands in for a modulo, so the slot count must be a power of two: 8 slots give mask
    // 7, and probing wraps from 7 to 0.
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = asset_key_hash(key) & mask;; at = (at + 1) & mask) {
        const std::uint32_t slot = slots[at];
        // An empty slot ends the probe chain. The table needs at least one, or a search for an
        // absent key would never stop.
        if (slot == 0) return nullptr;
        const AssetEntry& entry = m_data.entries[slot - 1];
        if (entry.key == key) return &entry;
    }
}

std::optional<Bytes> AssetTable::decode(const AssetEntry& entry) const
{
    // Widened before adding, because the sum of two 32-bit values could wrap and pass the check.
    if (std::size_t(entry.offset) + entry.compressed_size > m_data.blob_size) return std::nullopt;
    Bytes out(entry.size);
    std::size_t size = out.size();
    const auto result = BrotliDecoderDecompress(entry.compressed_size, m_data.blob + entry.offset,
                                                &size, out.data());
    // A stream that decodes to fewer bytes than recorded also counts as damaged.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.size) return std::nullopt;
    return out;
}

std::span<const std::string_view> AssetTable::page_hashes(std::string_view key) const
{
    for (const auto& page : m_data.pages) {
        if (page.key == key) return page.hashes;
    }
    return {};
}

std::string_view mime_type(std::string_view path)
{
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "application/octet-stream";
    }
    const std::string_view ext = path.substr(dot);
    struct Type {
        std::string_view ext;
        std::string_view mime;
    };
    static constexpr Type TYPES[] = {
        {".html", "text/html"},        {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".css", "text/css"},          {".svg", "image/svg+xml"},  {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
    };
    for (const auto& type : TYPES) {
        if (type.ext == ext) return type.mime;
    }
    return "application/octet-stream";
}

std::string content_security_policy(std::span<const std::string_view> directives,
                                    std::span<const std::string_view> script_hashes,
                                    std::span<const std::string_view> page_hashes)
{
    std::string out;
    for (const auto directive : directives) {
        if (!out.empty()) out += "; ";
        out += directive;
        // Compares the whole directive name, so "script-src-elem" gets no hashes. Without a
        // script-src directive, no hash is added at all.
        if (directive.substr(0, directive.find(' ')) == "script-src") {
            for (const auto hash : script_hashes)
                (out += ' ') += hash;
            for (const auto hash : page_hashes)
                (out += ' ') += hash;
        }
    }
    return out;
}

Served serve(const AssetTable& table, std::string_view path,
             std::span<const std::string_view> csp_directives)
{
    const std::string_view key = path == "/" ? std::string_view("/index.html") : path;
    Served served;
    const AssetEntry* entry = table.find(key);
    std::optional<Bytes> body;
    if (entry) body = table.decode(*entry);
    if (!body) {
        // An entry that exists but cannot be decoded gives 500, an unknown key 404.
        served.status = entry ? 500 : 404;
        served.content_type = "text/plain";
        const std::string_view text = entry ? "damaged asset" : "not found";
        served.body.assign(text.begin(), text.end());
        return served;
    }
    served.content_type = std::string(mime_type(key));
    served.body = std::move(*body);
    if (served.content_type == "text/html") {
        served.headers.emplace_back(
            "Content-Security-Policy",
            content_security_policy(csp_directives, table.script_hashes(), table.page_hashes(key)));
    }
    return served;
}

} // namespace nivora::shell
