#include "base/text.hpp"

namespace nivora {
namespace {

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

std::string shorten(std::string_view text, std::size_t max_characters)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80) continue; // a continuation byte belongs to the one before
        if (characters++ == max_characters) return std::string(text.substr(0, i)) + "\u2026";
    }
    return std::string(text);
}

bool has_control_bytes(std::string_view text, AllowTab tab)
{
    for (unsigned char c : text)
        if ((c < 0x20 && !(tab == AllowTab::Yes && c == '\t')) || c == 0x7F) return true;
    return false;
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

} // namespace nivora
