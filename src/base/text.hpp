#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nivora {

// Whether `text` is well-formed UTF-8: no overlong forms, no UTF-16 surrogates, nothing past
// U+10FFFF.
bool is_valid_utf8(std::string_view text);

// `bytes` with each invalid UTF-8 sequence (its maximal subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// `text` when it has at most `max_characters` code points, else its first `max_characters`
// followed by "…". Never cuts inside a UTF-8 sequence.
std::string shorten(std::string_view text, std::size_t max_characters);

enum class AllowTab { No, Yes };

// Whether `text` holds a byte below 0x20 or DEL: in a header value CR and LF would start a
// header of the peer's choosing, and other control bytes have no place there either (RFC 9110,
// 5.5). A field value may hold a tab; an address or a token may not.
bool has_control_bytes(std::string_view text, AllowTab tab = AllowTab::No);

// `text` with A-Z lowered and every other byte kept: header names compare this way.
std::string ascii_lower(std::string_view text);

} // namespace nivora
