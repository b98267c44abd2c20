#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nivora::sessions {

// Lower case character by character, then the Portuguese accents of Latin-1 dropped
// ('ÇÃO' -> 'cao'); å, æ, ø, ý, ÿ and letters outside Latin-1 keep their marks.
std::string fold_for_search(std::string_view text);
// The same folding looked up character by character; fold_for_search hands it what its byte
// table does not cover, and must agree with it everywhere.
std::string fold_for_search_by_character(std::string_view text);

// The full-text indexes see at most this many distinct terms of a query.
inline constexpr std::size_t MAX_INDEX_TERMS = 12;

struct SearchTerms {
    std::vector<std::string> folded; // every run of the folded query, duplicates kept
    std::vector<std::string> index;  // distinct runs of the query as typed, byte-exact
};

// Both term lists of a query, after bringing it to NFC (pasted text may be decomposed).
SearchTerms search_terms(std::string_view query);

// The FTS5 query of the index terms: each a quoted prefix term, joined by blanks (AND). Terms
// hold only letters and digits, so no FTS5 syntax can reach the query.
std::string fts_query(const std::vector<std::string>& index_terms);

} // namespace nivora::sessions
