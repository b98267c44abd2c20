#include "db/fixture.hpp"
#include "db/schema.hpp"

#include <gtest/gtest.h>

namespace nivora::db {
namespace {

using testing::column_names;
using testing::ok;
using testing::open_db;
using testing::open_with_schema;
using testing::snapshot;
using testing::TempDir;

using Strings = std::vector<std::string>;

TEST(Schema, SecondRunChangesNothing)
{
    TempDir dir;
    Connection connection = open_with_schema(dir / "nivora.db");
    ok(connection.exec("INSERT INTO kv VALUES ('k', 'v')"));
    // Taken after the insert, so that row cannot make the later comparisons differ.
    const auto before = snapshot(connection);
    ok(apply_schema(connection));
    EXPECT_EQ(snapshot(connection), before);

    // And again from a new connection, as the next start does.
    Connection next = open_with_schema(dir / "nivora.db");
    // The first connection is still open here, so the schema also has to apply cleanly beside
    // another user of the same file.
    EXPECT_EQ(snapshot(next), before);
}

TEST(Schema, FreshFileHasEveryObjectInOrder)
{
    TempDir dir;
    Connection connection = open_with_schema(dir / "nivora.db");
    // The first filter drops SQLite's own entries, such as automatic indexes. The second drops the
    // tables FTS5 keeps behind each search table: msg_fts_idx goes, while msg_fts stays because
    // nothing follows its "fts". GLOB takes the underscore literally, where LIKE would match any
    // character. Ordering by rowid gives the order of creation.
    const auto objects = ok((connection.query_all<std::string, std::string>(
        "SELECT type, name FROM sqlite_master WHERE name NOT GLOB 'sqlite_*' "
        "AND name NOT GLOB '*_fts_*' ORDER BY rowid")));
    // An index or trigger can only come after the table it belongs to. A new schema object needs
    // its entry at the matching position, since the vectors are compared element by element.
    const std::vector<std::tuple<std::string, std::string>> expected = {
        {"table", "kv"},
        {"table", "sessions"},
        {"table", "messages"},
        {"index", "messages_by_session"},
        {"table", "nodes"},
        {"table", "edges"},
        {"table", "node_sessions"},
        {"index", "node_sessions_by_session"},
        {"table", "reviews"},
        {"index", "reviews_by_due"},
        {"table", "review_log"},
        {"table", "documents"},
        {"table", "doc_pages"},
        {"table", "doc_chunks"},
        {"index", "doc_chunks_by_doc"},
        {"table", "doc_fts"},
        {"trigger", "doc_chunks_ai"},
        {"trigger", "doc_chunks_ad"},
        {"table", "msg_fts"},
        {"table", "usage"},
    };
    EXPECT_EQ(objects, expected);

    struct Table {
        const char* name;
        Strings columns;
    };
    // Columns are compared in declared order. Inserts without a column list, such as those into
    // documents below, depend on that same order.
    const Table tables[] = {
        {"kv", {"key", "value"}},
        {"sessions", {"id", "title", "goal", "mode", "phase", "plan", "created_at", "updated_at"}},
        {"messages", {"id", "session_id", "role", "body", "created_at"}},
        {"nodes", {"id", "label", "statement", "session_id", "created_at"}},
        {"edges", {"src", "dst"}},
        {"node_sessions", {"node_id", "session_id"}},
        {"reviews", {"node_id", "stability", "difficulty", "due", "last_review", "reps", "lapses"}},
        {"review_log", {"id", "node_id", "rating", "at"}},
        {"documents", {"id", "title", "file_name", "pages", "chars", "outline", "created_at"}},
        {"doc_pages", {"doc_id", "page", "text"}},
        {"doc_chunks", {"id", "doc_id", "page_start", "page_end", "text"}},
        {"doc_fts", {"text"}},
        {"msg_fts", {"text", "msg_id"}},
        {"usage", {"id", "session_id", "model", "input", "output", "cost", "created_at"}},
    };
    for (const auto& table : tables) {
        SCOPED_TRACE(table.name);
        EXPECT_EQ(column_names(connection, table.name), table.columns);
    }

    // WAL mode is stored in the file, but synchronous and foreign_keys belong to each connection,
    // so they are read from the one that was just opened.
    EXPECT_EQ(ok(connection.query_one<std::string>("PRAGMA journal_mode")), "wal");
    EXPECT_EQ(ok(connection.query_one<std::int64_t>("PRAGMA synchronous")), 1); // NORMAL
    EXPECT_EQ(ok(connection.query_one<std::int64_t>("PRAGMA foreign_keys")), 1);
}

TEST(Schema, BothSearchTablesIgnoreAccents)
{
    TempDir dir;
    Connection connection = open_with_schema(dir / "nivora.db");
    // Chunks are written only to doc_chunks, and a trigger has to carry their text into doc_fts.
    // msg_fts is filled directly. The first chunk gets rowid 1, which the loop below expects.
    ok(connection.exec("INSERT INTO documents VALUES ('d1', 'Livro', 'livro.pdf', 1, 10, '[]', 1);"
                       "INSERT INTO doc_chunks(doc_id, page_start, page_end, text) VALUES "
                       "('d1', 1, 1, 'A ação do Coração'), ('d1', 1, 1, 'outra coisa');"
                       "INSERT INTO msg_fts(text, msg_id) VALUES ('Sem ação não há reação', 'm1'), "
                       "('nada aqui', 'm2');"));

    // These cover a plain query for accented text, an accented query and a capitalised one. The
    // second chunk contains neither word, so each result must be exactly row 1.
    const char* queries[] = {"acao", "ação", "ACAO", "coracao"};
    for (const char* query : queries) {
        SCOPED_TRACE(query);
        EXPECT_EQ(ok(connection.query_all<std::int64_t>(
                      "SELECT rowid FROM doc_fts WHERE doc_fts MATCH ?1", query)),
                  std::vector<std::int64_t>{1});
    }
    EXPECT_EQ(ok(connection.query_all<std::string>(
                  "SELECT msg_id FROM msg_fts WHERE msg_fts MATCH ?1", "acao")),
              Strings{"m1"});
    EXPECT_EQ(ok(connection.query_all<std::string>(
                  "SELECT msg_id FROM msg_fts WHERE msg_fts MATCH ?1", "reação")),
              Strings{"m1"});
}

TEST(Schema, DocumentDeleteLeavesSearchIndexIntact)
{
    TempDir dir;
    Connection connection = open_with_schema(dir / "nivora.db");
    // The chunks get ids 1, 2 and 3 in this order: d1 owns the first two and d2 the third. The
    // delete below reports 1 because SQLite leaves cascaded rows out of the change count.
    ok(connection.exec(
        "INSERT INTO documents VALUES ('d1', 'A', 'a.pdf', 2, 10, '[]', 1);"
        "INSERT INTO documents VALUES ('d2', 'B', 'b.pdf', 1, 10, '[]', 1);"
        "INSERT INTO doc_pages VALUES ('d1', 1, 'página um'), ('d1', 2, 'página dois');"
        "INSERT INTO doc_chunks(doc_id, page_start, page_end, text) VALUES "
        "('d1', 1, 1, 'fotossíntese clorofila'), ('d1', 2, 2, 'clorofila luz'), "
        "('d2', 1, 1, 'mitocôndria');"));

    // The cascade to doc_chunks fires the delete trigger for each chunk.
    EXPECT_EQ(ok(connection.execute("DELETE FROM documents WHERE id = 'd1'")), 1);
    // With rank 1, FTS5 also compares the index with an external content table, so entries left
    // behind for deleted chunks make this statement fail.
    ok(connection.exec("INSERT INTO doc_fts(doc_fts, rank) VALUES('integrity-check', 1)"));
    EXPECT_EQ(ok(connection.query_one<std::int64_t>(
                  "SELECT COUNT(*) FROM doc_fts WHERE doc_fts MATCH 'clorofila'")),
              0);
    EXPECT_EQ(ok(connection.query_one<std::int64_t>("SELECT COUNT(*) FROM doc_pages")), 0);
    // The other document's chunk keeps its id and stays searchable.
    EXPECT_EQ(ok(connection.query_all<std::int64_t>(
                  "SELECT rowid FROM doc_fts WHERE doc_fts MATCH 'mitocondria'")),
              std::vector<std::int64_t>{3});
}

TEST(Schema, ExistingTableKeepsItsColumns)
{
    TempDir dir;
    Connection connection = open_db(dir / "nivora.db");
    // This succeeds only because open_db has not created a sessions table. The schema then meets
    // one of a different shape.
    ok(connection.exec("CREATE TABLE sessions(id TEXT PRIMARY KEY, legacy TEXT)"));
    ok(apply_schema(connection));
    // An existing table is neither rebuilt nor extended, so a new column must be added explicitly.
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(column_names(connection, "sessions"), (Strings{"id", "legacy"}));
}

TEST(Schema, AddColumnIfMissingAddsOnce)
{
    TempDir dir;
    Connection connection = open_with_schema(dir / "nivora.db");
    // True means the column was added and false that it already existed; both are successes.
    EXPECT_TRUE(ok(add_column_if_missing(connection, "usage", "saved", "REAL NOT NULL DEFAULT 0")));
    EXPECT_FALSE(
        ok(add_column_if_missing(connection, "usage", "saved", "REAL NOT NULL DEFAULT 0")));
    EXPECT_EQ(column_names(connection, "usage").back(), "saved");
    // The joined text reads as type REAL, notnull 1, default 0. SQLite accepts an added NOT NULL
    // column only with a non-null default.
    EXPECT_EQ(ok(connection.query_one<std::string>(
                  "SELECT type || ' ' || \"notnull\" || ' ' || dflt_value FROM "
                  "pragma_table_info('usage') WHERE name = 'saved'")),
              "REAL 1 0");
}

TEST(Schema, AddColumnIfMissingRefusesAnythingButPlainNames)
{
    TempDir dir;
    Connection connection = open_with_schema(dir / "nivora.db");
    const auto before = snapshot(connection);
    struct Case {
        const char* table;
        const char* column;
        const char* declaration;
    };
    // Each case spoils one argument. The quoted default is valid SQL and is refused all the same,
    // whereas the unquoted DEFAULT 0 above is accepted.
    const Case cases[] = {
        {"usage') UNION SELECT 1 --", "x", "TEXT"},
        {"usage", "x; DROP TABLE kv", "TEXT"},
        {"usage", "x", "TEXT; DROP TABLE kv"},
        {"usage", "x", "TEXT DEFAULT 'a'"},
        {"usage", "", "TEXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + "/" + c.column + "/" + c.declaration);
        // The result itself is tested here, so false means an error, unlike the unwrapped false
        // for a column that already exists.
        EXPECT_FALSE(add_column_if_missing(connection, c.table, c.column, c.declaration));
    }
    EXPECT_EQ(snapshot(connection), before);
}

} // namespace
} // namespace nivora::db
