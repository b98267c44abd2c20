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

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD"; // U+FFFD

struct Decoded {
    char32_t code_point; // valid only when `valid`
    std::size_t length;  // bytes taken: the sequence, or its longest invalid prefix (at least 1)
    bool valid;
};

bool in(unsigned char c, unsigned char low, unsigned char high)
{
    return c >= low && c <= high;
}

// One UTF-8 sequence at `i`; an invalid one takes its maximal subpart, the way U+FFFD
// substitution is commonly done.
Decoded decode(std::string_view text, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t need;
    unsigned char low = 0x80, high = 0xBF; // range of the first continuation byte
    char32_t value;
    if (in(lead, 0xC2, 0xDF)) {
        need = 1, value = lead & 0x1F;
    } else if (in(lead, 0xE0, 0xEF)) {
        need = 2, value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F; // no surrogates
    } else if (in(lead, 0xF0, 0xF4)) {
        need = 3, value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F; // nothing past U+10FFFF
    } else {
        return {0, 1, false};
    }

    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= text.size()) return {0, k, false};
        const auto c = static_cast<unsigned char>(text[i + k]);
        if (!in(c, k == 1 ? low : 0x80, k == 1 ? high : 0xBF)) return {0, k, false};
        value = (value << 6) | (c & 0x3F);
    }
    return {value, need + 1, true};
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

bool is_valid_utf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decode(text, i);
        if (!d.valid) return false;
        i += d.length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Decoded d = decode(bytes, i);
        if (d.valid) {
            out.append(bytes.substr(i, d.length));
        } else {
            out.append(REPLACEMENT);
        }
        i += d.length;
    }
    return out;
}

} // namespace nivora
