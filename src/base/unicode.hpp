#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nivora {

// `text` without the Unicode White_Space characters at both ends (the full property, not
// only ASCII); the text is UTF-8, and bytes that are not valid UTF-8 are kept.
std::string trim_unicode_space(std::string_view text);
// The part of `text` after its leading Unicode White_Space.
std::string_view skip_unicode_space(std::string_view text);

// Calls `visit(code_point, begin, end)` for each code point of UTF-8 `text`, with its byte
// range, until it answers false; a byte that is not valid UTF-8 is visited alone as U+FFFD.
void for_each_code_point(std::string_view text,
                         const std::function<bool(char32_t, std::size_t, std::size_t)>& visit);

// Whether `code_point` is a letter or digit of any script: Alphabetic, or a number of the
// general categories Nd, Nl or No.
bool is_letter_or_digit(char32_t code_point);

// The number of code points of UTF-8 `text` (an invalid byte counts as one).
std::size_t code_point_count(std::string_view text);

// `text` with the full Unicode lower-case mapping of the root locale ("İ" becomes two code
// points); text that is not valid UTF-8 comes back unchanged.
std::string lower_case_full(std::string_view text);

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

// The runs of letters and digits of UTF-8 `text`, in order, duplicates kept; every other code
// point (and every byte that is not valid UTF-8) separates runs.
std::vector<std::string> letter_and_digit_runs(std::string_view text);

// Each code point replaced by its simple lower-case mapping, except U+0130, whose full mapping
// is U+0069 U+0307. Character by character: no context such as the final sigma.
std::string lower_case_each_character(std::string_view text);

// `text` in Normalization Form C.
std::string to_nfc(std::string_view text);

} // namespace nivora
