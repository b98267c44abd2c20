// The library commands through the real router on a temporary data folder.

#include "docs/document.hpp"
#include "docs/fixture.hpp"
#include "lib/setup.hpp"
#include "platform/clock.hpp"
#include "platform/fs.hpp"
#include "platform/uuid.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <sys/stat.h>

namespace nivora::docs {
namespace {

using test::count_rows;
using test::doc_input;
using test::run_of;

// A well-formed id. It serves both as an id no document has and as a name for files, since a put
// does not ask for a document row.
const std::string ID = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string PDF_NOT_FOUND = "O arquivo PDF deste documento não foi encontrado.";

// Keeps its last value from one test to the next, so a test that depends on certain times has to
// set them itself.
std::int64_t g_now = 1'000;
// Reads g_now at each call, so a test moves time by assigning to it.
std::int64_t pinned_clock()
{
    return g_now;
}

// A file that cannot be opened reads as empty.
std::string file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

lib::Bytes bytes_of(std::string_view text)
{
    return lib::Bytes(text.begin(), text.end());
}

// Each test has its own app and data folder. Commands go through app as a client would send them,
// while second and docs_dir look at the database and the files behind them. The app is built
// before SetUp runs, so it starts up on the real clock and only the test body sees the pinned one.
class DocsCommands : public ::testing::Test {
protected:
    void SetUp() override { platform::set_clock(pinned_clock); }
    // Both hooks belong to the whole process. Clearing them here rather than in the tests also
    // covers a test that an ASSERT ended early, which would otherwise leave its failing rename to
    // the next one.
    void TearDown() override
    {
        platform::set_clock(nullptr);
        platform::set_rename_function(nullptr);
    }

    std::filesystem::path docs_dir() { return app.home().data_dir() / "docs"; }
    // A separate connection sees only what the app has committed, so a transaction left open would
    // show as missing rows.
    db::Connection second() { return test::open_second(app.home().db_path()); }

    Json create(const std::string& title, const Json& pages, const Json& outline = Json::array())
    {
        return app.ok("doc_create", doc_input(title, pages, outline));
    }

    // Builds the call by hand because this command takes its id from a header and the PDF as a raw
    // body. No body at all stands for an ordinary JSON call.
    lib::Reply put(const std::map<std::string, std::string>& headers,
                   std::optional<lib::Bytes> body)
    {
        lib::Call call;
        call.name = "doc_file_put";
        call.headers = headers;
        call.body = std::move(body);
        return app.call(std::move(call));
    }

    // An unexpected success is reported here and gives an empty string, so the caller's comparison
    // fails too instead of reading an error that is not there.
    std::string put_error(const std::map<std::string, std::string>& headers,
                          std::optional<lib::Bytes> body)
    {
        auto reply = put(headers, std::move(body));
        EXPECT_FALSE(reply) << "the put succeeded";
        return reply ? "" : reply.error().message;
    }

    // A set, because a directory is listed in no particular order. It takes in every entry, which
    // is how leftover temporaries come to light.
    std::set<std::string> docs_files()
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(docs_dir()))
            names.insert(entry.path().filename().string());
        return names;
    }

    nivora::test::TestApp app;
};

