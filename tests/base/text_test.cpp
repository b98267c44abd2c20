/*
 * Checks the text helpers with tables of byte strings: repair and validation of UTF-8, the search
 * for control bytes, ASCII lower-casing and shortening by characters. Bytes are mostly spelled as
 * hex escapes, so the broken sequences stand in the source exactly as the helpers receive them.
 * Each test is independent and keeps no state between rows.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace nivora {
namespace {

TEST(Utf8Text, InvalidBytesBecomeOneReplacementEach)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // A sequence that is valid so far but cut off counts as one fault: E2 82 gives one
    // replacement. ED A0 80 gives three, because A0 may not follow ED and each byte then fails
    // alone. The "stray byte" literals are split because a hex escape would otherwise take in the
    // c and d.
    const Case cases[] = {
        {"valid", "sala-\xc3\xa9", "sala-\xc3\xa9"},
        {"stray byte",
         "ab\xff"
         "cd",
         "ab\xef\xbf\xbd"
         "cd"},
        {"cut-off sequence", "x\xe2\x82", "x\xef\xbf\xbd"},
        {"surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"overlong", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_lossy(c.bytes), c.text);
        // Valid text is exactly the text that repair leaves unchanged, so no extra column is
        // needed.
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text);
    }
}

TEST(HeaderText, ControlBytesAndLowerCase)
{
    struct Case {
        const char* name;
        std::string text;
        bool in_value; // refused as a header value (a tab is allowed there)
        bool in_token; // refused as an address or token
    };
    const Case cases[] = {
        {"plain", "Bearer abc", false, false},
        {"tab", "a\tb", false, true},
        {"line feed", "a\nb", true, true},
        {"carriage return", "a\rb", true, true},
        {"nul", std::string("a\0b", 3), true, true},
        {"delete", "a\x7f", true, true},
        {"non-ASCII", "sala-\xc3\xa9", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(has_control_bytes(c.text, AllowTab::Yes), c.in_value);
        EXPECT_EQ(has_control_bytes(c.text), c.in_token);
    }
    EXPECT_EQ(ascii_lower("Content-Type X-\xc3\x89"), "content-type x-\xc3\x89");
}

TEST(ShortText, CutsAfterTheCountOfCharactersAndNeverInsideOne)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t max;
        std::string expected;
    };
    // The limit counts characters, not bytes: at 2, two é stay, which is four bytes. The ellipsis
    // comes on top of the limit and only when something was cut.
    const Case cases[] = {
        {"shorter", "abc", 5, "abc"},
        {"exactly the count", "abcde", 5, "abcde"},
        {"one past", "abcdef", 5, "abcde\xE2\x80\xA6"},
        {"two-byte characters", "\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9\xE2\x80\xA6"},
        {"four-byte character at the cut", "a\xF0\x9F\x98\x80", 1, "a\xE2\x80\xA6"},
        {"empty", "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shorten(c.text, c.max), c.expected);
    }
}

} // namespace
} // namespace nivora
