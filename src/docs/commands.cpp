/*
 * Answers the document library's commands: import, listing, renaming, deletion, page reading,
 * passage search, and the PDF files themselves. A handler reads and checks its arguments first;
 * those that need the database then take a lock around their SQL, and TRY passes a failure
 * straight back to the caller. Records, pages and chunks live in the database and PDF bytes in
 * files under docs_dir, tied together by the document id. doc_create makes that id, so it comes
 * before a doc_file_put that names it.
 */
#include "docs/commands.hpp"

#include "base/unicode.hpp"
#include "db/transaction.hpp"
#include "docs/chunking.hpp"
#include "docs/doc_input.hpp"
#include "docs/document.hpp"
#include "docs/search_words.hpp"
#include "lib/app_state.hpp"
#include "lib/args.hpp"
#include "platform/clock.hpp"
#include "platform/fs.hpp"
#include "platform/regular_file.hpp"
#include "platform/uuid.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <sys/types.h>
#include <system_error>
#include <utility>
#include <vector>

namespace nivora::docs {
namespace {

constexpr std::string_view MISSING_DOC_ID = "missing x-doc-id";
constexpr std::string_view EXPECTED_RAW_BODY = "expected the PDF as a raw body";
constexpr std::string_view PDF_NOT_FOUND = "O arquivo PDF deste documento não foi encontrado.";
constexpr std::string_view DOC_ID_HEADER = "x-doc-id";

constexpr std::int64_t MAX_PASSAGES = 20;
constexpr std::int64_t MAX_PAGES_PER_READ = 12;

// Files under the data folder are the user's alone.
constexpr mode_t PDF_FILE_MODE = 0600;

// The column list comes from DOCUMENT_COLUMNS, and its order must match the types in DocumentRow,
// since rows are read by position.
const std::string SELECT_DOCUMENTS =
    "SELECT " + std::string(DOCUMENT_COLUMNS) + " FROM documents ORDER BY created_at DESC";
const std::string SELECT_DOCUMENT =
    "SELECT " + std::string(DOCUMENT_COLUMNS) + " FROM documents WHERE id = ?1";
// Seven placeholders for the seven values doc_create binds; adding a column means changing this
// count and that call together.
const std::string INSERT_DOCUMENT = "INSERT INTO documents(" + std::string(DOCUMENT_COLUMNS) +
                                    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr std::string_view INSERT_PAGE =
    "INSERT INTO doc_pages(doc_id, page, text) VALUES (?1, ?2, ?3)";
constexpr std::string_view INSERT_CHUNK =
    "INSERT INTO doc_chunks(doc_id, page_start, page_end, text) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view SELECT_PAGES = "SELECT page, text FROM doc_pages WHERE doc_id = ?1 "
                                          "AND page BETWEEN ?2 AND ?3 ORDER BY page";
// The rowid range of the document's chunks keeps the index from ranking the whole library; the
// doc_id test stays, so the answer is exact even if two documents' ranges interleave. bm25 takes
// its statistics from the whole index either way.
constexpr std::string_view SELECT_PASSAGES =
    "SELECT c.page_start, c.page_end, c.text FROM doc_fts JOIN doc_chunks c "
    "ON c.id = doc_fts.rowid WHERE doc_fts MATCH ?2 AND c.doc_id = ?1 "
    "AND doc_fts.rowid >= (SELECT MIN(id) FROM doc_chunks WHERE doc_id = ?1) "
    "AND doc_fts.rowid <= (SELECT MAX(id) FROM doc_chunks WHERE doc_id = ?1) "
    "ORDER BY bm25(doc_fts) LIMIT ?3";

// Reads DocumentRow's columns, whatever they are, without spelling them out again.
template <class... Columns> struct RowReader;
// Unpacks the tuple's types into the query's template arguments, so a change to DocumentRow
// reaches both queries by itself.
template <class... Columns> struct RowReader<std::tuple<Columns...>> {
    static auto all(db::Connection& db, std::string_view sql)
    {
        return db.query_all<Columns...>(sql);
    }
    static auto optional(db::Connection& db, std::string_view sql, std::string_view id)
    {
        return db.query_optional<Columns...>(sql, id);
    }
};
using DocumentReader = RowReader<DocumentRow>;

// Tab and visible ASCII only: anything else is no usable header at all.
bool is_header_text(std::string_view value)
{
    // An empty value passes here; DEL (127) and the bytes of non-ASCII UTF-8 text (128 and up) do
    // not.
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 32 && byte <= 126);
    });
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b)
{
    // Tests by subtraction, so the check itself cannot overflow: with `a` five below the maximum
    // and b = 11, the maximum comes back.
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b)
        return std::numeric_limits<std::int64_t>::max();
    return a + b;
}

} // namespace

