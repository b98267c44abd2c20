// The library as a script drives it: build/nivora-headless on a temporary data folder, tables
// read back through a second connection. The lines of one run go at once, so anything that
// needs an earlier answer goes in a later run.

#include "base/base64.hpp"
#include "base/call.hpp"
#include "docs/fixture.hpp"
#include "support/headless.hpp"
#include "support/temp_home.hpp"
#include "support/test_util.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace nivora::docs {
namespace {

using test::count_rows;
using test::doc_input;
using test::run_of;

// U+FFFD in UTF-8, what a lone surrogate is expected to become in the answer and in the stored
// rows alike.
const std::string REPLACEMENT = "\xEF\xBF\xBD";

// Without a `doc_id` the header is left out altogether rather than sent empty, which is what the
// "no header" case needs. The line feed ends the command, so several of these can be joined into
// one run's input.
std::string put_line(const Json& id, const Bytes& body, const std::optional<std::string>& doc_id)
{
    Json line{{"id", id},
              {"cmd", "doc_file_put"},
              {"body_base64", base64_encode(body)},
              {"headers", Json::object()}};
    if (doc_id) line["headers"]["x-doc-id"] = *doc_id;
    return to_json_text(line) + "\n";
}

// Each test has a fixture object of its own and so a fresh home. Runs within one test share that
// home, so a document made in one run can be read in the next.
class HeadlessDocs : public ::testing::Test {
protected:
    nivora::test::HeadlessRun run(const std::string& input)
    {
        auto result = nivora::test::run_headless(input);
        // A refused command still counts as a good run: tests that expect an `err` answer come
        // through here too.
        EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
        return result;
    }

    // One command alone in its run; its answer line.
    Json answer(const std::string& line)
    {
        auto result = run(line);
        // The line passed in must carry id 1, the only one looked up.
        const Json* found = result.answer(1);
        if (!found) {
            ADD_FAILURE() << "no answer; stderr: " << result.stderr_text;
            return Json{{"err", "no answer"}};
        }
        return *found;
    }
    Json ok(const std::string& cmd, const Json& args)
    {
        Json line = answer(nivora::test::request(1, cmd, args));
        // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
        // After a failure the caller goes on with a null value.
        EXPECT_TRUE(line.contains("ok")) << cmd << ": " << line.dump();
        return line.value("ok", Json());
    }

    std::set<std::filesystem::path> every_file()
    {
        // Holds paths and not contents, folders included, so comparing two sets shows what was
        // added or removed but not what was rewritten.
        std::set<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.root()))
            files.insert(entry.path());
        return files;
    }

    db::Connection second() { return test::open_second(home.db_path()); }
    std::filesystem::path docs_dir() { return home.data_dir() / "docs"; }

    // Outlives the connections, which are locals of the test bodies and close before the fixture
    // is destroyed.
    nivora::test::TempHome home;
};