TEST_F(DocsCommands, CreateStoresEverythingAndAnswersTheDocument)
{
    // An empty library is an empty list and an unknown id is null; neither is an error.
    EXPECT_EQ(app.ok("docs_list"), Json::array());
    EXPECT_EQ(app.ok("doc_get", {{"id", ID}}), nullptr);

    const Json outline = {{{"title", "Capítulo 1"}, {"page", 1}, {"depth", 0}},
                          {{"title", "Seção"}, {"page", 2}, {"depth", 1}}};
    // The first page is 33 code points with its four outer spaces and the third is 24 with its two
    // line feeds, so the count of 57 is taken from the pages as received, before any trimming.
    const Json pages = {"  Fotossíntese é a ação da luz.  ", "", "Clorofila.\n\nCloroplasto."};
    // The literal is split because "B" is a hexadecimal digit and would be read as part of \xA0.
    // The title has white space of three kinds around it: the stored title loses it, the file name
    // keeps it.
    const Json created = create(" \xC2\xA0"
                                "Biologia celular\t",
                                pages, outline);

    ASSERT_TRUE(created.is_object());
    const std::string id = created["id"];
    EXPECT_TRUE(is_document_id(id));
    EXPECT_EQ(id.size(), 36U);
    EXPECT_EQ(created["title"], "Biologia celular");
    EXPECT_EQ(created["file_name"], " \xC2\xA0"
                                    "Biologia celular\t.pdf");
    EXPECT_EQ(created["pages"], 3);
    // Code points, not bytes: "í", "é" and "ç", "ã" take two bytes each.
    EXPECT_EQ(created["chars"], 33 + 0 + 24);
    EXPECT_EQ(created["outline"], outline);
    EXPECT_EQ(created["created_at"], g_now);
    // Reading the document back must give exactly what the create call answered.
    EXPECT_EQ(app.ok("doc_get", {{"id", id}}), created);

    auto db = second();
    EXPECT_EQ(*db.query_one<std::string>("SELECT outline FROM documents WHERE id = ?1", id),
              to_json_text(outline));
    // Page texts are kept as received, blank pages included.
    auto stored_pages =
        db.query_all<std::int64_t, std::string>("SELECT page, text FROM doc_pages ORDER BY page");
    ASSERT_TRUE(stored_pages);
    ASSERT_EQ(stored_pages->size(), 3U);
    EXPECT_EQ(std::get<1>((*stored_pages)[0]), pages[0]);
    EXPECT_EQ(std::get<1>((*stored_pages)[1]), "");
    auto chunks = db.query_all<std::int64_t, std::int64_t, std::string>(
        "SELECT page_start, page_end, text FROM doc_chunks ORDER BY id");
    ASSERT_TRUE(chunks);
    // All three pages are short, so the text of page 1 is carried over the blank page 2 and joined
    // to page 3. That makes one chunk with the range 1 to 3.
    ASSERT_EQ(chunks->size(), 1U);
    EXPECT_EQ((*chunks)[0], std::make_tuple(std::int64_t{1}, std::int64_t{3},
                                            std::string("Fotossíntese é a ação da luz.\n\n"
                                                        "Clorofila.\n\nCloroplasto.")));
    test::expect_index_intact(db);
}

TEST_F(DocsCommands, ListsNewestFirstAndRenamesTrimmed)
{
    // The documents are made at 1000, 3000 and 2000. Creation order and time order differ, so the
    // list can only come out right if it is sorted by time.
    g_now = 1'000;
    const std::string first = create("Primeiro", Json::array())["id"];
    g_now = 3'000;
    const std::string third = create("Terceiro", {"x"})["id"];
    g_now = 2'000;
    const std::string second_id = create("Segundo", Json::array())["id"];

    auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& doc : app.ok("docs_list"))
            out.push_back(doc["id"]);
        return out;
    };
    EXPECT_EQ(ids(), (std::vector<std::string>{third, second_id, first}));

    // The title ends in an ideographic space, which has to be trimmed like an ordinary one.
    EXPECT_EQ(app.ok("doc_rename", {{"id", first}, {"title", "  Novo título \xE3\x80\x80"}}),
              nullptr);
    EXPECT_EQ(app.ok("doc_get", {{"id", first}})["title"], "Novo título");
    // An unknown id changes nothing and is no error.
    EXPECT_EQ(app.ok("doc_rename", {{"id", ID}, {"title", "Outro"}}), nullptr);
    auto db = second();
    // A rename that finds no row must not insert one either.
    EXPECT_EQ(*db.query_one<std::int64_t>("SELECT count(*) FROM documents WHERE title = 'Outro'"),
              0);
    EXPECT_EQ(count_rows(db, "documents"), 3);
}

