#include "sessions/search.hpp"

#include "base/unicode.hpp"
#include "db/transaction.hpp"
#include "lib/app_state.hpp"
#include "lib/args.hpp"
#include "sessions/commands.hpp"
#include "sessions/records.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nivora::sessions {
namespace {

constexpr std::size_t MAX_SESSIONS = 5;
constexpr std::size_t MAX_IDEAS = 5;

// Lower-case Latin-1 letters with the accents the folding drops; each is two UTF-8 bytes.
struct Plain {
    std::string_view accented;
    char plain;
};
constexpr std::array<Plain, 24> ACCENTED = {{
    {"à", 'a'}, {"á", 'a'}, {"â", 'a'}, {"ã", 'a'}, {"ä", 'a'}, {"ç", 'c'}, {"è", 'e'}, {"é", 'e'},
    {"ê", 'e'}, {"ë", 'e'}, {"ì", 'i'}, {"í", 'i'}, {"î", 'i'}, {"ï", 'i'}, {"ñ", 'n'}, {"ò", 'o'},
    {"ó", 'o'}, {"ô", 'o'}, {"õ", 'o'}, {"ö", 'o'}, {"ù", 'u'}, {"ú", 'u'}, {"û", 'u'}, {"ü", 'u'},
}};

// What U+00C0 + i folds to: its lower case, then its plain letter when the table above has one.
const std::array<std::string, 64> LATIN1_FOLDED = [] {
    std::array<std::string, 64> table;
    for (unsigned i = 0; i < table.size(); ++i) {
        unsigned code_point = 0xC0 + i;
        if (code_point <= 0xDE && code_point != 0xD7) code_point += 0x20;
        const std::string lower{static_cast<char>(0xC0 | (code_point >> 6)),
                                static_cast<char>(0x80 | (code_point & 0x3F))};
        const auto found = std::find_if(ACCENTED.begin(), ACCENTED.end(),
                                        [&](const Plain& p) { return p.accented == lower; });
        table[i] = found != ACCENTED.end() ? std::string(1, found->plain) : lower;
    }
    return table;
}();

struct IdeaHit {
    std::int64_t created_at;
    std::int64_t rowid;
    Json idea;
};

bool comes_before(const IdeaHit& a, const IdeaHit& b)
{
    return a.created_at > b.created_at || (a.created_at == b.created_at && a.rowid < b.rowid);
}

bool contains_every(std::string_view text, const std::vector<std::string>& terms)
{
    return std::all_of(terms.begin(), terms.end(),
                       [text](const std::string& term) { return text.find(term) != text.npos; });
}

Json search_result(Json sessions, Json messages, Json ideas, Json passages)
{
    return Json{{"sessions", std::move(sessions)},
                {"messages", std::move(messages)},
                {"ideas", std::move(ideas)},
                {"passages", std::move(passages)}};
}

} // namespace

std::string fold_for_search_by_character(std::string_view text)
{
    const std::string lower = lower_case_each_character(text);
    std::string out;
    out.reserve(lower.size());
    for (std::size_t at = 0; at < lower.size();) {
        // A lead byte never occurs inside another character, so a match is a whole character.
        const auto found = std::find_if(ACCENTED.begin(), ACCENTED.end(), [&](const Plain& p) {
            return lower.compare(at, p.accented.size(), p.accented) == 0;
        });
        if (found != ACCENTED.end()) {
            out += found->plain;
            at += found->accented.size();
        } else {
            out += lower[at];
            ++at;
        }
    }
    return out;
}

namespace {

// Appends the folding of `text` to `out`.
void append_folded(std::string& out, std::string_view text)
{
    // ASCII and the two-byte characters U+00C0..U+00FF (lead byte 0xC3) fold without a lookup;
    // any other run of bytes goes whole to the character routine. Neither kind of start is a
    // continuation byte, so a run never splits a character.
    const auto fast_at = [text](std::size_t at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) return true;
        return byte == 0xC3 && at + 1 < text.size() &&
               (static_cast<unsigned char>(text[at + 1]) & 0xC0) == 0x80;
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            out += (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte + ('a' - 'A'))
                                                : static_cast<char>(byte);
            ++at;
        } else if (fast_at(at)) {
            out += LATIN1_FOLDED[static_cast<unsigned char>(text[at + 1]) & 0x3F];
            at += 2;
        } else {
            std::size_t end = at + 1;
            while (end < text.size() && !fast_at(end))
                ++end;
            out += fold_for_search_by_character(text.substr(at, end - at));
            at = end;
        }
    }
}

// Whether the folding of `first`, a blank and `second` holds every term; `buffer` is reused
// from row to row, so a scan allocates only for its longest row.
bool folded_contains_every(std::string& buffer, std::string_view first, std::string_view second,
                           const std::vector<std::string>& terms)
{
    buffer.clear();
    append_folded(buffer, first);
    buffer += ' ';
    append_folded(buffer, second);
    return contains_every(buffer, terms);
}

} // namespace

std::string fold_for_search(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    append_folded(out, text);
    return out;
}

