/*
 * Trims, walks, classifies, lower-cases and normalizes UTF-8 text, mostly through ICU. Offsets and
 * lengths go to ICU as signed 32-bit numbers, so a text has to stay below 2 GiB. The run splitter
 * and the per-character lower-casing are visitors handed to for_each_code_point, which gives them
 * byte ranges into the original text. Full lower-casing and NFC hand the input back unchanged when
 * ICU reports a failure.
 */
#include "base/unicode.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>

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

// Zero means no match, which ends the callers' loops; no table entry is empty. No entry is a
// prefix of another, so table order does not matter.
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
        // Without the size test the subtraction would wrap for a text shorter than the entry and
        // substr would throw; at the start substr simply clamps.
        if (text.size() >= space.size() && text.substr(text.size() - space.size()) == space) {
            return space.size();
        }
    }
    return 0;
}

} // namespace

std::string_view skip_unicode_space(std::string_view text)
{
    // Each pass drops one whole character: a tab, U+00A0 and "x" lose 1 byte, then 2, and "x"
    // remains. The result still points into the caller's bytes.
    while (std::size_t n = space_at_start(text))
        text.remove_prefix(n);
    return text;
}

std::string trim_unicode_space(std::string_view text)
{
    text = skip_unicode_space(text);
    while (std::size_t n = space_at_end(text))
        text.remove_suffix(n);
    return std::string(text);
}

void for_each_code_point(std::string_view text,
                         const std::function<bool(char32_t, std::size_t, std::size_t)>& visit)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t offset = 0;
    while (offset < length) {
        // U8_NEXT moves offset itself, so the start is saved first: "é" at the front is visited
        // with the range 0 to 2.
        const std::int32_t begin = offset;
        UChar32 code_point = 0;
        U8_NEXT(bytes, offset, length, code_point);
        // A visitor sees the same value for ill-formed bytes and for a real U+FFFD; only the byte
        // range tells them apart.
        if (code_point < 0) code_point = 0xFFFD;
        if (!visit(static_cast<char32_t>(code_point), static_cast<std::size_t>(begin),
                   static_cast<std::size_t>(offset)))
            return;
    }
}

bool is_letter_or_digit(char32_t code_point)
{
    const auto c = static_cast<UChar32>(code_point);
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    // Decimal digits are not Alphabetic, so numbers need the category test: "7" passes as Nd and
    // "½" as No.
    const auto category = u_charType(c);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
           category == U_OTHER_NUMBER;
}

std::size_t code_point_count(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::size_t count = 0;
    // Counts one per decoding step, valid or not; the decoded value itself is not used.
    for (std::int32_t offset = 0; offset < length; ++count) {
        UChar32 code_point = 0;
        U8_NEXT(bytes, offset, length, code_point);
    }
    return count;
}

std::string lower_case_full(std::string_view text)
{
    struct CloseMap {
        void operator()(UCaseMap* map) const noexcept { ucasemap_close(map); }
    };
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CloseMap> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
    if (U_FAILURE(status)) return std::string(text);

    const auto length = static_cast<std::int32_t>(text.size());
    // The full mapping can grow a text; most texts keep their length.
    std::string out(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // ICU functions do nothing when handed a failed status, so the overflow of the first
        // attempt has to be cleared.
        status = U_ZERO_ERROR;
        const std::int32_t needed =
            ucasemap_utf8ToLower(map.get(), out.data(), static_cast<std::int32_t>(out.size()),
                                 text.data(), length, &status);
        // On overflow ICU still reports the full length. A 20-byte text starts with 36 bytes; if
        // 40 are needed, the second attempt gets exactly 40. The missing terminator is then only a
        // warning, which U_FAILURE lets pass.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(needed), '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(text);
        // Cuts off the zero padding left behind the result.
        out.resize(static_cast<std::size_t>(needed));
        return out;
    }
    return std::string(text);
}

namespace {

constexpr char32_t CAPITAL_I_WITH_DOT = 0x130;

// The macro checks neither bounds nor value: code_point must be a valid one, which fits in
// U8_MAX_LENGTH bytes.
void append_utf8(std::string& out, char32_t code_point)
{
    std::uint8_t buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, code_point);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

} // namespace

std::vector<std::string> letter_and_digit_runs(std::string_view text)
{
    std::vector<std::string> runs;
    std::string current;
    for_each_code_point(text, [&](char32_t code_point, std::size_t begin, std::size_t end) {
        if (is_letter_or_digit(code_point)) {
            current.append(text.substr(begin, end - begin));
        } else if (!current.empty()) {
            // Skipping empty runs lets neighbouring separators act as one: "a, b2" gives "a" and
            // "b2".
            runs.push_back(std::move(current));
            // A moved-from string has unspecified contents, so it is emptied before the next run.
            current.clear();
        }
        return true;
    });
    // A run that reaches the end of the text has no separator to close it.
    if (!current.empty()) runs.push_back(std::move(current));
    return runs;
}

std::string lower_case_each_character(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for_each_code_point(text, [&](char32_t code_point, std::size_t begin, std::size_t end) {
        // A genuine U+FFFD also lands here, and copying its bytes is right for it too.
        if (code_point == 0xFFFD) {
            out.append(
                text.substr(begin, end - begin)); // bytes that are not UTF-8 stay as they are
        } else if (code_point == CAPITAL_I_WITH_DOT) {
            // The one unconditional lower-case mapping to two characters; u_tolower gives
            // only the first.
            out += "i\xCC\x87";
        } else {
            append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(code_point))));
        }
        return true;
    });
    return out;
}

std::string to_nfc(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance; it must not be deleted.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(text.size()));
    nfc->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())),
                       sink, nullptr, status);
    // The sink may already have put part of the result in out, so the input is returned instead.
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

} // namespace nivora
