#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nivora {

// `text` without the Unicode White_Space characters at both ends (the full property, not
// only ASCII); the text is UTF-8, and bytes that are not valid UTF-8 are kept.
std::string trim_unicode_space(std::string_view text);

} // namespace nivora

namespace nivora {

// A letter or digit as the searches count it: the Alphabetic property, or the general category
// Nd, Nl or No. Any thread.
bool is_letter_or_digit(char32_t code_point);

// The runs of letters and digits of UTF-8 `text`, in order, duplicates kept; every other code
// point (and every byte that is not valid UTF-8) separates runs.
std::vector<std::string> letter_and_digit_runs(std::string_view text);

// Each code point replaced by its simple lower-case mapping, except U+0130, whose full mapping
// is U+0069 U+0307. Character by character: no context such as the final sigma.
std::string lower_case_each_character(std::string_view text);

// `text` in Normalization Form C.
std::string to_nfc(std::string_view text);

} // namespace nivora
