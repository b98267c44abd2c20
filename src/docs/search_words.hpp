#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nivora::docs {

constexpr std::size_t MAX_SEARCH_WORDS = 32; // whatever the caller sends, the query stays small
constexpr std::size_t MIN_WORD_CHARS = 3;    // code points, counted after lower-casing

// Words that say nothing about what to find, compared after lower-casing with their accents:
// Portuguese first, then English.
constexpr std::array<std::string_view, 86> STOP_WORDS = {
    "que",      "para",     "com",     "uma",      "como",   "mais",  "por",        "dos",
    "das",      "nos",      "nas",     "não",      "sim",    "ser",   "são",        "foi",
    "tem",      "sua",      "seu",     "isso",     "esse",   "essa",  "este",       "esta",
    "qual",     "quais",    "quando",  "onde",     "porque", "pelo",  "pela",       "entre",
    "também",   "muito",    "sobre",   "ele",      "ela",    "eles",  "elas",       "você",
    "vou",      "vai",      "está",    "estou",    "então",  "assim", "aqui",       "quero",
    "entender", "aprender", "explica", "explicar", "agora",  "ainda", "cada",       "todo",
    "toda",     "num",      "numa",    "aos",      "the",    "and",   "for",        "with",
    "that",     "this",     "from",    "are",      "was",    "what",  "how",        "why",
    "you",      "your",     "about",   "into",     "want",   "learn", "understand", "explain",
    "can",      "not",      "but",     "its",      "has",    "have",
};

// The words to look for in `text`: runs of letters and digits, lower-cased, without short
// words, stop words and repeats, in order of first appearance, at most MAX_SEARCH_WORDS.
std::vector<std::string> search_words(std::string_view text);

// The full-text query for `words`: each one quoted, joined by " OR ". Words hold only letters
// and digits, so no quote can end a phrase early.
std::string match_expression(const std::vector<std::string>& words);

} // namespace nivora::docs