SearchTerms search_terms(std::string_view query)
{
    const std::string normal = to_nfc(query);
    SearchTerms terms;
    terms.folded = letter_and_digit_runs(fold_for_search(normal));
    for (auto& run : letter_and_digit_runs(normal)) {
        if (terms.index.size() == MAX_INDEX_TERMS) break;
        if (std::find(terms.index.begin(), terms.index.end(), run) == terms.index.end())
            terms.index.push_back(std::move(run));
    }
    return terms;
}

std::string fts_query(const std::vector<std::string>& index_terms)
{
    std::string query;
    for (const auto& term : index_terms) {
        if (!query.empty()) query += ' ';
        query += '"';
        query += term;
        query += "\"*";
    }
    return query;
}

lib::Reply search(const lib::Context& context, const lib::Call& call)
{
    const auto text = TRY(lib::arg_string(call, "text"));
    Json sessions = Json::array();
    Json messages = Json::array();
    Json ideas = Json::array();
    Json passages = Json::array();

    // The read-only connection: a long search never holds up a command that writes. One read
    // transaction, so the four lists come from one committed state.
    auto db = TRY(lib::db_read_lock(context.app));
    const SearchTerms terms = search_terms(text);
    if (terms.index.empty()) return lib::Answer(search_result(sessions, messages, ideas, passages));
    const std::string match = fts_query(terms.index);
    auto snapshot = TRY(db::Transaction::begin(*db));

    std::string folded;
    {
        auto statement = TRY(db->prepare("SELECT id, title, goal FROM sessions WHERE deleted_at "
                                         "IS NULL ORDER BY updated_at DESC"));
        while (sessions.size() < MAX_SESSIONS && TRY(statement.step())) {
            const auto [id, title, goal] =
                TRY((statement.row<std::string_view, std::string_view, std::string_view>()));
            if (!folded_contains_every(folded, title, goal, terms.folded)) continue;
            sessions.push_back(
                to_json(SessionRef{std::string(id), std::string(title), std::string(goal)}));
        }
    }

    TRY((db->query_each<std::string, std::string, std::string, std::string, std::string>(
        "SELECT m.id, m.session_id, s.title, m.role, snippet(msg_fts, 0, char(2), char(3), '…', "
        "16)\n"
        "FROM msg_fts JOIN messages m ON m.id = msg_fts.msg_id JOIN sessions s ON s.id = "
        "m.session_id\n"
        "WHERE msg_fts MATCH ?1 AND s.deleted_at IS NULL\n"
        // rank is bm25 here; ordering by it lets the index sort its matches before the joins.
        "ORDER BY rank LIMIT 6",
        [&](std::string id, std::string session_id, std::string session_title, std::string role,
            std::string snippet) {
            messages.push_back(Json{{"id", std::move(id)},
                                    {"session_id", std::move(session_id)},
                                    {"session_title", std::move(session_title)},
                                    {"role", std::move(role)},
                                    {"snippet", std::move(snippet)}});
        },
        match)));

    {
        // Newest first, and the ideas of one moment in the order they were stored: the order of
        // the index on created_at. Reading the table in its own order and keeping the best few
        // reads each row once, where following the index looked each one up in the table.
        // Backwards, as ideas are mostly stored in the order they come: once five newer matches
        // are kept, an older row is passed over before its text is folded.
        std::vector<IdeaHit> best;
        auto statement = TRY(db->prepare(
            "SELECT rowid, created_at, id, label, statement FROM nodes ORDER BY rowid DESC"));
        while (TRY(statement.step())) {
            const auto [rowid, created_at, id, label, body] =
                TRY((statement.row<std::int64_t, std::int64_t, std::string_view, std::string_view,
                                   std::string_view>()));
            const IdeaHit candidate{created_at, rowid, Json()};
            if (best.size() == MAX_IDEAS && !comes_before(candidate, best.back())) continue;
            if (!folded_contains_every(folded, label, body, terms.folded)) continue;
            const auto at = std::find_if(best.begin(), best.end(), [&](const IdeaHit& hit) {
                return comes_before(candidate, hit);
            });
            best.insert(at, IdeaHit{created_at, rowid,
                                    Json{{"id", id}, {"label", label}, {"statement", body}}});
            if (best.size() > MAX_IDEAS) best.pop_back();
        }
        for (auto& hit : best)
            ideas.push_back(std::move(hit.idea));
    }

    TRY((db->query_each<std::string, std::string, std::int64_t, std::string>(
        "SELECT c.doc_id, d.title, c.page_start, snippet(doc_fts, 0, char(2), char(3), '…', 16)\n"
        "FROM doc_fts JOIN doc_chunks c ON c.id = doc_fts.rowid JOIN documents d ON d.id = "
        "c.doc_id\n"
        "WHERE doc_fts MATCH ?1\n"
        "ORDER BY rank LIMIT 5",
        [&](std::string doc_id, std::string doc_title, std::int64_t page, std::string snippet) {
            passages.push_back(Json{{"doc_id", std::move(doc_id)},
                                    {"doc_title", std::move(doc_title)},
                                    {"page", page},
                                    {"snippet", std::move(snippet)}});
        },
        match)));

    TRY(snapshot.commit());
    return lib::Answer(search_result(std::move(sessions), std::move(messages), std::move(ideas),
                                     std::move(passages)));
}

} // namespace nivora::sessions