// Newest first, from the ORDER BY. The lock covers the query alone; rows are turned to JSON after
// it is released.
lib::Reply docs_list(const lib::Context& context, const lib::Call& /*call*/)
{
    std::vector<DocumentRow> rows;
    {
        auto db = TRY(lib::db_read_lock(context.app));
        rows = TRY(DocumentReader::all(*db, SELECT_DOCUMENTS));
    }
    // An array from the start, so an empty library answers [] and not null.
    Json list = Json::array();
    for (auto& row : rows)
        list.push_back(to_json(document_from_row(std::move(row))));
    return lib::Answer(std::move(list));
}

lib::Reply doc_get(const lib::Context& context, const lib::Call& call)
{
    const auto id = TRY(lib::arg_string(call, "id"));
    std::optional<DocumentRow> row;
    {
        auto db = TRY(lib::db_read_lock(context.app));
        row = TRY(DocumentReader::optional(*db, SELECT_DOCUMENT, id));
    }
    // An unknown id is answered with null, not with an error.
    if (!row) return lib::Answer(Json(nullptr));
    return lib::Answer(to_json(document_from_row(std::move(*row))));
}

lib::Reply doc_rename(const lib::Context& context, const lib::Call& call)
{
    const auto id = TRY(lib::arg_string(call, "id"));
    const auto title = trim_unicode_space(TRY(lib::arg_string(call, "title")));
    auto db = TRY(lib::db_lock(context.app));
    // How many rows changed is not looked at, so an id that matches no row gets the same null
    // answer.
    TRY(db->execute("UPDATE documents SET title = ?2 WHERE id = ?1", id, title));
    return lib::Answer(Json(nullptr));
}

// The row goes first and the file second: if the database refuses, the PDF is still there for the
// surviving row. The block releases the lock before the file is touched.
lib::Reply doc_delete(const lib::Context& context, const lib::Call& call)
{
    const auto id = TRY(lib::arg_string(call, "id"));
    {
        // The pages and chunks go with the row by their cascades, and the chunks' delete
        // trigger takes their full-text rows along.
        auto db = TRY(lib::db_lock(context.app));
        TRY(db->execute("DELETE FROM documents WHERE id = ?1", id));
    }
    const auto path = TRY(doc_pdf_path(context.app.docs_dir, id));
    std::error_code ignored; // a file that cannot be removed stays behind, unreferenced
    std::filesystem::remove(path, ignored);
    return lib::Answer(Json(nullptr));
}

// Checks the header, then the body, then the path before writing a byte. Whether a row with this
// id exists is not checked.
lib::Reply doc_file_put(const lib::Context& context, const lib::Call& call)
{
    const auto header = call.headers.find(std::string(DOC_ID_HEADER));
    if (header == call.headers.end() || !is_header_text(header->second))
        return Error{std::string(MISSING_DOC_ID)};
    if (!call.body) return Error{std::string(EXPECTED_RAW_BODY)};
    const auto path = TRY(doc_pdf_path(context.app.docs_dir, header->second));

    // Beside the old file and renamed over it: a failed second put leaves the first one whole.
    const lib::Bytes& body = *call.body;
    TRY(platform::write_file_atomic(
        path, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
        PDF_FILE_MODE));
    return lib::Answer(Json(nullptr));
}

lib::Reply doc_file(const lib::Context& context, const lib::Call& call)
{
    const auto id = TRY(lib::arg_string(call, "id"));
    const auto path = TRY(doc_pdf_path(context.app.docs_dir, id));
    // A link, a FIFO or a file past any real PDF's size is no PDF of ours either.
    auto bytes = platform::read_regular_file(path, platform::WHOLE_FILE_MAX_BYTES);
    // Whatever kept the file from being read, the caller sees this one message.
    if (!bytes) return Error{std::string(PDF_NOT_FOUND)};
    return lib::Answer(std::move(bytes).value());
}

