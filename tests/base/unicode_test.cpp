/*
 * Checks full lower-casing, the letter-or-digit test across scripts, and the walk over code points
 * with their byte offsets. The mapping can change the number of code points, so results are
 * compared as whole strings.
 */
#include "base/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nivora {
namespace {

TEST(Unicode, LowerCaseUsesTheFullMapping)
{
    EXPECT_EQ(lower_case_full("FOTOSSÍNTESE"), "fotossíntese");
    EXPECT_EQ(lower_case_full("ÁGUA"), "água");
    // U+0130 maps to two code points; a final capital sigma becomes the final form.
    EXPECT_EQ(lower_case_full("\xC4\xB0"), "i\xCC\x87");
    EXPECT_EQ(lower_case_full("ΟΔΟΣ"), "οδος");
    EXPECT_EQ(code_point_count(lower_case_full("\xC4\xB0")), 2U);
    EXPECT_EQ(code_point_count("ação"), 4U);
}

TEST(Unicode, LettersAndDigitsOfAnyScript)
{
    for (char32_t yes : {U'a', U'Ç', U'ж', U'λ', U'字', U'7', U'٣', U'Ⅻ', U'½'})
        EXPECT_TRUE(is_letter_or_digit(yes)) << static_cast<unsigned>(yes);
    for (char32_t no : {U' ', U'-', U'\'', U'_', U'!', U'€', U'\u00A0'})
        EXPECT_FALSE(is_letter_or_digit(no)) << static_cast<unsigned>(no);

    std::vector<std::size_t> starts;
    for_each_code_point("aé€\xFFz", [&](char32_t code_point, std::size_t begin, std::size_t) {
        starts.push_back(begin);
        if (begin == 6) {
            EXPECT_EQ(code_point, 0xFFFDU); // the stray byte
        }
        return true;
    });
    // The offsets follow the byte lengths: a takes 1, é 2, € 3 and the stray byte 1, so z starts
    // at 7. A bad byte moves the walk on by one and does not swallow the z.
    EXPECT_EQ(starts, (std::vector<std::size_t>{0, 1, 3, 6, 7}));
}

} // namespace
} // namespace nivora
