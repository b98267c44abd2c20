/*
 * Tests message search against real SQLite files: how a message body becomes search text, how its
 * index row is written, how the index is merged in slices, and how rows whose message is gone are
 * deleted; a last test covers a node's first review state. The text cases need no database. The
 * index tests open a new file and compare SQL results, search answers or the index's raw pages
 * before and after a call. The merge tests turn automatic merging off before they write segments,
 * since an automatic merge would take away the work they measure.
 */
#include "db/fixture.hpp"
#include "db/message_index.hpp"
#include "db/review_init.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace nivora::db {
namespace {

using testing::ok;
using testing::open_with_schema;
using testing::TempDir;

using Strings = std::vector<std::string>;

// A user's text and transcript are each trimmed and joined by one blank. Other roles have their
// zw- blocks cut out, and a question block leaves its prompt and options behind. A hidden member
// hides the message when it is the JSON value true, not the text "true" or the number 1.
TEST(MessageSearchText, Cases)
{
    // In this ordinary literal \n is a real line break, which dump() turns into a JSON escape; in
    // the raw literals below \n is already the escape.
    const std::string question =
        "Veja:\n```zw-question\n{\"prompt\":\"Quanto é 2+2?\",\"options\":[\"3\",\"4\"]}\n```";
    struct Case {
        const char* name;
        const char* role;
        std::string body; // JSON text
        std::string text;
    };
    // Blanks in the expected texts are exact. With the options "a", 7 and "b" the 7 adds no text
    // but its separating blank stays, so the result is "P a  b" with two blanks. A transcript of
    // white space alone adds neither text nor a joining blank.
    const Case cases[] = {
        {"learner text, trimmed", "user", R"({"text":"  Olá mundo \n"})", "Olá mundo"},
        {"learner text and transcript", "user", R"({"text":"Olhe","inkTranscript":"x = 2"})",
         "Olhe x = 2"},
        {"learner transcript only", "user", R"({"inkTranscript":"x = 2"})", "x = 2"},
        {"learner choice without text", "user", R"({"choice":2,"confidence":"high"})", ""},
        {"learner non-string members", "user", R"({"text":5,"inkTranscript":["a"]})", ""},
        {"learner unicode spaces trimmed", "user",
         "{\"text\":\"\u3000\u00a0ação\u2029\",\"inkTranscript\":\"\u202f\"}", "ação"},
        {"hidden true", "user", R"({"text":"secret","hidden":true})", ""},
        {"hidden as text does not hide", "assistant", R"({"text":"shown","hidden":"true"})",
         "shown"},
        {"hidden as number does not hide", "user", R"({"text":"shown","hidden":1})", "shown"},
        {"not an object", "user", R"("just text")", ""},
        {"null body", "assistant", "null", ""},
        {"tutor plain text", "assistant", R"({"text":"Resposta."})", "Resposta."},
        {"question block keeps prompt and options", "assistant", Json{{"text", question}}.dump(),
         "Veja:\nQuanto é 2+2? 3 4"},
        {"text after a block stays", "assistant",
         Json{{"text", "antes ```zw-plan\n{\"steps\":[]}\n``` depois"}}.dump(), "antes  depois"},
        {"only a plan block", "assistant",
         Json{{"text", "```zw-plan\n{\"steps\":[1]}\n```"}}.dump(), ""},
        {"unparsable question vanishes", "assistant",
         Json{{"text", "A ```zw-question\n{prompt: nope}\n``` B"}}.dump(), "A  B"},
        {"question that is not an object vanishes", "assistant",
         Json{{"text", "A```zw-question\n[1,2]\n```B"}}.dump(), "AB"},
        {"unclosed block drops the rest", "assistant",
         Json{{"text", "Antes\n```zw-learned\n{\"label\":\"x\"} e mais"}}.dump(), "Antes"},
        {"unclosed question keeps its prompt", "assistant",
         Json{{"text", "Q: ```zw-question\n{\"prompt\":\"P?\"}"}}.dump(), "Q: P?"},
        {"question on one line adds nothing", "assistant",
         Json{{"text", "x ```zw-question {\"prompt\":\"P\"}``` y"}}.dump(), "x  y"},
        {"tag only needs the prefix", "assistant",
         Json{{"text", "```zw-questions extra\n{\"prompt\":\"P\"}\n```"}}.dump(), "P"},
        {"non-string option leaves its blank", "assistant",
         Json{{"text", "```zw-question\n{\"prompt\":\"P\",\"options\":[\"a\",7,\"b\"]}\n```"}}
             .dump(),
         "P a  b"},
        {"options that are not an array", "assistant",
         Json{{"text", "```zw-question\n{\"prompt\":\"P\",\"options\":\"a\"}\n```"}}.dump(), "P"},
        {"fence mid-line and several blocks", "assistant",
         Json{{"text", "a```zw-phase\n{}\n```b```zw-read\n{}\n```c"}}.dump(), "abc"},
        {"other fences stay", "assistant", Json{{"text", "```python\nx = 1\n```"}}.dump(),
         "```python\nx = 1\n```"},
        {"learner text keeps blocks", "user", Json{{"text", "```zw-plan\n{}\n```"}}.dump(),
         "```zw-plan\n{}\n```"},
        {"any other role is a tutor", "system", Json{{"text", "s```zw-plan\n{}\n```"}}.dump(), "s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message_search_text(c.role, Json::parse(c.body)), c.text);
    }
}

// Runs of white space count as one blank; the two sides cut blocks at different places.
std::string squeeze(std::string_view text)
{
    std::string out;
    // A blank is held back until the next visible character, so white space at either end
    // vanishes: "  a \n b " becomes "a b".
    bool blank = false;
    for (const char c : text) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// The same table is read by the front end's reply parser test.
TEST(MessageSearchText, SharedFenceTable)
{
    std::ifstream file(NIVORA_FENCE_TABLE);
    ASSERT_TRUE(file) << NIVORA_FENCE_TABLE;
    std::stringstream content;
    content << file.rdbuf();
    const Json table = Json::parse(content.str());
    // An empty table would let the loop pass without testing anything.
    ASSERT_FALSE(table.at("rows").empty());
    for (const auto& row : table.at("rows")) {
        SCOPED_TRACE(row.at("name").get<std::string>());
        // A row's index member wins over its text member, which serves for the rows without one.
        const std::string expected = row.contains("index") ? row.at("index").get<std::string>()
                                                           : row.at("text").get<std::string>();
        const Json body{{"text", row.at("reply")}};
        EXPECT_EQ(squeeze(message_search_text("assistant", body)), squeeze(expected));
    }
}

// The tests put nothing in messages, so index_message is tried without a stored message. dir must
// stay above connection: members are built in order and the connection's path comes from dir.
class IndexMessage : public ::testing::Test {
protected:
    Strings rows()
    {
        return ok(connection.query_all<std::string>(
            "SELECT msg_id || '=' || text FROM msg_fts ORDER BY msg_id"));
    }

    TempDir dir;
    Connection connection = open_with_schema(dir / "nivora.db");
};

TEST_F(IndexMessage, ReplacesTheMessagesRow)
{
    ok(index_message(connection, "m1", "user", Json{{"text", "primeira"}}));
    ok(index_message(connection, "m2", "assistant", Json{{"text", "outra"}}));
    ok(index_message(connection, "m1", "user", Json{{"text", "segunda"}}));
    EXPECT_EQ(rows(), (Strings{"m1=segunda", "m2=outra"}));
    // MATCH looks in the term index rather than the stored text, so this shows that the old text's
    // terms went too.
    EXPECT_EQ(ok(connection.query_all<std::string>(
                  "SELECT msg_id FROM msg_fts WHERE msg_fts MATCH 'primeira'")),
              Strings{});
}

// Indexing again is also how a row goes away: a hidden body and one that trims to nothing both
// give empty search text, and the earlier row is then deleted with no new one written. Otherwise a
// message hidden later would still be found.
TEST_F(IndexMessage, HiddenOrEmptyRemovesTheEarlierRow)
{
    ok(index_message(connection, "m1", "user", Json{{"text", "visível"}}));
    ok(index_message(connection, "m2", "assistant", Json{{"text", "fica"}}));
    ok(index_message(connection, "m1", "user", Json{{"text", "visível"}, {"hidden", true}}));
    EXPECT_EQ(rows(), Strings{"m2=fica"});
    ok(index_message(connection, "m2", "assistant", Json{{"text", "   "}}));
    EXPECT_EQ(rows(), Strings{});
}

TEST_F(IndexMessage, FailureGivesSqliteText)
{
    ok(connection.exec("DROP TABLE msg_fts"));
    auto indexed = index_message(connection, "m1", "user", Json{{"text", "x"}});
    ASSERT_FALSE(indexed);
    EXPECT_EQ(indexed.error().message, "no such table: msg_fts");
}

// Each commit that writes the index adds a segment; merging joins them.
std::int64_t index_segments(Connection& connection)
{
    return ok(connection.query_one<std::int64_t>("SELECT COUNT(DISTINCT segid) FROM msg_fts_idx"));
}

// Rows of equal rank are settled by rowid; without that their order would be open and comparing
// two lists could fail by chance.
Strings ranked(Connection& connection, const std::string& match)
{
    Strings ids;
    ok(connection.query_each<std::string>(
        "SELECT msg_id FROM msg_fts WHERE msg_fts MATCH ?1 ORDER BY rank, rowid",
        [&ids](std::string id) { ids.push_back(std::move(id)); }, match));
    return ids;
}

// Two strings side by side mean that both must occur, not that they form a phrase. The p terms
// come from write_segments: p12 is in texts 1, 2, 3, 4, 6 and 12, of which 4 is deleted later. The
// word novo occurs only in the replacement of row 7.
const char* const MERGE_MATCHES[] = {"de",          "casa", "gat*",  "\"de\" \"casa\"",
                                     "sol OR gato", "d*",   "nada",  "novo",
                                     "p12",         "p3*",  "p0 sol"};

// Twelve commits of long texts, then a deletion and a replacement: segments for merging to join.
void write_segments(Connection& connection)
{
    const char* const texts[] = {"de casa em casa",
                                 "o gato de botas",
                                 "sol",
                                 "de de de",
                                 "casa do sol",
                                 "gato",
                                 "de",
                                 "Casa",
                                 "o sol de casa",
                                 "gatos",
                                 "de gato",
                                 "nada"};
    std::int64_t n = 0;
    for (const char* text : texts) {
        // Enough terms that a merge writes many pages. One commit each, as message_add writes.
        ++n;
        // Text n gets p0, pn, p2n and so on below 3000: 3000 terms for the first, 250 for the
        // twelfth. The terms overlap, so merging has to join the rows of one term from several
        // segments.
        std::string long_text = text;
        for (std::int64_t word = 0; word < 3000; word += n)
            long_text += " p" + std::to_string(word);
        ok(connection.execute("INSERT INTO msg_fts(rowid, text, msg_id) VALUES (?1, ?2, ?3)", n,
                              long_text, "m" + std::to_string(n)));
    }
    // Holds only if the caller has turned automatic merging off; with FTS5's default setting these
    // commits would merge along the way. The two changes below make 14 segments, still under the
    // 16 at which FTS5 by default merges within a commit regardless.
    EXPECT_EQ(index_segments(connection), 12) << "no commit merged";
    // A deletion and a replacement are segments of their own until merged.
    ok(connection.execute("DELETE FROM msg_fts WHERE rowid = 4"));
    // Row 7 held "de" and the multiples of 7, and now holds just "de novo". Merging has to keep
    // the old terms dead, or p3* would find the row again through p35.
    ok(connection.execute("INSERT OR REPLACE INTO msg_fts(rowid, text, msg_id) VALUES (7, "
                          "'de novo', 'm7')"));
}

std::vector<Strings> merge_answers(Connection& connection)
{
    std::vector<Strings> answers;
    for (const char* match : MERGE_MATCHES)
        answers.push_back(ranked(connection, match));
    return answers;
}

TEST(MessageIndexMerge, SlicesJoinSegmentsAndEveryAnswerStaysTheSame)
{
    TempDir dir;
    Connection connection = open_with_schema(dir / "nivora.db");
    ok(stop_message_index_automerge(connection));
    // The count covers rows written over the connection's life, so an equal count shows that the
    // second call only looked.
    const std::int64_t changes = connection.total_changes();
    ok(stop_message_index_automerge(connection));
    EXPECT_EQ(connection.total_changes(), changes) << "already set: nothing is written again";
    EXPECT_EQ(ok(connection.query_one<std::int64_t>(
                  "SELECT v FROM msg_fts_config WHERE k = 'automerge'")),
              0);

    write_segments(connection);
    const std::int64_t before_merge = index_segments(connection);
    const std::vector<Strings> answers = merge_answers(connection);

    int slices = 0;
    // True means there may be more to merge, false that nothing is left. The loop ends only
    // because a slice of one page still makes progress.
    while (ok(merge_message_index(connection, 1)))
        ++slices;
    EXPECT_GT(slices, 1) << "a one-page slice stops before the whole merge is done";
    EXPECT_LT(index_segments(connection), before_merge);
    EXPECT_FALSE(ok(merge_message_index(connection, 1))) << "nothing left until the next write";
    EXPECT_EQ(merge_answers(connection), answers);
    // A command in the form of an insert: FTS5 compares the index with the stored text and fails
    // the statement when they disagree.
    ok(connection.exec("INSERT INTO msg_fts(msg_fts) VALUES ('integrity-check')"));

    ok(connection.exec("DROP TABLE msg_fts"));
    auto merged = merge_message_index(connection, 1);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().message, "no such table: msg_fts");
}

// A slice stopped part way, at any point of its work, leaves the index as it was; merging
// afterwards ends as an unstopped merge does.
TEST(MessageIndexMerge, StoppedSliceChangesNothing)
{
    TempDir dir;
    Connection connection = open_with_schema(dir / "nivora.db");
    ok(stop_message_index_automerge(connection));
    write_segments(connection);
    const std::int64_t segments = index_segments(connection);
    const std::vector<Strings> answers = merge_answers(connection);
    // The index's pages byte for byte, with hex turning the blobs into text. Equal answers alone
    // would not show that a stopped slice left pages behind.
    const auto index_data = [&connection] {
        return ok(connection.query_all<std::int64_t, std::string>(
            "SELECT id, hex(block) FROM msg_fts_data ORDER BY id"));
    };
    const auto data_before = index_data();

    // How often a whole merge asks, on a copy.
    ok(connection.execute("VACUUM INTO ?1", (dir / "copy.db").string()));
    int checks_in_merge = 0;
    {
        // Returning false lets the merge go on, so the count covers the merging from start to end,
        // the last call that finds nothing included.
        Connection copy = testing::open_db(dir / "copy.db");
        copy.set_stop_check([&checks_in_merge] {
            ++checks_in_merge;
            return false;
        });
        while (ok(merge_message_index(copy, 1'000'000))) {
        }
    }
    // Keeps the stops below at 1 or more and ahead of the last check: 3 checks give stops at 1, 1
    // and 2, and 10 give 1, 5 and 9.
    ASSERT_GE(checks_in_merge, 3);

    for (const int checks_before_stop : {1, checks_in_merge / 2, checks_in_merge - 1}) {
        int checks = 0;
        connection.set_stop_check(
            [&checks, checks_before_stop] { return ++checks >= checks_before_stop; });
        auto merged = merge_message_index(connection, 1'000'000);
        // Taken off before anything else runs: it would go on answering true, and it refers to
        // checks, which ends with this round.
        connection.set_stop_check({});
        ASSERT_FALSE(merged) << checks_before_stop;
        EXPECT_EQ(merged.error().message, "interrupted");
        EXPECT_FALSE(connection.in_transaction());
        EXPECT_EQ(index_data(), data_before) << checks_before_stop;
        EXPECT_EQ(merge_answers(connection), answers) << checks_before_stop;
    }

    ok(connection.exec("INSERT INTO msg_fts(msg_fts) VALUES ('integrity-check')"));
    while (ok(merge_message_index(connection, 1'000'000))) {
    }
    EXPECT_LT(index_segments(connection), segments);
    EXPECT_EQ(merge_answers(connection), answers);
    ok(connection.exec("INSERT INTO msg_fts(msg_fts) VALUES ('integrity-check')"));
}

// Messages as the program writes them (40 hidden, so without a row), then what a case
// adds: rows of no message (written outside the program) and messages deleted outside it, whose
// rows stay.
struct StaleCase {
    const char* name;
    const char* messages; // the messages' rowids
    const char* setup;
    bool stale; // whether any row is stale
};

// The stray rows sit below, between and above the messages, so a mistake at either end of the
// range would show. The case of rowids far apart reaches 2^40 (1099511627776), where a bit for
// each rowid would take 128 GiB.
const StaleCase STALE_CASES[] = {
    {"none stale", "10, 20, 30, 40, 50", "", false},
    {"before the first, between, after the last", "10, 20, 30, 40, 50",
     "INSERT INTO msg_fts(rowid, text, msg_id) VALUES (3, 'antes', 'x3'), (25, 'entre', 'x25'), "
     "(99, 'depois', 'x99'), (1000000, 'longe', 'x1000000')",
     true},
    {"messages deleted outside, the first and the last among them", "10, 20, 30, 40, 50",
     "DELETE FROM messages WHERE rowid IN (10, 30, 50)", true},
    {"every message gone", "10, 20, 30, 40, 50", "DELETE FROM messages", true},
    // Rowids too far apart for a bit each: the sorted list.
    {"rowids far apart", "10, 20, 30, 40, 50, 1099511627776",
     "DELETE FROM messages WHERE rowid = 30; INSERT INTO msg_fts(rowid, text, msg_id) VALUES (3, "
     "'antes', 'x3'), (4294967296, 'entre', 'x4294967296'), (1099511627777, 'depois', 'xd')",
     true},
    {"an empty index", "10, 20, 30, 40, 50", "DELETE FROM msg_fts", false},
    {"no messages and an empty index", "", "", false},
};

void write_stale_case(Connection& connection, const StaleCase& c)
{
    // Eight values without a column list fit sessions as the schema alone makes it; after the
    // migrations the table has eleven columns and this insert would fail.
    ok(connection.exec(
        "INSERT INTO sessions VALUES ('S', 't', 'g', 'teach', 'teach', NULL, 1, 1)"));
    std::stringstream rowids(c.messages);
    std::int64_t rowid = 0;
    // From "10, 20" this reads 10, drops the comma, skips the blank and reads 20; the next read
    // fails and ends the loop. An empty list fails at once and writes no message.
    while (rowids >> rowid) {
        const std::string id = "m" + std::to_string(rowid);
        const Json body = rowid == 40 ? Json{{"text", "oculta"}, {"hidden", true}}
                                      : Json{{"text", "texto de " + id}};
        ok(connection.execute("INSERT INTO messages(rowid, id, session_id, role, body, created_at) "
                              "VALUES (?1, ?2, 'S', 'user', ?3, 1)",
                              rowid, id, to_json_text(body)));
        // The row gets its message's rowid as well as its id, so that deleting by rowid and
        // deleting by id can agree.
        ok(insert_message_index(connection, rowid, id, "user", body));
        rowids.ignore(1); // the comma
    }
    ok(connection.exec(c.setup));
}

// The same rows go as with either statement the routine stands for: the one on rowids, and the
// one on message ids (rows written as the program writes them carry both), in every table of the
// file, the index's own included.
TEST(DeleteStaleIndexRows, DeletesWhatTheStatementsDelete)
{
    for (const auto& c : STALE_CASES) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Connection routine = open_with_schema(dir / "routine.db");
        Connection by_rowid = open_with_schema(dir / "rowid.db");
        Connection by_id = open_with_schema(dir / "id.db");
        for (Connection* connection : {&routine, &by_rowid, &by_id})
            write_stale_case(*connection, c);
        const auto before = testing::snapshot(routine);

        // Inside a transaction, as every deletion runs it: the index writes its deletions as one
        // segment at the commit, as the one statement does.
        ok(routine.exec("BEGIN"));
        ok(delete_stale_index_rows(routine));
        ok(routine.exec("COMMIT"));
        ok(by_rowid.exec("DELETE FROM msg_fts WHERE rowid NOT IN (SELECT rowid FROM messages)"));
        ok(by_id.exec("DELETE FROM msg_fts WHERE msg_id NOT IN (SELECT id FROM messages)"));

        const auto after = testing::snapshot(routine);
        EXPECT_EQ(after, testing::snapshot(by_rowid));
        EXPECT_EQ(after, testing::snapshot(by_id));
        // The three files would also agree if nothing had been deleted in any of them, so a stale
        // case must show a change.
        if (c.stale) {
            EXPECT_NE(after, before);
        } else {
            EXPECT_EQ(after, before) << "nothing to delete writes nothing";
        }
        EXPECT_EQ(ranked(routine, "texto"), ranked(by_rowid, "texto"));
        ok(routine.exec("INSERT INTO msg_fts(msg_fts) VALUES ('integrity-check')"));
    }
}

// The second call comes 999 ms later and must leave the row alone; replacing it would wipe the
// progress of a node already under review.
TEST(InitReview, FirstStateAsOfTheGivenTimeAndNeverReplaced)
{
    TempDir dir;
    Connection connection = open_with_schema(dir / "nivora.db");
    ok(connection.exec("INSERT INTO nodes VALUES ('n1', 'l', 's', NULL, 1)"));
    const std::int64_t t = 1'700'000'000'123;
    ok(init_review(connection, "n1", t));
    ok(init_review(connection, "n1", t + 999));

    const auto [stability, difficulty, due, last_review, reps, lapses] =
        ok((connection
                .query_one<double, double, std::int64_t, std::int64_t, std::int64_t, std::int64_t>(
                    "SELECT stability, difficulty, due, last_review, reps, lapses FROM reviews")));
    // Compared exactly, since SQLite stores a REAL as a 64-bit double and nothing is lost on the
    // way.
    EXPECT_EQ(stability, 3.173);
    EXPECT_EQ(difficulty, 5.282434422319005);
    // 259,200,000 ms is three days of 86,400,000 ms, a whole number although the stability is
    // 3.173.
    EXPECT_EQ(due, t + 259'200'000);
    EXPECT_EQ(last_review, t);
    EXPECT_EQ(reps, 0);
    EXPECT_EQ(lapses, 0);
    EXPECT_EQ(ok(connection.query_one<std::int64_t>("SELECT COUNT(*) FROM reviews")), 1);

    auto unknown = init_review(connection, "no such node", t);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "FOREIGN KEY constraint failed");
}

} // namespace
} // namespace nivora::db