lib::Reply doc_create(const lib::Context& context, const lib::Call& call)
{
    auto input = TRY(lib::arg_record<DocInput>(call, "input", read_doc_input));

    // Everything but the inserts is worked out before the lock is taken.
    Document document;
    document.id = platform::uuid_v4();
    document.title = trim_unicode_space(input.title);
    document.file_name = std::move(input.file_name);
    document.pages = static_cast<std::int64_t>(input.pages.size());
    // Counts code points, not bytes: "ação" adds 4, although it takes 6 bytes in UTF-8.
    std::size_t chars = 0;
    for (const auto& page : input.pages)
        chars += code_point_count(page);
    document.chars = static_cast<std::int64_t>(chars);
    document.created_at = platform::now_ms();
    // Must come before the move on the next line, which leaves input.outline without a reliable
    // value.
    const std::string outline_text = to_json_text(input.outline);
    document.outline = std::move(input.outline);
    // Only views the pages; they are still needed for the inserts below.
    const std::vector<DocChunk> chunks = chunk_pages(input.pages);

    {
        auto db = TRY(lib::db_lock(context.app));
        // A failed TRY below returns before the commit, so no partial document is left.
        // `transaction` is declared after `db`, so it ends first, while the lock is still held.
        auto transaction = TRY(db::Transaction::begin(*db));
        TRY(db->execute(INSERT_DOCUMENT, document.id, document.title, document.file_name,
                        document.pages, document.chars, outline_text, document.created_at));
        {
            // Prepared once and run for each page. The enclosing block ends both statements before
            // the commit.
            auto insert_page = TRY(db->prepare(INSERT_PAGE));
            for (std::size_t i = 0; i < input.pages.size(); ++i) {
                // Pages are 1-based, as in chunk_pages: index 0 is stored as page 1.
                TRY(insert_page.bind_all(document.id, static_cast<std::int64_t>(i) + 1,
                                         input.pages[i]));
                TRY(insert_page.run());
                insert_page.reset();
            }
            auto insert_chunk = TRY(db->prepare(INSERT_CHUNK));
            for (const auto& chunk : chunks) {
                // A chunk may run on over short pages, so page_end can be greater than page_start.
                TRY(insert_chunk.bind_all(document.id, chunk.page_start, chunk.page_end,
                                          chunk.text));
                TRY(insert_chunk.run());
                insert_chunk.reset();
            }
        }
        TRY(transaction.commit());
    }
    return lib::Answer(to_json(document));
}

lib::Reply doc_pages(const lib::Context& context, const lib::Call& call)
{
    const auto id = TRY(lib::arg_string(call, "id"));
    const auto from_arg = TRY(lib::arg_i64(call, "from"));
    const auto to_arg = TRY(lib::arg_i64(call, "to"));
    // A request for 0 to 100 becomes 1 to 12; one for 5 to 2 becomes page 5 alone. Pages past the
    // document's end simply match no row.
    const std::int64_t from = std::max<std::int64_t>(from_arg, 1);
    // Never empty, at most MAX_PAGES_PER_READ pages; the far end saturates near the top.
    const std::int64_t to =
        std::min(std::max(to_arg, from), saturating_add(from, MAX_PAGES_PER_READ - 1));

    std::vector<std::tuple<std::int64_t, std::string>> rows;
    {
        auto db = TRY(lib::db_read_lock(context.app));
        rows = TRY((db->query_all<std::int64_t, std::string>(SELECT_PAGES, id, from, to)));
    }
    Json passages = Json::array();
    for (auto& [page, text] : rows)
        passages.push_back(to_json(DocPassage{page, page, std::move(text)}));
    return lib::Answer(std::move(passages));
}

lib::Reply doc_search(const lib::Context& context, const lib::Call& call)
{
    const auto id = TRY(lib::arg_string(call, "id"));
    const auto text = TRY(lib::arg_string(call, "text"));
    const auto limit_arg = TRY(lib::arg_i64(call, "limit"));

    const auto words = search_words(text);
    // Without a usable word there is nothing to match, so the empty answer is given before a lock
    // is taken.
    if (words.empty()) return lib::Answer(Json::array());
    const std::string expression = match_expression(words);
    // Kept within 1 to MAX_PASSAGES: 0 becomes 1, 50 becomes 20.
    const std::int64_t limit = std::clamp<std::int64_t>(limit_arg, 1, MAX_PASSAGES);

    std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> rows;
    {
        // Reads only: the read-only connection, so a search never holds up a write.
        auto db = TRY(lib::db_read_lock(context.app));
        // The values bind in order as ?1, ?2 and ?3, though the SQL mentions ?2 first. bm25 gives
        // better matches lower scores, so the ascending order puts the best first.
        rows = TRY((db->query_all<std::int64_t, std::int64_t, std::string>(SELECT_PASSAGES, id,
                                                                           expression, limit)));
    }
    Json passages = Json::array();
    for (auto& [page_start, page_end, passage] : rows)
        passages.push_back(to_json(DocPassage{page_start, page_end, std::move(passage)}));
    return lib::Answer(std::move(passages));
}

// doc_file_put alone asks for its own thread; the other entries leave that choice at
// lib::Command's default.
std::vector<lib::Command> commands()
{
    return {
        {"docs_list", docs_list},
        {"doc_create", doc_create},
        // Writing (and syncing) a PDF of up to hundreds of megabytes is a long file wait.
        {"doc_file_put", doc_file_put, lib::Runs::OwnThread},
        {"doc_file", doc_file},
        {"doc_get", doc_get},
        {"doc_rename", doc_rename},
        {"doc_delete", doc_delete},
        {"doc_pages", doc_pages},
        {"doc_search", doc_search},
    };
}

} // namespace nivora::docs
