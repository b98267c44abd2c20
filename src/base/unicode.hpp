#pragma once

#include <string>
#include <string_view>

namespace nivora {

// `text` without the Unicode White_Space characters at both ends (the full property, not
// only ASCII); the text is UTF-8, and bytes that are not valid UTF-8 are kept.
std::string trim_unicode_space(std::string_view text);

// The same at the start only; the view points into `text`.
std::string_view trim_leading_unicode_space(std::string_view text);

// Whether `text` is well-formed UTF-8 (no surrogates, nothing past U+10FFFF, no overlongs).
bool is_valid_utf8(std::string_view text);

// `bytes` with each invalid sequence replaced by U+FFFD (its maximal subpart, as is usual).
std::string utf8_lossy(std::string_view bytes);

} // namespace nivora