TEST_F(HeadlessDocs, ImportsChunkByTheByteRules)
{
    struct Case {
        const char* name;
        Json pages;
        std::vector<std::tuple<std::int64_t, std::int64_t, std::size_t>> chunks; // pages, size
    };
    // The full stop is at offset 549 and the space after it at 550, so a cut behind the space
    // gives 551 bytes and leaves the 2,000 b's whole.
    const std::string sentence = run_of(549) + ". " + run_of(2000, 'b');
    // Sizes are bytes. Two pages of 300 join with two bytes between them, making 602, while the
    // blank line between 600 and 501 belongs to neither chunk. For 5,000, three cuts of 1,100
    // leave 1,700, which stays whole. The "é" fills offsets 1,099 and 1,100, so a cut at 1,100
    // would split it: the first chunk stops at 1,099 and the second has 2 + 1,200. The carried
    // chunk is recorded as pages 1 to 2 although its 200 bytes all come from page 1.
    const Case cases[] = {
        {"two short pages", {run_of(300), run_of(300)}, {{1, 2, 602}}},
        {"366 stored on its page", {run_of(366), run_of(10)}, {{1, 1, 366}, {2, 2, 10}}},
        {"600 + 501", {run_of(600) + "\n\n" + run_of(501)}, {{1, 1, 600}, {1, 1, 501}}},
        {"5,000 bytes", {run_of(5000)}, {{1, 1, 1100}, {1, 1, 1100}, {1, 1, 1100}, {1, 1, 1700}}},
        {"a sentence at 549", {sentence}, {{1, 1, 551}, {1, 1, 2000}}},
        {"an accent across 1,100",
         {run_of(1099) + "é" + run_of(1200, 'b')},
         {{1, 1, 1099}, {1, 1, 1202}}},
        {"a carried chunk before a long paragraph",
         {run_of(200), run_of(1000)},
         {{1, 2, 200}, {2, 2, 1000}}},
        {"no pages", Json::array(), {}},
    };
    std::string input;
    // The case's index is its request id, which is how the second loop pairs answers with cases.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        input += nivora::test::request(static_cast<int>(i), "doc_create",
                                       doc_input(cases[i].name, cases[i].pages));
    auto result = run(input);

    auto db = second();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const Json* line = result.answer(static_cast<int>(i));
        ASSERT_TRUE(line && line->contains("ok")) << (line ? line->dump() : "no answer");
        const std::string id = (*line)["ok"]["id"];
        // The order matters, since the shapes are compared as lists.
        auto rows = db.query_all<std::int64_t, std::int64_t, std::string>(
            "SELECT page_start, page_end, text FROM doc_chunks WHERE doc_id = ?1 ORDER BY id", id);
        ASSERT_TRUE(rows);
        std::vector<std::tuple<std::int64_t, std::int64_t, std::size_t>> shape;
        for (const auto& [start, end, text] : *rows)
            shape.emplace_back(start, end, text.size());
        EXPECT_EQ(shape, c.chunks);
        // Pages are stored one row each, however their text was joined or cut into chunks. The
        // case without pages must still be created, with no rows.
        EXPECT_EQ(
            *db.query_one<std::int64_t>("SELECT count(*) FROM doc_pages WHERE doc_id = ?1", id),
            static_cast<std::int64_t>(c.pages.size()));
    }
    test::expect_index_intact(db);
}

