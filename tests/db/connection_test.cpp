/*
 * Exercises the SQLite connection through real database files: opening, binding and reading
 * values, error texts, batches, the stop check, row callbacks, the statement cache and locking
 * between two connections. Each test makes its own folder before its connections, so they are
 * destroyed before it is. Calls that must succeed go through ok, which throws with the error text;
 * expected failures are kept as results and their message is compared word for word.
 */
#include "db/connection.hpp"
#include "db/fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <string_view>

namespace nivora::db {
namespace {

using nivora::test::read_file;

using testing::ok;
using testing::open_db;
using testing::open_with_schema;
using testing::TempDir;

TEST(Connection, OpenInMissingFolderGivesSqliteText)
{
    TempDir dir;
    auto opened = Connection::open(dir / "missing/nivora.db");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "unable to open database file");
}

TEST(Connection, FileThatIsNotADatabaseFailsAndStaysUntouched)
{
    TempDir dir;
    const auto path = dir / "nivora.db";
    std::string garbage;
    // The formula gives the same 8192 bytes each time. The first is 13, not the S that starts the
    // header of a SQLite file.
    for (int i = 0; i < 8192; ++i)
        garbage += static_cast<char>((i * 7919 + 13) % 251);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the connection opens the file.
    std::ofstream(path, std::ios::binary) << garbage;

    // Opening reads nothing yet; the first statement meets the bad header.
    Connection connection = open_db(path);
    auto applied = apply_schema(connection);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message, "file is not a database");
    // The failed schema run must not have written a fresh database over the foreign file.
    EXPECT_EQ(read_file(path), garbage);
}

TEST(Connection, ParametersAndColumnsRoundTrip)
{
    TempDir dir;
    Connection connection = open_db(dir / "t.db");
    ok(connection.exec("CREATE TABLE t(a, b, c, d, e, f, g, h)"));
    // Ten bytes: the NUL counts as one, ç and ã as two each. The length is given so that the
    // string does not end at the NUL, and the comparison below shows that binding and reading keep
    // it as well.
    const std::string with_nul("a\0b ação", 10);
    const std::optional<std::string> none;
    ok(connection.execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                          std::numeric_limits<std::int64_t>::min(), 0.1, with_nul, none,
                          std::optional<std::int64_t>(5), true, "literal", Null{}));

    const auto [a, b, c, d, e, f, g, h] =
        ok((connection.query_one<std::int64_t, double, std::string, std::optional<std::string>,
                                 std::optional<std::int64_t>, std::int64_t, std::string,
                                 std::optional<double>>("SELECT * FROM t")));
    EXPECT_EQ(a, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(b, 0.1);
    EXPECT_EQ(c, with_nul);
    EXPECT_EQ(d, std::nullopt);
    EXPECT_EQ(e, 5);
    EXPECT_EQ(f, 1);
    EXPECT_EQ(g, "literal");
    EXPECT_EQ(h, std::nullopt);
    // Reading nullopt alone does not show what was stored. typeof asks the database itself and
    // shows that an empty optional and Null{} both became a real NULL.
    EXPECT_EQ(ok(connection.query_one<std::string>("SELECT typeof(d) || typeof(h) FROM t")),
              "nullnull");
}