TEST_F(DocsCommands, BadInputToCreateStoresNothing)
{
    struct Case {
        const char* name;
        Json args;
        std::string error;
    };
    const std::string prefix = "invalid args `input` for command `doc_create`: ";
    // The last case has an outline of the wrong kind as well, yet the answer names the title. "No
    // outline" shows that the field has to be present even for a book that has none.
    const Case cases[] = {
        {"no input", Json::object(),
         "invalid args `input` for command `doc_create`: command doc_create missing required "
         "key input"},
        {"no outline",
         {{"input", {{"title", "t"}, {"file_name", "f"}, {"pages", Json::array()}}}},
         prefix + "missing field `outline`"},
        {"a page that is not text",
         {{"input",
           {{"title", "t"}, {"file_name", "f"}, {"pages", {"a", 1}}, {"outline", nullptr}}}},
         prefix + "invalid type: integer `1`, expected a string"},
        {"title not text",
         {{"input", {{"title", 5}, {"file_name", "f"}, {"pages", Json::array()}, {"outline", 1}}}},
         prefix + "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app.err("doc_create", c.args), c.error);
    }
    // Looks at the tables directly, because an error answer alone does not prove that nothing was
    // written.
    auto db = second();
    EXPECT_EQ(count_rows(db, "documents"), 0);
    EXPECT_EQ(count_rows(db, "doc_pages"), 0);
}

// A failure in the middle of an import must not leave half a document behind.
TEST_F(DocsCommands, CreateThatFailsOnTheSecondChunkLeavesNothing)
{
    {
        // The trigger lets the first chunk in and aborts the second, so the failure comes after
        // the document has begun to be written. The block closes this connection before the import
        // starts.
        auto db = second();
        ASSERT_TRUE(db.exec("CREATE TRIGGER planted_failure BEFORE INSERT ON doc_chunks "
                            "WHEN (SELECT count(*) FROM doc_chunks) >= 1 "
                            "BEGIN SELECT RAISE(ABORT, 'disk full, say'); END"));
    }
    // Each page of 400 bytes is long enough to be stored as a chunk of its own, so the import does
    // reach a second insert. The trigger's message arrives unchanged.
    EXPECT_EQ(app.err("doc_create", doc_input("Livro", {run_of(400), run_of(400), run_of(400)})),
              "disk full, say");
    auto db = second();
    for (const char* table : {"documents", "doc_pages", "doc_chunks"})
        EXPECT_EQ(count_rows(db, table), 0) << table;
    // The full-text index keeps its own data, so it is searched separately: an entry left behind
    // would still match this prefix although the chunk is gone.
    EXPECT_EQ(
        *db.query_one<std::int64_t>("SELECT count(*) FROM doc_fts WHERE doc_fts MATCH 'aaa*'"), 0);
    test::expect_index_intact(db);
}

TEST_F(DocsCommands, AnOutlineThatIsNotJsonReadsAsEmpty)
{
    // Written with SQL to get a cut-off outline into the row. Both ways of reading a document must
    // then give an empty list instead of failing.
    auto db = second();
    ASSERT_TRUE(db.execute("INSERT INTO documents(id, title, file_name, pages, chars, outline, "
                           "created_at) VALUES (?1, 'Velho', 'v.pdf', 1, 1, '[{\"title\":', 5)",
                           ID));
    EXPECT_EQ(app.ok("doc_get", {{"id", ID}})["outline"], Json::array());
    EXPECT_EQ(app.ok("docs_list")[0]["outline"], Json::array());
    // A stored column of the wrong type is the database's error, not a guess.
    ASSERT_TRUE(db.execute("UPDATE documents SET pages = 'many' WHERE id = ?1", ID));
    // SQLite keeps a text it cannot convert even in an integer column, so the update succeeds and
    // the mismatch comes up only at this read.
    EXPECT_NE(app.err("doc_get", {{"id", ID}}), "");
}

TEST_F(DocsCommands, DeleteTakesPagesChunksIndexAndFile)
{
    // Both documents contain the same word, so the later search shows that deleting one leaves the
    // other's index entries in place. Each page is over 400 bytes and makes one chunk: one for the
    // document kept, two for the one deleted.
    const std::string keep = create("Fica", {"fotossíntese " + run_of(400)})["id"];
    const std::string gone =
        create("Sai", {"fotossíntese " + run_of(400), "clorofila " + run_of(400)})["id"];
    ASSERT_TRUE(put({{"x-doc-id", gone}}, bytes_of("%PDF-1.7 sai")));
    ASSERT_TRUE(put({{"x-doc-id", keep}}, bytes_of("%PDF-1.7 fica")));

    EXPECT_EQ(app.ok("doc_delete", {{"id", gone}}), nullptr);
    EXPECT_EQ(app.ok("doc_get", {{"id", gone}}), nullptr);
    EXPECT_FALSE(std::filesystem::exists(docs_dir() / (gone + ".pdf")));
    EXPECT_EQ(app.ok("doc_search", {{"id", gone}, {"text", "fotossíntese"}, {"limit", 6}}),
              Json::array());
    EXPECT_EQ(app.ok("doc_pages", {{"id", gone}, {"from", 1}, {"to", 2}}), Json::array());
    EXPECT_EQ(app.ok("doc_search", {{"id", keep}, {"text", "fotossíntese"}, {"limit", 6}}).size(),
              1U);

    auto db = second();
    // Three pages and three chunks were stored; the one left of each belongs to the document kept.
    EXPECT_EQ(count_rows(db, "doc_pages"), 1);
    EXPECT_EQ(count_rows(db, "doc_chunks"), 1);
    test::expect_index_intact(db);

    // Without its file, and with the row already gone, a delete still answers null.
    const std::string no_file = create("Sem arquivo", {"x"})["id"];
    EXPECT_EQ(app.ok("doc_delete", {{"id", no_file}}), nullptr);
    EXPECT_EQ(app.ok("doc_delete", {{"id", no_file}}), nullptr);
    // The id names a file to remove, so its form is checked here too and a malformed one is an
    // error, unlike an unknown one.
    EXPECT_EQ(app.err("doc_delete", {{"id", "abc"}}), "invalid document id");
    // The exact set shows both that the deleted document's file is gone and that the other's was
    // not touched.
    EXPECT_EQ(docs_files(), (std::set<std::string>{keep + ".pdf"}));
}

TEST_F(DocsCommands, FilesGoInAndComeBackByteForByte)
{
    // i * 7 alone would repeat every 256 bytes and could hide a lost or swapped block. Adding i /
    // 251 shifts the pattern: byte 0 is 0 and byte 256 is 1. The content also holds zero bytes,
    // which text handling might stop at.
    lib::Bytes pdf(300'000);
    for (std::size_t i = 0; i < pdf.size(); ++i)
        pdf[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    // No document with this id exists; files are stored independently of the rows.
    ASSERT_TRUE(put({{"x-doc-id", ID}}, pdf));
    auto back = app.call("doc_file", {{"id", ID}});
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(std::get<lib::Bytes>(*back), pdf);

    struct stat info {};
    ASSERT_EQ(::stat((docs_dir() / (ID + ".pdf")).c_str(), &info), 0);
    // Readable and writable by the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600U);

    // A second put replaces the whole content, a longer file's tail included.
    ASSERT_TRUE(put({{"x-doc-id", ID}}, bytes_of("curto")));
    EXPECT_EQ(file_text(docs_dir() / (ID + ".pdf")), "curto");
    EXPECT_EQ(docs_files(), (std::set<std::string>{ID + ".pdf"}));

    // The same id with another last digit: well formed but without a file, so it gets the
    // not-found text and not the one for a bad id.
    EXPECT_EQ(app.err("doc_file", {{"id", "0f8fad5b-d9cb-469f-a165-70867728950f"}}), PDF_NOT_FOUND);
    EXPECT_EQ(app.err("doc_file", {{"id", "abc"}}), "invalid document id");
    // Something under the name that is not a file is no PDF either.
    std::filesystem::create_directory(docs_dir() / "0f8fad5b-d9cb-469f-a165-70867728950a.pdf");
    EXPECT_EQ(app.err("doc_file", {{"id", "0f8fad5b-d9cb-469f-a165-70867728950a"}}), PDF_NOT_FOUND);
}

TEST_F(DocsCommands, FileIsRefusedUnlessARegularFileOfRealSize)
{
    // A link planted in the docs folder once served a system file; a sparse 40 GB file answered
    // "std::bad_alloc"; a FIFO would hang the worker.
    const std::string link_id = "0f8fad5b-d9cb-469f-a165-70867728950a";
    const std::string fifo_id = "0f8fad5b-d9cb-469f-a165-70867728950b";
    const std::string huge_id = "0f8fad5b-d9cb-469f-a165-70867728950c";
    std::filesystem::create_symlink("/etc/passwd", docs_dir() / (link_id + ".pdf"));
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
    ASSERT_EQ(::mkfifo((docs_dir() / (fifo_id + ".pdf")).c_str(), 0600), 0);
    const auto huge = docs_dir() / (huge_id + ".pdf");
    // resize_file needs an existing file, so an empty one is made first.
    std::ofstream(huge, std::ios::binary).close();
    // 40 GiB in length, with next to no disk space used where the file system supports sparse
    // files. The shift is done in uintmax_t because the value does not fit an int.
    std::filesystem::resize_file(huge, std::uintmax_t{40} << 30);
    for (const auto& id : {link_id, fifo_id, huge_id}) {
        SCOPED_TRACE(id);
        // Each of the three answers just like an absent file, so the caller has one case to
        // handle.
        EXPECT_EQ(app.err("doc_file", {{"id", id}}), PDF_NOT_FOUND);
    }
}

TEST_F(DocsCommands, TheNextStartRemovesTemporariesOfAnInterruptedPut)
{
    ASSERT_TRUE(put({{"x-doc-id", ID}}, bytes_of("%PDF inteiro")));
    // What a kill between the write and the rename leaves.
    const std::string leftover = ID + ".pdf.tmp-" + platform::uuid_v4();
    // The temporary stream closes at the end of the statement, so the partial file is on disk
    // before the start-up looks for it.
    std::ofstream(docs_dir() / leftover, std::ios::binary) << "%PDF pela met";
    // Makes sure the leftover is there; otherwise its absence later would prove nothing.
    ASSERT_EQ(docs_files(), (std::set<std::string>{ID + ".pdf", leftover}));

    // Runs the start-up again on the same data folder, as the next launch would.
    ASSERT_TRUE(lib::app_setup());
    EXPECT_EQ(docs_files(), (std::set<std::string>{ID + ".pdf"}));
    // The clean-up goes by the temporary name and must leave the finished file beside it alone.
    EXPECT_EQ(file_text(docs_dir() / (ID + ".pdf")), "%PDF inteiro");
}

TEST_F(DocsCommands, PutChecksHeaderThenBodyThenId)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> headers;
        bool raw_body;
        const char* error;
    };
    // The DEL case has a bad header and no raw body, and the header is what gets reported, so it
    // is checked first. A tab is allowed in a header value, so that case gets past the header
    // check and fails on the form of the id instead.
    const Case cases[] = {
        {"no header", {}, true, "missing x-doc-id"},
        {"another header", {{"x-doc", ID}}, true, "missing x-doc-id"},
        {"a non-ASCII value", {{"x-doc-id", ID + "é"}}, true, "missing x-doc-id"},
        {"a control byte", {{"x-doc-id", "\x01" + ID}}, true, "missing x-doc-id"},
        {"DEL", {{"x-doc-id", ID + "\x7F"}}, false, "missing x-doc-id"},
        {"a JSON call with the header",
         {{"x-doc-id", ID}},
         false,
         "expected the PDF as a raw body"},
        {"a tab is header text, but no id", {{"x-doc-id", "\t" + ID}}, true, "invalid document id"},
        {"a path", {{"x-doc-id", "../x"}}, true, "invalid document id"},
        {"an absolute path", {{"x-doc-id", "/etc/passwd"}}, true, "invalid document id"},
        {"an empty value", {{"x-doc-id", ""}}, true, "invalid document id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays empty for a JSON call, which is different from a raw body of no bytes.
        std::optional<lib::Bytes> body;
        if (c.raw_body) body = bytes_of("%PDF");
        EXPECT_EQ(put_error(c.headers, body), c.error);
    }
    // A refused put must not leave a temporary behind either.
    EXPECT_TRUE(docs_files().empty());
    // Joining a path with an absolute one drops the left side, so an unchecked id of this kind
    // would name a file outside the docs folder.
    EXPECT_FALSE(std::filesystem::exists("/etc/passwd.pdf"));
}

TEST_F(DocsCommands, IdFormsNameTheirOwnFiles)
{
    struct Case {
        const char* name;
        std::string id;
        bool valid;
    };
    // Most of the invalid ids miss by one detail. The one with the misplaced hyphen still has 36
    // characters, and the one ending in two dots has the right length and hyphens, so neither
    // length nor shape is enough: every character counts. Braces are accepted around the
    // hyphenated form only.
    const Case cases[] = {
        {"hyphenated", ID, true},
        {"upper case", "0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"32 digits", "0f8fad5bd9cb469fa16570867728950e", true},
        {"braced", "{" + ID + "}", true},
        {"URN in upper case", "URN:UUID:" + ID, true},
        {"abc", "abc", false},
        {"not hex", "0f8fad5b-d9cb-469f-a165-70867728950g", false},
        {"31 digits", "0f8fad5bd9cb469fa16570867728950", false},
        {"hyphen out of place", "0f8fad5bd-9cb-469f-a165-70867728950e", false},
        {"half a brace", "{" + ID, false},
        {"another URN", "urn:uuix:" + ID, false},
        {"braces around 32 digits", "{0f8fad5bd9cb469fa16570867728950e}", false},
        {"a dot-dot in the shape", "0f8fad5b-d9cb-469f-a165-7086772895..", false},
        {"a trailing slash", ID + "/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_document_id(c.id), c.valid);
        // Each file holds its own id as content, so a put that wrote under another form's name
        // would be noticed.
        auto reply = put({{"x-doc-id", c.id}}, bytes_of(c.id));
        if (!c.valid) {
            EXPECT_EQ(reply ? "" : reply.error().message, "invalid document id");
            continue;
        }
        ASSERT_TRUE(reply) << reply.error().message;
        // The id as received names the file: a braced id is not its hyphenated form.
        EXPECT_EQ(file_text(docs_dir() / (c.id + ".pdf")), c.id);
        auto back = app.call("doc_file", {{"id", c.id}});
        ASSERT_TRUE(back);
        EXPECT_EQ(std::get<lib::Bytes>(*back), bytes_of(c.id));
    }
    // Five valid forms make five files, although they all spell the same UUID. The upper-case form
    // is a separate file only on a file system that tells case apart.
    EXPECT_EQ(docs_files().size(), 5U);
}

// Behaves like a failing rename of the system: it returns -1 with the reason in errno and moves
// nothing.
int fail_rename(const char*, const char*)
{
    errno = EIO;
    return -1;
}

TEST_F(DocsCommands, ASecondPutThatCannotRenameKeepsTheFirstFile)
{
    ASSERT_TRUE(put({{"x-doc-id", ID}}, bytes_of("%PDF primeiro, inteiro")));
    // Set only after the first put, which needs a working rename to store the file that must
    // survive.
    platform::set_rename_function(fail_rename);
    EXPECT_EQ(put_error({{"x-doc-id", ID}}, bytes_of("%PDF segundo")),
              platform::os_error_text(EIO));
    platform::set_rename_function(nullptr);
    // The new content goes to a temporary and takes the final name only by the rename, so a
    // failure there cannot touch the old file.
    EXPECT_EQ(file_text(docs_dir() / (ID + ".pdf")), "%PDF primeiro, inteiro");
    // The temporary of the failed put has to be removed at once, not left to the next start.
    EXPECT_EQ(docs_files(), (std::set<std::string>{ID + ".pdf"}));
}

TEST_F(DocsCommands, PageReadsAreClamped)
{
    // 15 pages, three more than one read may return, so the cap and the end of the book can be
    // told apart.
    Json pages = Json::array();
    for (int page = 1; page <= 15; ++page)
        pages.push_back("página " + std::to_string(page));
    const std::string id = create("Quinze", pages)["id"];

    // The ends of the integer range, where adding to or subtracting from a page number could
    // overflow.
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* name;
        std::int64_t from;
        std::int64_t to;
        std::int64_t first; // expected pages first..last; none when first > last
        std::int64_t last;
    };
    // A start below 1 becomes 1, and an end before the start becomes the start, so 5 to 2 reads
    // page 5 alone. A read spans at most 12 pages: 1 to 50 gives 1 to 12, while 14 to 40 stops at
    // 15 because the book does. From MAX - 3 the twelfth page lies beyond the integer range, so
    // the end has to stop at MAX instead of wrapping to a negative number.
    const Case cases[] = {
        {"from 0", 0, 3, 1, 3},
        {"reversed reads from alone", 5, 2, 5, 5},
        {"at most 12 pages", 1, 50, 1, 12},
        {"past the end", 14, 40, 14, 15},
        {"wholly past the end", 20, 30, 1, 0},
        {"the lowest from", MIN, MIN, 1, 1},
        {"near the top the end saturates", MAX - 3, MAX, 1, 0},
        {"the top", MAX, MIN, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json expected = Json::array();
        // With first 1 and last 0 the loop does not run, and the expected answer is an empty list.
        for (std::int64_t page = c.first; page <= c.last; ++page)
            expected.push_back({{"page_start", page},
                                {"page_end", page},
                                {"text", "página " + std::to_string(page)}});
        EXPECT_EQ(app.ok("doc_pages", {{"id", id}, {"from", c.from}, {"to", c.to}}), expected);
    }
    EXPECT_EQ(app.ok("doc_pages", {{"id", ID}, {"from", 1}, {"to", 3}}), Json::array());
    EXPECT_EQ(
        app.err("doc_pages", {{"id", id}, {"from", 1}}),
        "invalid args `to` for command `doc_pages`: command doc_pages missing required key to");
}

TEST_F(DocsCommands, SearchFindsTheBestPassagesWithinTheLimit)
{
    // 30 pages of one stored chunk each; page 7 says "clorofila" most often.
    Json pages = Json::array();
    // Each page is over 400 bytes and so becomes a chunk of its own, which ties a passage to
    // exactly one page. Page 7 has the word four times, the others once.
    for (int page = 1; page <= 30; ++page) {
        std::string text = "A clorofila da página " + std::to_string(page) + ". " + run_of(400);
        if (page == 7) text += " clorofila clorofila clorofila";
        pages.push_back(text);
    }
    const std::string id = create("Clorofila", pages)["id"];
    // Contains the word as well, but sits outside the document being searched.
    const std::string other = create("Outro", {"clorofila " + run_of(400)})["id"];

    auto search = [&](const std::string& text, std::int64_t limit) {
        return app.ok("doc_search", {{"id", id}, {"text", text}, {"limit", limit}});
    };
    struct Case {
        const char* name;
        std::int64_t limit;
        std::size_t count;
    };
    // The limit is held between 1 and 20: 0 and -5 still give one passage, and 100 gives 20
    // although all 30 pages match.
    for (const Case& c : {Case{"zero", 0, 1}, Case{"negative", -5, 1}, Case{"six", 6, 6},
                          Case{"over the cap", 100, 20}}) {
        SCOPED_TRACE(c.name);
        // Upper case and the question mark must not affect the match.
        const Json found = search("CLOROFILA?", c.limit);
        ASSERT_EQ(found.size(), c.count);
        // The best passage comes first whatever the limit is, even when only one is returned.
        EXPECT_EQ(found[0]["page_start"], 7);
        EXPECT_EQ(found[0]["page_end"], 7);
        for (const auto& passage : found)
            EXPECT_NE(passage["text"].get<std::string>().find("clorofila"), std::string::npos);
    }

    // Accents are ignored by the index though not by the stop list.
    const std::string plain = create("Sem acento", {"A acao da luz " + run_of(400)})["id"];
    // The page says "acao" without accents and is still found by "ação".
    EXPECT_EQ(app.ok("doc_search", {{"id", plain}, {"text", "ação"}, {"limit", 6}}).size(), 1U);
    EXPECT_EQ(app.ok("doc_search", {{"id", plain}, {"text", "nao"}, {"limit", 6}}), Json::array());
    // "luz" occurs in another document but not in this one, so the search has to stay within the
    // given id.
    EXPECT_EQ(app.ok("doc_search", {{"id", other}, {"text", "luz"}, {"limit", 6}}), Json::array());

    // With no word to look for the database is not touched: without the index a query fails.
    {
        // Opened in a block of its own, so the connection is closed again before the next command
        // runs.
        auto db = test::open_second(app.home().db_path());
        ASSERT_TRUE(db.exec("DROP TABLE doc_fts"));
    }
    // None of these words is worth searching for, so the answer is an empty list even with the
    // index gone.
    EXPECT_EQ(app.ok("doc_search", {{"id", id}, {"text", "o que é isso?"}, {"limit", 6}}),
              Json::array());
    // The counterpart: a real search word does reach the missing table and fails, which proves
    // that the call above never queried it.
    EXPECT_NE(app.err("doc_search", {{"id", id}, {"text", "clorofila"}, {"limit", 6}}), "");
}

} // namespace
} // namespace nivora::docs