TEST_F(HeadlessDocs, ReadsPagesAndSearchesWithinTheirLimits)
{
    Json pages = Json::array();
    // Each page is 440 or 441 bytes, above the 366 that the import test shows staying on its own
    // page. So every passage covers one page, as `pages_of` demands.
    for (int page = 1; page <= 25; ++page)
        pages.push_back("Mitocôndria e respiração, página " + std::to_string(page) + ". " +
                        run_of(400));
    const std::string id = ok("doc_create", doc_input("Célula", pages))["id"];

    std::string input;
    input += nivora::test::request(1, "doc_pages", {{"id", id}, {"from", 0}, {"to", 3}});
    input += nivora::test::request(2, "doc_pages", {{"id", id}, {"from", 5}, {"to", 2}});
    input += nivora::test::request(3, "doc_pages", {{"id", id}, {"from", 1}, {"to", 50}});
    input += nivora::test::request(4, "doc_pages", {{"id", id}, {"from", 24}, {"to", 99}});
    input +=
        nivora::test::request(5, "doc_search", {{"id", id}, {"text", "mitocondria"}, {"limit", 0}});
    input += nivora::test::request(6, "doc_search",
                                   {{"id", id}, {"text", "respiração"}, {"limit", 100}});
    input += nivora::test::request(7, "doc_search",
                                   {{"id", id}, {"text", "o que é isso?"}, {"limit", 6}});
    input +=
        nivora::test::request(8, "doc_search", {{"id", id}, {"text", "Mitocôndria"}, {"limit", 6}});
    auto result = run(input);

    auto pages_of = [&](int request) {
        std::vector<std::int64_t> out;
        const Json* line = result.answer(request);
        // An `err` answer fails here, so it can't pass for the empty list expected of request 7.
        if (!line || !line->contains("ok")) {
            ADD_FAILURE() << request << ": " << (line ? line->dump() : "no answer");
            return out;
        }
        for (const auto& passage : (*line)["ok"]) {
            EXPECT_EQ(passage["page_start"], passage["page_end"]);
            out.push_back(passage["page_start"]);
        }
        return out;
    };
    // Pages start at 1, so 0 to 3 gives three pages. A range that runs backwards, 5 to 2, gives
    // its first page alone, 1 to 50 is held to 12 pages, and 24 to 99 ends at the last page, 25.
    EXPECT_EQ(pages_of(1), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(pages_of(2), (std::vector<std::int64_t>{5}));
    EXPECT_EQ(pages_of(3).size(), 12U);
    EXPECT_EQ(pages_of(3).back(), 12);
    EXPECT_EQ(pages_of(4), (std::vector<std::int64_t>{24, 25}));
    // A limit of 0 still gives one passage, and the word typed without its accent finds the
    // accented text. A limit of 100 gives 20 although all 25 pages hold the word.
    EXPECT_EQ(pages_of(5).size(), 1U);
    EXPECT_EQ(pages_of(6).size(), 20U);
    // Only short and stop words are left to search for, which is an empty result and not an error.
    EXPECT_EQ(pages_of(7).size(), 0U);
    EXPECT_EQ(pages_of(8).size(), 6U);
    EXPECT_EQ((*result.answer(3))["ok"][0]["text"], pages[0]);
}

TEST_F(HeadlessDocs, DeleteLeavesNoRowIndexOrFile)
{
    const std::string id =
        ok("doc_create", doc_input("Apagar", {"fotossíntese " + run_of(500), run_of(500)}))["id"];
    EXPECT_EQ(answer(put_line(1, {'%', 'P', 'D', 'F'}, id)), (Json{{"id", 1}, {"ok", nullptr}}));
    // Without this, the empty folder at the end would prove nothing.
    ASSERT_TRUE(std::filesystem::exists(docs_dir() / (id + ".pdf")));

    EXPECT_EQ(ok("doc_delete", {{"id", id}}), nullptr);
    std::string input = nivora::test::request(1, "doc_search",
                                              {{"id", id}, {"text", "fotossíntese"}, {"limit", 6}});
    input += nivora::test::request(2, "doc_pages", {{"id", id}, {"from", 1}, {"to", 2}});
    input += nivora::test::request(3, "doc_file", {{"id", id}});
    auto result = run(input);
    // Searching or reading a deleted document gives an empty list; only asking for its file is an
    // error.
    EXPECT_EQ(*result.answer(1), (Json{{"id", 1}, {"ok", Json::array()}}));
    EXPECT_EQ(*result.answer(2), (Json{{"id", 2}, {"ok", Json::array()}}));
    EXPECT_EQ(*result.answer(3),
              (Json{{"id", 3}, {"err", "O arquivo PDF deste documento não foi encontrado."}}));

    auto db = second();
    for (const char* table : {"documents", "doc_pages", "doc_chunks"})
        EXPECT_EQ(count_rows(db, table), 0) << table;
    // Asks the index itself for a word only the deleted document held, as an empty `doc_chunks`
    // says nothing about terms left behind.
    EXPECT_EQ(*db.query_one<std::int64_t>(
                  "SELECT count(*) FROM doc_fts WHERE doc_fts MATCH 'fotossintese'"),
              0);
    test::expect_index_intact(db);
    // The folder itself has to remain, since `is_empty` throws on a missing path.
    EXPECT_TRUE(std::filesystem::is_empty(docs_dir()));
}

TEST_F(HeadlessDocs, PutNeverWritesOutsideDocs)
{
    run(""); // the set-up step makes the data folder
    // Taken after the first run, so what set-up creates doesn't count as a difference.
    const auto before = every_file();
    struct Case {
        const char* name;
        std::optional<std::string> doc_id;
        const char* error;
    };
    // Path-like ids are refused as invalid, while a header value with a non-ASCII character or a
    // line feed is answered as if the header were absent.
    const Case cases[] = {
        {"dot-dot", "../x", "invalid document id"},
        {"absolute", "/etc/passwd", "invalid document id"},
        {"braced path", "{../../../../../../etc/passwd}", "invalid document id"},
        {"URN with a path", "urn:uuid:../../../../../../../../etc/passwd", "invalid document id"},
        {"no header", std::nullopt, "missing x-doc-id"},
        {"non-ASCII", "0f8fad5b-d9cb-469f-a165-70867728950é", "missing x-doc-id"},
        {"a line feed", "0f8fad5b-d9cb-469f-a165-70867728950e\n", "missing x-doc-id"},
    };
    std::string input;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        input += put_line(static_cast<int>(i), {'%', 'P', 'D', 'F'}, cases[i].doc_id);
    auto result = run(input);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Json* line = result.answer(static_cast<int>(i));
        ASSERT_TRUE(line);
        EXPECT_EQ(line->value("err", ""), cases[i].error);
    }
    EXPECT_EQ(every_file(), before);
    // Outside the home that `every_file` walks, so it needs its own check: joining an absolute
    // path to a folder with `/` drops the folder.
    EXPECT_FALSE(std::filesystem::exists("/etc/passwd.pdf"));
}