TEST(Connection, ColumnOfAnotherStoredTypeIsAnError)
{
    TempDir dir;
    Connection connection = open_db(dir / "t.db");
    // The column has no declared type, so SQLite converts nothing and each row keeps its own kind:
    // rowid 1 is text, 2 null, 3 an integer and 4 a blob.
    ok(connection.exec("CREATE TABLE t(v); INSERT INTO t VALUES ('text'), (NULL), (3), (X'00')"));

    struct Case {
        const char* name;
        Result<std::int64_t> (*read)(Connection&);
        const char* error;
    };
    const Case cases[] = {
        {"text as integer",
         [](Connection& c) { return c.query_one<std::int64_t>("SELECT v FROM t WHERE rowid = 1"); },
         "Invalid column type Text at index: 0, name: v"},
        {"null as integer",
         [](Connection& c) { return c.query_one<std::int64_t>("SELECT v FROM t WHERE rowid = 2"); },
         "Invalid column type Null at index: 0, name: v"},
        {"blob as integer",
         [](Connection& c) { return c.query_one<std::int64_t>("SELECT v FROM t WHERE rowid = 4"); },
         "Invalid column type Blob at index: 0, name: v"},
        {"column past the end",
         [](Connection& c) {
             auto statement = ok(c.prepare("SELECT v FROM t"));
             ok(statement.step());
             // The statement has one column, index 0, so index 1 is the first one past the end. It
             // has to be refused with an error, before any question of type.
             return statement.column<std::int64_t>(1);
         },
         "Invalid column index: 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = c.read(connection);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, c.error);
    }

    auto integer_as_text = connection.query_one<std::string>("SELECT v FROM t WHERE rowid = 3");
    ASSERT_FALSE(integer_as_text);
    EXPECT_EQ(integer_as_text.error().message, "Invalid column type Integer at index: 0, name: v");
    // An integer may be read as a double, 3 as 3.0, whereas reading it as text is refused above.
    EXPECT_EQ(ok(connection.query_one<double>("SELECT v FROM t WHERE rowid = 3")), 3.0);
}

// The same lack of rows has three answers: query_one makes it an error, query_optional gives
// nullopt and query_all an empty list. Callers choose by whether a missing row is a fault.
TEST(Connection, QueriesWithoutRows)
{
    TempDir dir;
    Connection connection = open_with_schema(dir / "t.db");

    auto one = connection.query_one<std::string>("SELECT value FROM kv WHERE key = ?1", "x");
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().message, "Query returned no rows");
    EXPECT_EQ(ok(connection.query_optional<std::string>("SELECT value FROM kv")), std::nullopt);
    EXPECT_TRUE(ok(connection.query_all<std::string>("SELECT value FROM kv")).empty());
}

TEST(Connection, DatabaseErrorsCarrySqliteText)
{
    TempDir dir;
    Connection connection = open_with_schema(dir / "t.db");

    struct Case {
        const char* name;
        const char* sql;
        const char* error;
    };
    // SQLite enforces foreign keys per connection, so the first row also shows that enforcement is
    // on here. The last row is refused as a whole, although its first statement is valid.
    const Case cases[] = {
        {"foreign key",
         "INSERT INTO messages(id, session_id, role, body, created_at) VALUES ('m', 'none', "
         "'user', "
         "'{}', 1)",
         "FOREIGN KEY constraint failed"},
        {"not null", "INSERT INTO kv(key) VALUES ('k')", "NOT NULL constraint failed: kv.value"},
        {"syntax", "SELEC 1", "near \"SELEC\": syntax error"},
        {"unknown table", "SELECT * FROM nope", "no such table: nope"},
        {"two statements", "SELECT 1; SELECT 2", "Multiple statements provided"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto executed = connection.execute(c.sql);
        ASSERT_FALSE(executed);
        EXPECT_EQ(executed.error().message, c.error);
    }
    // The rejected insert must leave no row behind.
    EXPECT_EQ(ok(connection.query_one<std::int64_t>("SELECT COUNT(*) FROM kv")), 0);
}

// A batch is no transaction of its own: the row inserted before the failure stays, and the
// statement after it never runs. A caller that needs all or nothing has to open a transaction
// around it.
TEST(Connection, BatchStopsAtFirstFailingStatement)
{
    TempDir dir;
    Connection connection = open_with_schema(dir / "t.db");
    auto batch = connection.exec("INSERT INTO kv VALUES ('a', '1');\n"
                                 "INSERT INTO kv VALUES ('a', '2');\n"
                                 "INSERT INTO kv VALUES ('b', '3');");
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().message, "UNIQUE constraint failed: kv.key");
    EXPECT_EQ(ok(connection.query_all<std::string>("SELECT key || value FROM kv")),
              std::vector<std::string>{"a1"});
}

