#pragma once

#include <string>
#include <string_view>

namespace nivora {

// `text` without the Unicode White_Space characters at both ends (the full property, not
// only ASCII); the text is UTF-8, and bytes that are not valid UTF-8 are kept.
std::string trim_unicode_space(std::string_view text);

// The same at the start only; the view points into `text`.
std::string_view trim_leading_unicode_space(std::string_view text);

} // namespace nivora
