#include "base/unicode.hpp"

namespace nivora {
namespace {

// The code points with the White_Space property, UTF-8 encoded.
constexpr std::string_view WHITE_SPACE[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",                                     // U+0085 next line
    "\xC2\xA0",                                     // U+00A0 no-break space
    "\xE1\x9A\x80",                                 // U+1680 ogham space mark
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", // U+2000..U+200A
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", // U+2028 line separator
    "\xE2\x80\xA9", // U+2029 paragraph separator
    "\xE2\x80\xAF", // U+202F narrow no-break space
    "\xE2\x81\x9F", // U+205F medium mathematical space
    "\xE3\x80\x80", // U+3000 ideographic space
};

std::size_t space_at_start(std::string_view text)
{
    for (std::string_view space : WHITE_SPACE) {
        if (text.substr(0, space.size()) == space) return space.size();
    }
    return 0;
}

std::size_t space_at_end(std::string_view text)
{
    for (std::string_view space : WHITE_SPACE) {
        if (text.size() >= space.size() && text.substr(text.size() - space.size()) == space) {
            return space.size();
        }
    }
    return 0;
}

} // namespace

std::string trim_unicode_space(std::string_view text)
{
    while (std::size_t n = space_at_start(text))
        text.remove_prefix(n);
    while (std::size_t n = space_at_end(text))
        text.remove_suffix(n);
    return std::string(text);
}

std::string_view trim_leading_unicode_space(std::string_view text)
{
    while (std::size_t n = space_at_start(text))
        text.remove_prefix(n);
    return text;
}

} // namespace nivora