TEST(Connection, ExecuteAnswersChangedRowsAndRowid)
{
    TempDir dir;
    Connection connection = open_db(dir / "t.db");
    ok(connection.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER)"));
    EXPECT_EQ(ok(connection.execute("INSERT INTO t(v) VALUES (?1), (?2), (?3)", 1, 2, 3)), 3);
    EXPECT_EQ(connection.last_insert_rowid(), 3);
    // Only the values 2 and 3 match, so two rows change although the table has three. A statement
    // that matches nothing answers 0 and is no error.
    EXPECT_EQ(ok(connection.execute("UPDATE t SET v = v + 1 WHERE v >= ?1", 2)), 2);
    EXPECT_EQ(ok(connection.execute("DELETE FROM t WHERE v > 100")), 0);
}

TEST(Connection, StopCheckEndsAStatementAndRollsItsTransactionBack)
{
    TempDir dir;
    Connection connection = open_db(dir / "t.db");
    ok(connection.exec("CREATE TABLE t(v INTEGER)"));
    // Produces 100000 rows in a single statement, long enough for the stop check to be asked while
    // it runs.
    constexpr std::string_view FILL = "INSERT INTO t WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                                      "SELECT i + 1 FROM n WHERE i < 100000) SELECT i FROM n";
    const auto rows = [&connection] {
        return ok(connection.query_one<std::int64_t>("SELECT COUNT(*) FROM t"));
    };

    bool stop = false;
    int checks = 0;
    // The check holds references to both variables, so setting stop later changes its answer
    // without installing it again.
    connection.set_stop_check([&] {
        ++checks;
        return stop;
    });
    EXPECT_EQ(ok(connection.execute(FILL)), 100'000) << "a check that answers false stops nothing";
    EXPECT_GT(checks, 0);

    stop = true;
    auto stopped = connection.execute(FILL);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "interrupted");
    // With no explicit transaction the statement is its own, so the rows it had inserted so far
    // are gone and the count stays at the first 100000.
    EXPECT_FALSE(connection.in_transaction());
    // Has to be cleared before rows() runs, because the count is a statement too and would itself
    // be interrupted.
    stop = false;
    EXPECT_EQ(rows(), 100'000);

    // Inside a transaction the whole transaction goes, not only the stopped statement.
    ok(connection.exec("BEGIN"));
    ok(connection.exec("DELETE FROM t"));
    stop = true;
    ASSERT_FALSE(connection.execute(FILL));
    stop = false;
    EXPECT_FALSE(connection.in_transaction());
    // The DELETE had already succeeded, yet its rows are back. After a stop the caller has no open
    // transaction left, so a later COMMIT would find nothing to commit.
    EXPECT_EQ(rows(), 100'000);

    connection.set_stop_check({});
    checks = 0;
    EXPECT_EQ(ok(connection.execute(FILL)), 100'000);
    EXPECT_EQ(checks, 0) << "unset: never asked";
}

TEST(Connection, QueryEachHandsRowsAndStopsAtCallbackError)
{
    TempDir dir;
    Connection connection = open_db(dir / "t.db");
    ok(connection.exec("CREATE TABLE t(k TEXT, v INTEGER);"
                       "INSERT INTO t VALUES ('a', 1), ('b', 2), ('c', 3)"));

    std::string seen;
    ok(connection.query_each<std::string, std::int64_t>(
        "SELECT k, v FROM t WHERE v >= ?1 ORDER BY v",
        [&](std::string k, std::int64_t v) { seen += k + std::to_string(v); }, 2));
    EXPECT_EQ(seen, "b2c3");

    int calls = 0;
    // A callback may return nothing, as above, or a Result, whose error ends the loop and becomes
    // the error of the whole query. Here a and b are handed over and c is not, which makes two
    // calls.
    auto stopped = connection.query_each<std::string>("SELECT k FROM t ORDER BY v",
                                                      [&](const std::string& k) -> Result<void> {
                                                          ++calls;
                                                          if (k == "b") return Error{"stop at b"};
                                                          return {};
                                                      });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "stop at b");
    EXPECT_EQ(calls, 2);
}

TEST(StatementCache, SameStatementInsideItsOwnLoopGetsItsOwnCopy)
{
    TempDir dir;
    Connection connection = open_db(dir / "t.db");
    ok(connection.exec("CREATE TABLE t(v INTEGER); INSERT INTO t VALUES (1), (2), (3)"));
    constexpr std::string_view SQL = "SELECT v FROM t WHERE v >= ?1 ORDER BY v";

    std::vector<std::int64_t> outer;
    ok(connection.query_each<std::int64_t>(
        SQL,
        [&](std::int64_t v) -> Result<void> {
            outer.push_back(v);
            // Sharing the outer statement would reset it and restart or end the loop.
            auto first = TRY(connection.query_one<std::int64_t>(SQL, v));
            if (first != v) return Error{"inner query read the wrong row"};
            return {};
        },
        1));
    EXPECT_EQ(outer, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST(StatementCache, ReturnedStatementHasNoBindingsLeft)
{
    TempDir dir;
    Connection connection = open_db(dir / "t.db");
    EXPECT_EQ(ok(connection.query_one<std::optional<std::string>>("SELECT ?1", "x")), "x");
    // The same SQL text as above, so the cache can hand back the statement that had "x" bound.
    // SQLite reads an unbound parameter as NULL, so a leftover binding would show up as "x".
    auto statement = ok(connection.prepare("SELECT ?1"));
    ASSERT_TRUE(ok(statement.step()));
    EXPECT_EQ(ok(statement.column<std::optional<std::string>>(0)), std::nullopt);
}

// A cached SELECT left after its first row kept a read transaction, so WAL checkpoints of every
// other connection stalled.
TEST(StatementCache, SelectLeftMidStepHoldsNoReadTransaction)
{
    TempDir dir;
    const auto path = dir / "t.db";
    Connection reader = open_with_schema(path);
    ok(reader.exec("INSERT INTO kv VALUES ('a', '1'), ('b', '2'), ('c', '3')"));
    Connection writer = open_db(path);
    // Without a wait, a checkpoint that meets a reader reports busy at once.
    ok(writer.exec("PRAGMA busy_timeout = 0"));

    int writes = 0;
    auto checkpoint_blocked = [&] {
        // Each check first writes a row, so the log has something to move into the database. The
        // counter makes the keys w1, w2 and so on, since kv.key is unique.
        ok(writer.execute("INSERT INTO kv VALUES (?1, 'x')", "w" + std::to_string(++writes)));
        const auto [busy, log, done] =
            ok((writer.query_one<std::int64_t, std::int64_t, std::int64_t>(
                "PRAGMA wal_checkpoint(TRUNCATE)")));
        (void)log;
        (void)done;
        return busy != 0;
    };

    // Three rows match and only the first is read, so the statement would stay in the middle of
    // its result unless the connection resets it.
    EXPECT_EQ(ok(reader.query_one<std::string>("SELECT value FROM kv ORDER BY key")), "1");
    EXPECT_FALSE(checkpoint_blocked());

    {
        // The same thing done by hand, held open: the check does see a reader.
        auto held = ok(reader.prepare("SELECT value FROM kv ORDER BY key"));
        ASSERT_TRUE(ok(held.step()));
        EXPECT_TRUE(checkpoint_blocked());
    }
    // The held statement ended with its block, so its read transaction has to be gone too.
    EXPECT_FALSE(checkpoint_blocked());
}

TEST(Connection, WriteLockedByAnotherConnectionEndsWithBusyText)
{
    TempDir dir;
    const auto path = dir / "t.db";
    Connection first = open_with_schema(path);
    Connection second = open_db(path);
    // Takes the write lock at once, without writing anything, so the second connection's insert is
    // sure to meet it.
    ok(first.exec("BEGIN IMMEDIATE"));

    // Waits out the busy timeout, then gives up.
    auto written = second.execute("INSERT INTO kv VALUES ('k', 'v')");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "database is locked");
    ok(first.exec("ROLLBACK"));
}

} // namespace
} // namespace nivora::db
