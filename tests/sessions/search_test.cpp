// The palette's search on a corpus planted by SQL.

#include "sessions/fixture.hpp"
#include "sessions/search.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace nivora::sessions {
namespace {

// Both folding routines are pinned here and in the next test: this one fixes expected results by
// hand, the next holds the two implementations to each other.
TEST(FoldForSearch, LowerCasesAndDropsPortugueseAccentsOnly)
{
    struct Case {
        const char* text;
        const char* folded;
    };
    // Not every mark is dropped. É and Ñ lose theirs, while Å, Ø and Ÿ are merely lower-cased. İ
    // becomes two characters, i and a combining dot, so the result can have more characters than
    // the input. The last Σ of ΣΑΣ folds to σ and not to the word-final ς, so a letter folds alike
    // wherever it stands.
    const Case cases[] = {
        {"É", "e"},         {"İ", "i\xCC\x87"}, {"Å", "å"},     {"ÇÃO", "cao"},
        {"Ñandú", "nandu"}, {"ØÆÝŸ", "øæýÿ"},   {"ΣΑΣ", "σασ"}, {"x²", "x²"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fold_for_search(c.text), c.folded) << c.text;
}

// Encodes one code point by hand, with no check for surrogates or for values past the Unicode
// range, so callers must pass valid ones. For example 0xE9 takes the two-byte branch: 0xC0 | 3
// gives C3 and 0x80 | 0x29 gives A9.
std::string utf8(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string hex(std::string_view text)
{
    std::string out;
    // Room for two hex digits, the blank and the terminating zero.
    char buffer[4];
    // The byte is read as unsigned because a negative char would be widened with its sign and
    // print as FFFFFF.. instead of two digits.
    for (unsigned char byte : text) {
        std::snprintf(buffer, sizeof buffer, "%02X ", byte);
        out += buffer;
    }
    return out;
}

// The byte table must fold exactly as the character routine: every Latin-1 character, the
// letters whose lower case is longer or leaves their block, and random texts mixing ASCII,
// Latin-1, other scripts, characters beyond the BMP and bytes that are not UTF-8.
TEST(FoldForSearch, ByteTableAgreesWithTheCharacterRoutine)
{
    std::vector<std::string> texts;
    for (char32_t c = 0; c <= 0xFF; ++c)
        texts.push_back(utf8(c));
    // U+0130 grows to two characters, U+212A shrinks from three bytes to the single byte of k, and
    // U+10400 needs four bytes, so a fold that assumes equal lengths fails here.
    for (char32_t c : {0x130, 0x131, 0x178, 0x1E9E, 0x212A, 0x212B, 0x3A3, 0x10400})
        texts.push_back(utf8(c));

    // The seed is fixed, so a failing text comes back on the next run. The distribution's
    // algorithm is left to the standard library, so another library may draw other texts.
    std::mt19937 random(20'261'217);
    // Both bounds are included: pick(0, 6) has seven outcomes, and pick(0, 4) reaches all five
    // broken pieces.
    const auto pick = [&random](char32_t low, char32_t high) {
        return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
    };
    for (int n = 0; n < 3'000; ++n) {
        std::string text;
        const int length = static_cast<int>(pick(1, 24));
        for (int i = 0; i < length; ++i) {
            // Of seven equally likely outcomes two give ASCII and two give Latin-1 letters; the
            // other three kinds get one each.
            switch (pick(0, 6)) {
            case 0:
            case 1:
                text += utf8(pick(0x20, 0x7E));
                break;
            case 2:
            case 3:
                text += utf8(pick(0xC0, 0xFF));
                break;
            case 4:
                text += utf8(pick(0x100, 0x24F));
                break;
            case 5: {
                char32_t c = pick(0x370, 0xFFFD);
                // utf8() would turn a surrogate into three bytes that are not valid UTF-8, and
                // this case is meant to add whole characters; the broken ones come from the
                // default case.
                if (c >= 0xD800 && c <= 0xDFFF) c = 0x212A; // no surrogates in UTF-8
                text += utf8(c);
                break;
            }
            default: {
                // A lone lead, a stray continuation byte, or a character cut short.
                const char* broken[] = {"\xC3", "\xA9", "\xE2\x82", "\xF0\x9F", "\xFF"};
                // Pieces are joined with nothing between them, so a C3 followed by an A9 becomes a
                // valid é. The broken bytes are therefore tested both alone and completed by their
                // neighbours.
                text += broken[pick(0, 4)];
            }
            }
        }
        texts.push_back(text);
    }
    // The failing text is shown as hex because it may not be printable.
    for (const auto& text : texts)
        EXPECT_EQ(fold_for_search(text), fold_for_search_by_character(text)) << hex(text);
}

TEST(SearchTerms, IndexTermsAreDistinctByteExactAndCapped)
{
    struct Case {
        const char* name;
        std::string query;
        std::vector<std::string> folded;
        std::vector<std::string> index;
    };
    // The folded list keeps repeats and has no cap, while the index list keeps the spelling, drops
    // exact repeats and ends at twelve. In the last query fourteen words give fourteen folded
    // terms, but the index terms stop at l. The decomposed query is composed first, so its index
    // term is Ação with its capital.
    const Case cases[] = {
        {"case kept apart", "Casa casa", {"casa", "casa"}, {"Casa", "casa"}},
        {"hyphen splits", "bem-estar", {"bem", "estar"}, {"bem", "estar"}},
        {"superscript is a digit",
         "Derivada de x²",
         {"derivada", "de", "x²"},
         {"Derivada", "de", "x²"}},
        {"punctuation only", "?!", {}, {}},
        // Pasted decomposed text used to split at its combining marks and find nothing.
        {"decomposed", "Ac\u0327a\u0303o", {"acao"}, {"Ação"}},
        {"thirteen words",
         "a b c d e f g h i j k l m a",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "a"},
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto terms = search_terms(c.query);
        EXPECT_EQ(terms.folded, c.folded);
        EXPECT_EQ(terms.index, c.index);
    }
    // In FTS5 a quoted string is literal text, a star after it asks for a prefix match, and
    // strings side by side must all match.
    EXPECT_EQ(fts_query({"Ação", "x²"}), "\"Ação\"* \"x²\"*");
}

// Equality compares the four lists element by element, so order counts in each of them; find()
// sorts the two whose order is not to be tested.
struct Found {
    std::vector<std::string> sessions, messages, ideas, passages;
    bool operator==(const Found&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints it when two Found values differ,
// so it has to stay in the namespace of Found.
std::ostream& operator<<(std::ostream& out, const Found& found)
{
    auto list = [&out](const char* name, const std::vector<std::string>& ids) {
        out << name << "[";
        for (const auto& id : ids)
            out << id << " ";
        out << "] ";
    };
    list("sessions", found.sessions);
    list("messages", found.messages);
    list("ideas", found.ideas);
    list("passages", found.passages);
    return out;
}

class Search : public ::testing::Test {
protected:
    // Rows are planted past the commands, which allows states such as an index entry without a
    // message. Several rows are there in order not to be found, so a new row containing a searched
    // word can change the expectations of QueryTable.
    void SetUp() override
    {
        probe.session("A", "Ação e reação", 100, "física básica");
        probe.session("D", "Cálculo", 90, "entender derivadas");
        probe.session("I", "Cálculo II", 80, "derivadas e integrais");
        // The last argument puts T in the trash. Its title and its message m3 match "ação", yet
        // neither may appear in the results.
        probe.session("T", "Lixeira ação", 95, "x", 5);
        probe.session("W", "um dois tres quatro cinco seis sete oito nove dez onze doze", 70);
        probe.message("m1", "A", "a acao aparece aqui");
        probe.message("m2", "D", "AÇÃO maiúscula");
        probe.message("m3", "T", "ação na lixeira");
        probe.message("m4", "D", "a casa amarela");
        probe.message("m5", "I", "bem estar e x² mais");
        probe.message("m6", "W", "um dois tres quatro cinco seis sete oito nove dez onze doze");
        // This index row has no message behind it, so a search that trusts the index alone would
        // return "stale".
        probe.exec("INSERT INTO msg_fts(text, msg_id) VALUES ('ação sem mensagem', 'stale')");
        probe.node("n1", "Derivada", "taxa de variação", 1, "D");
        // The idea of the trashed session T is still expected in answers, unlike the session and
        // its message. Its later time, 2 against 1, puts n2 before n1.
        probe.node("n2", "Ação", "reação igual", 2, "T");
        probe.exec("INSERT INTO documents(id, title, file_name, pages, chars, outline, "
                   "created_at) VALUES ('doc1', 'Livro', 'l.pdf', 9, 1, '[]', 1);"
                   "INSERT INTO doc_chunks(doc_id, page_start, page_end, text) VALUES "
                   "('doc1', 3, 3, 'a ação e a reação em física'),"
                   "('doc1', 7, 8, 'casa casamento')");
    }

    // Reduces an answer to ids so a whole result fits on one table row. A passage becomes document
    // and first page, so the chunk on pages 7 to 8 reads "doc1:7".
    Found find(const std::string& text)
    {
        const Json result = app.ok("search", {{"text", text}});
        Found found;
        for (const auto& s : result["sessions"])
            found.sessions.push_back(s["id"]);
        for (const auto& m : result["messages"])
            found.messages.push_back(m["id"]);
        for (const auto& n : result["ideas"])
            found.ideas.push_back(n["id"]);
        for (const auto& p : result["passages"])
            found.passages.push_back(p["doc_id"].get<std::string>() + ":" + p["page"].dump());
        // The ranked lists are compared as sets: bm25's order is the database's.
        std::sort(found.messages.begin(), found.messages.end());
        std::sort(found.passages.begin(), found.passages.end());
        return found;
    }

    // app must be declared before probe: members are built in this order, and probe needs the
    // database path that app provides.
    nivora::test::TestApp app;
    test::Probe probe{app.home().db_path()};
};

TEST_F(Search, QueryTable)
{
    struct Case {
        const char* name;
        std::string text;
        Found found;
    };
    const Case cases[] = {
        {"accents and case", "ação", {{"A"}, {"m1", "m2"}, {"n2", "n1"}, {"doc1:3"}}},
        {"decomposed paste", "ac\u0327a\u0303o", {{"A"}, {"m1", "m2"}, {"n2", "n1"}, {"doc1:3"}}},
        {"upper case prefix", "DERIV", {{"D", "I"}, {}, {"n1"}, {}}},
        {"two pieces", "deriv integr", {{"I"}, {}, {}, {}}},
        {"inside a word", "riva", {{"D", "I"}, {}, {"n1"}, {}}},
        {"thirteenth word narrows sessions only",
         "um dois tres quatro cinco seis sete oito nove dez onze doze treze",
         {{}, {"m6"}, {}, {}}},
        {"same word twice", "Casa casa", {{}, {"m4"}, {}, {"doc1:7"}}},
        {"hyphenated", "bem-estar", {{}, {"m5"}, {}, {}}},
        {"superscript", "x²", {{}, {"m5"}, {}, {}}},
        {"punctuation only", "?!", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find(c.text), c.found);
    }
}

TEST_F(Search, TextThatLooksLikeQuerySyntaxAnswersWithoutError)
{
    // Quotes, operators, brackets and colons mean something in FTS5 syntax and must reach it as
    // plain text. The counted constructor is needed for the zero byte, since a plain literal would
    // end before it.
    const std::string cases[] = {"\"",
                                 "a\"b",
                                 "OR NOT",
                                 "NEAR(a b)",
                                 "col:x",
                                 "^x",
                                 "(",
                                 std::string(1, '\0'),
                                 "\u24B6",
                                 "\u24B6 ação",
                                 "ação AND",
                                 "a:b",
                                 std::string(100'000, 'a')};
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 20));
        auto reply = app.call("search", {{"text", text}});
        ASSERT_TRUE(reply) << reply.error().message;
    }
    // m1 and m2 do not contain the circled letter, so it must not narrow the search or they would
    // vanish.
    EXPECT_EQ(find("\u24B6 ação").messages, (std::vector<std::string>{"m1", "m2"}));
}

TEST_F(Search, ListsStopAtTheirLimits)
{
    // Eight matches of each kind exceed the largest limit, six. The times start at 200, later than
    // the fixture's sessions, so L7 is the newest.
    for (int i = 0; i < 8; ++i) {
        const std::string n = std::to_string(i);
        probe.session("L" + n, "limite " + n, 200 + i);
        probe.message("lm" + n, "L" + n, "limite da função " + n);
        probe.node("ln" + n, "limite " + n, "x", 10 + i, "L" + n);
        probe.exec("INSERT INTO doc_chunks(doc_id, page_start, page_end, text) VALUES "
                   "('doc1', " +
                   n + ", " + n + ", 'limite lateral')");
    }
    const Json result = app.ok("search", {{"text", "limite"}});
    EXPECT_EQ(result["sessions"].size(), 5u);
    EXPECT_EQ(result["messages"].size(), 6u);
    EXPECT_EQ(result["ideas"].size(), 5u);
    EXPECT_EQ(result["passages"].size(), 5u);
    // Whole objects are compared, so an added field fails here too. The goal "meta" was not passed
    // above; it is the default of probe.session.
    EXPECT_EQ(result["sessions"][0], (Json{{"id", "L7"}, {"title", "limite 7"}, {"goal", "meta"}}));
    EXPECT_EQ(result["ideas"][0], (Json{{"id", "ln7"}, {"label", "limite 7"}, {"statement", "x"}}));
}

// Ideas are read in the table's order and the best kept: the answer stays that of the index on
// created_at, newest first and ideas of one moment in the order they were stored.
TEST_F(Search, IdeasComeNewestFirstAndOneMomentInStoredOrder)
{
    // Eight rows match for five places. The four at time 9 keep their stored order, then o7
    // follows, and 5, 3 and 1 fall off. "other" is the newest but has another label, so the limit
    // must count matches and not rows read.
    const std::pair<const char*, std::int64_t> stored[] = {
        {"o5", 5},  {"o9a", 9}, {"other", 50}, {"o9b", 9}, {"o1", 1},
        {"o9c", 9}, {"o7", 7},  {"o9d", 9},    {"o3", 3},
    };
    for (const auto& [id, at] : stored) {
        const std::string label = std::string(id) == "other" ? "outra" : "ordem";
        probe.node(id, label, "x", at, "A");
    }
    EXPECT_EQ(find("ordem").ideas, (std::vector<std::string>{"o9a", "o9b", "o9c", "o9d", "o7"}));
}

TEST_F(Search, HitsCarryTheirSessionAndAMarkedSnippet)
{
    // Thirty words on either side make the message too long for a snippet, which forces a cut and
    // an ellipsis at both ends.
    std::string words;
    for (int i = 0; i < 30; ++i)
        words += "palavra ";
    probe.message("long", "A", words + "alvo " + words);
    const Json result = app.ok("search", {{"text", "alvo"}});
    ASSERT_EQ(result["messages"].size(), 1u);
    const Json& hit = result["messages"][0];
    EXPECT_EQ(hit["id"], "long");
    EXPECT_EQ(hit["session_id"], "A");
    EXPECT_EQ(hit["session_title"], "Ação e reação");
    EXPECT_EQ(hit["role"], "user");
    const std::string snippet = hit["snippet"];
    // The literal is split because a hex escape takes every hex digit after it: "\x02alvo" would
    // read \x02a as one character.
    EXPECT_NE(snippet.find("\x02"
                           "alvo\x03"),
              std::string::npos)
        << snippet;
    EXPECT_TRUE(snippet.starts_with("…")) << snippet;
    EXPECT_TRUE(snippet.ends_with("…")) << snippet;

    // Each matched word gets its own pair of marks. "ação" stays unmarked although "reação"
    // contains it, and a text this short carries no ellipsis.
    const Json passage = app.ok("search", {{"text", "reação física"}})["passages"][0];
    EXPECT_EQ(passage, (Json{{"doc_id", "doc1"},
                             {"doc_title", "Livro"},
                             {"page", 3},
                             {"snippet", "a ação e a \x02reação\x03 em \x02"
                                         "física\x03"}}));
}

} // namespace
} // namespace nivora::sessions
