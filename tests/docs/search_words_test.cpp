/*
 * Checks how typed search text becomes a list of words, and how such a list becomes an FTS5 match
 * expression. `search_words` lower-cases, splits, and drops short words, stop words and repeats
 * before its limit is applied. The tests call the functions directly, with no database.
 */
#include "docs/search_words.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace nivora::docs {
namespace {

using Words = std::vector<std::string>;

TEST(SearchWords, SplitsLowersAndDrops)
{
    struct Case {
        const char* name;
        std::string text;
        Words words;
    };
    // Length is counted in code points: "çã" is four bytes but two code points and goes, as do
    // "42", the "d" of "d'água" and the single character "Ⅻ". Stop words match with their accents,
    // so "não" is dropped and "nao" stays.
    const Case cases[] = {
        {"only short and stop words", "o que é isso?", {}},
        {"repeats after lower-casing", "Fotossíntese, fotossíntese!", {"fotossíntese"}},
        {"a hyphen separates", "auto-estima", {"auto", "estima"}},
        {"an apostrophe separates", "d'água", {"água"}},
        {"stop words keep their accents", "Não nao NÃO", {"nao"}},
        {"underscores and symbols separate",
         "mito_côndria+ATP€ribossomo",
         {"mito", "côndria", "atp", "ribossomo"}},
        {"Greek and digits", "Ελληνικά 1789 42 φως", {"ελληνικά", "1789", "φως"}},
        {"three code points, not bytes", "açã çã ab", {"açã"}},
        {"English stop words", "What is THE photosynthesis about", {"photosynthesis"}},
        {"a number of another script", "Ⅻ ٣٤٥", {"٣٤٥"}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(search_words(c.text), c.words);
    }
}

TEST(SearchWords, KeepsTheFirst32InOrderOfAppearance)
{
    std::string text;
    Words first;
    for (int i = 0; i < 40; ++i) {
        // The two letters keep all 40 words distinct: "palaa" to "palza" for 0 to 25, then "palab"
        // from 26 on.
        const std::string word = "pal" + std::string(1, static_cast<char>('a' + i % 26)) +
                                 std::string(1, static_cast<char>('a' + i / 26));
        // Repeats and stop words in between take no place among the 32.
        text += word + ", " + word + " que Não ";
        if (first.size() < MAX_SEARCH_WORDS) first.push_back(word);
    }
    EXPECT_EQ(search_words(text), first);
}

TEST(SearchWords, StopWordsAndTheMatchExpression)
{
    const std::set<std::string_view> distinct(STOP_WORDS.begin(), STOP_WORDS.end());
    EXPECT_EQ(distinct.size(), STOP_WORDS.size());
    // Fixed positions pin the list's order, so a word added or removed ahead of them shows up
    // here.
    EXPECT_EQ(STOP_WORDS[11], "não");
    EXPECT_EQ(STOP_WORDS[59], "aos");
    EXPECT_EQ(STOP_WORDS[60], "the");
    // The quotes make FTS5 read each word as a string and not as an operator.
    EXPECT_EQ(match_expression({"fotossíntese", "clorofila"}), "\"fotossíntese\" OR \"clorofila\"");
}

} // namespace
} // namespace nivora::docs
