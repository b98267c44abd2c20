/*
 * Turns free text into a full-text query in two steps. search_words walks the text by code point,
 * cuts it into runs of letters and digits, and keeps the useful ones; match_expression then joins
 * them. For "The cell, CELL wall" the first drops a stop word and a repeat, and the second gives
 * "cell" OR "wall".
 */
#include "docs/search_words.hpp"

#include "base/unicode.hpp"

#include <algorithm>

namespace nivora::docs {
namespace {

bool is_stop_word(std::string_view word)
{
    return std::find(STOP_WORDS.begin(), STOP_WORDS.end(), word) != STOP_WORDS.end();
}

} // namespace

std::vector<std::string> search_words(std::string_view text)
{
    std::vector<std::string> kept;
    // Consider each finished run; answers false once enough words are kept.
    auto consider = [&kept](std::string_view run) {
        std::string word = lower_case_full(run);
        // The length is taken from the lower-cased word, and a rejected word answers true so that
        // the search goes on.
        if (code_point_count(word) < MIN_WORD_CHARS || is_stop_word(word)) return true;
        if (std::find(kept.begin(), kept.end(), word) != kept.end()) return true;
        kept.push_back(std::move(word));
        return kept.size() < MAX_SEARCH_WORDS;
    };

    std::size_t run_start = 0;
    std::size_t run_end = 0;
    bool in_run = false;
    bool more = true;
    for_each_code_point(text, [&](char32_t code_point, std::size_t begin, std::size_t end) {
        if (is_letter_or_digit(code_point)) {
            if (!in_run) run_start = begin;
            in_run = true;
            run_end = end;
            return true;
        }
        // run_end is the end offset of the last letter or digit, so the separator stays out of the
        // word.
        if (in_run) more = consider(text.substr(run_start, run_end - run_start));
        in_run = false;
        return more;
    });
    // A run that reaches the end of the text has no separator after it to finish it, so it is
    // considered here.
    if (in_run && more) consider(text.substr(run_start, run_end - run_start));
    return kept;
}

// An empty list gives an empty expression.
std::string match_expression(const std::vector<std::string>& words)
{
    std::string expression;
    for (const auto& word : words) {
        if (!expression.empty()) expression += " OR ";
        expression += '"';
        expression += word;
        expression += '"';
    }
    return expression;
}

} // namespace nivora::docs