// A file far past a pipe's and the JSON reader's buffers: 50 MB, a few under the sanitizers.
TEST_F(HeadlessDocs, LargeFileRoundTrip)
{
    Bytes pdf(nivora::test::sized<std::size_t>(50, 4) * 1024 * 1024);
    // The fixed seed gives the same bytes on each run. The size is a multiple of 8, so the loop
    // fills the buffer to its end.
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i + 8 <= pdf.size(); i += 8) {
        const std::uint64_t word = random();
        std::memcpy(pdf.data() + i, &word, 8);
    }
    // No document is created with this id: storing and reading a file don't depend on a row in
    // `documents`.
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    EXPECT_EQ(answer(put_line(1, pdf, id)), (Json{{"id", 1}, {"ok", nullptr}}));
    // A separate run, so the bytes must come back from the data folder and not from the first
    // process's memory.
    const Json back = answer(nivora::test::request(1, "doc_file", {{"id", id}}));
    ASSERT_TRUE(back.contains("ok_base64")) << back.dump().substr(0, 200);
    auto decoded = base64_decode(back["ok_base64"].get<std::string>());
    ASSERT_TRUE(decoded);
    // Compared inside EXPECT_TRUE so that a failure doesn't print both buffers.
    EXPECT_TRUE(*decoded == pdf) << "the bytes differ";
}

// Text extracted from a PDF can carry lone surrogates; they used to fail the whole import.
TEST_F(HeadlessDocs, LoneSurrogatesAreStoredAsReplacementCharacters)
{
    const std::string line =
        R"({"id": 1, "cmd": "doc_create", "args": {"input": {"title": "T\uD835tulo",)"
        R"( "file_name": "a.pdf", "pages": ["p\u00e1gina \uDC00 um", "ok \uD83D\uDE00"],)"
        R"( "outline": [{"title": "Cap\uD800", "page": 1, "depth": 0}]}}})"
        "\n";
    const Json answered = answer(line);
    ASSERT_TRUE(answered.contains("ok")) << answered.dump();
    EXPECT_EQ(answered["ok"]["title"], "T" + REPLACEMENT + "tulo");

    auto db = second();
    auto row = db.query_one<std::string, std::string>("SELECT title, outline FROM documents");
    ASSERT_TRUE(row);
    EXPECT_EQ(std::get<0>(*row), "T" + REPLACEMENT + "tulo");
    // The outline is stored as JSON text, so it is parsed before its title is compared.
    EXPECT_EQ((*parse_json(std::get<1>(*row)))[0]["title"], "Cap" + REPLACEMENT);
    auto texts = db.query_all<std::string>("SELECT text FROM doc_pages ORDER BY page");
    ASSERT_TRUE(texts);
    // The proper pair becomes one four-byte character, and the text around the lone half is kept.
    EXPECT_EQ(*texts,
              (std::vector<std::string>{"página " + REPLACEMENT + " um", "ok \xF0\x9F\x98\x80"}));
}

} // namespace
} // namespace nivora::docs
