/*
 * Checks the key-value table and the sweep that clears what deleted sessions leave behind. The kv
 * tests write and read back through one connection. The sweep tests share a fixture that builds a
 * small graph of sessions, nodes, edges, reviews and messages and then deletes one session; each
 * test runs a purge and lists the ids that remain. Every test starts from a new database, so their
 * order does not matter.
 */
#include "db/fixture.hpp"
#include "db/kv.hpp"
#include "db/sweep.hpp"

#include <gtest/gtest.h>

namespace nivora::db {
namespace {

using testing::ok;
using testing::open_with_schema;
using testing::TempDir;

using Strings = std::vector<std::string>;

TEST(Kv, GetAndSet)
{
    TempDir dir;
    Connection connection = open_with_schema(dir / "nivora.db");
    EXPECT_EQ(ok(kv_get(connection, "missing")), std::nullopt);

    ok(kv_set(connection, "empty", ""));
    // A stored empty string differs from a missing key, which gives nullopt above.
    EXPECT_EQ(ok(kv_get(connection, "empty")), "");

    ok(kv_set(connection, "k", "first"));
    ok(kv_set(connection, "k", "second"));
    EXPECT_EQ(ok(kv_get(connection, "k")), "second");
    // The second set replaced the row; it did not add another beside it.
    EXPECT_EQ(ok(connection.query_one<std::int64_t>("SELECT COUNT(*) FROM kv WHERE key = 'k'")), 1);
}

TEST(Kv, ValueThatIsNotTextIsAnError)
{
    TempDir dir;
    Connection connection = open_with_schema(dir / "nivora.db");
    // The column's TEXT affinity turns numbers into text; a blob stays a blob.
    ok(connection.exec("INSERT INTO kv VALUES ('n', X'3432')"));
    auto read = kv_get(connection, "n");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "Invalid column type Blob at index: 0, name: value");
}

// S1 is deleted; A was taught only by S1, B by the live S2 (and once by S1), C by S2.
class Sweep : public ::testing::Test {
protected:
    // Runs before each test. The session is deleted last, so the sweep meets what a removed
    // session leaves: node A with no live session, and the search row of m1. The review rows name
    // their columns, while the other inserts depend on the column order of the schema.
    void SetUp() override
    {
        ok(connection.exec(R"sql(
            INSERT INTO sessions VALUES ('S1', 't', 'g', 'teach', 'teach', NULL, 1, 1);
            INSERT INTO sessions VALUES ('S2', 't', 'g', 'teach', 'teach', NULL, 1, 1);
            INSERT INTO nodes VALUES ('A', 'a', 'A holds', 'S1', 1);
            INSERT INTO nodes VALUES ('B', 'b', 'B holds', 'S1', 1);
            INSERT INTO nodes VALUES ('C', 'c', 'C holds', 'S2', 1);
            INSERT INTO node_sessions VALUES ('A', 'S1'), ('B', 'S1'), ('B', 'S2'), ('C', 'S2');
            INSERT INTO edges VALUES ('A', 'B'), ('C', 'A'), ('B', 'C');
            INSERT INTO reviews(node_id, stability, difficulty, due, last_review)
                VALUES ('A', 1, 5, 10, 1), ('B', 1, 5, 10, 1);
            INSERT INTO review_log(node_id, rating, at) VALUES ('A', 3, 5), ('B', 4, 6);
            INSERT INTO messages VALUES ('m1', 'S1', 'user', '{}', 1), ('m2', 'S2', 'user', '{}', 1);
            INSERT INTO msg_fts(text, msg_id) VALUES ('one', 'm1'), ('two', 'm2');
            DELETE FROM sessions WHERE id = 'S1';
        )sql"));
    }

    // The query has to give one text column that is not null; any other type is an error, which ok
    // throws.
    Strings texts(const char* sql) { return ok(connection.query_all<std::string>(sql)); }

    // Declared before the connection, whose initialiser needs the path. Members are destroyed in
    // reverse, so the connection goes first.
    TempDir dir;
    Connection connection = open_with_schema(dir / "nivora.db");
};

TEST_F(Sweep, OrphanNodeGoesWithItsEdgesAndReview)
{
    ok(purge_orphan_nodes(connection));
    EXPECT_EQ(texts("SELECT id FROM nodes ORDER BY id"), (Strings{"B", "C"}));
    // A to B and C to A both touch the removed node, one as source and one as target. Only B to C
    // has both ends left.
    EXPECT_EQ(texts("SELECT src || dst FROM edges"), Strings{"BC"});
    EXPECT_EQ(texts("SELECT node_id FROM reviews"), Strings{"B"});
    // The log of past ratings outlives its node: A's entry stays although its review is gone.
    EXPECT_EQ(texts("SELECT node_id FROM review_log ORDER BY at"), (Strings{"A", "B"}));
    // The node sweep alone leaves the search rows.
    EXPECT_EQ(texts("SELECT msg_id FROM msg_fts ORDER BY msg_id"), (Strings{"m1", "m2"}));
    // The temporary table must be empty after a run, so that the next run on this connection does
    // not start with old ids.
    EXPECT_EQ(ok(connection.query_one<std::int64_t>("SELECT COUNT(*) FROM temp.gone")), 0);

    const auto after_first = texts("SELECT id FROM nodes ORDER BY id");
    // A second run finds nothing more to remove and must not fail on what the first one left.
    ok(purge_orphan_nodes(connection));
    EXPECT_EQ(texts("SELECT id FROM nodes ORDER BY id"), after_first);
}

TEST_F(Sweep, PurgeOrphansAlsoDropsSearchRowsOfGoneMessages)
{
    ok(purge_orphans(connection));
    EXPECT_EQ(texts("SELECT id FROM nodes ORDER BY id"), (Strings{"B", "C"}));
    EXPECT_EQ(texts("SELECT msg_id FROM msg_fts"), Strings{"m2"});
}

// The purge may not begin or commit a transaction itself: SQLite refuses a BEGIN inside another,
// and after a commit the ROLLBACK could restore nothing. Node A and the search row of m1 coming
// back shows that all its deletions belong to the caller.
TEST_F(Sweep, RunsInsideTheCallersTransaction)
{
    ok(connection.exec("BEGIN"));
    ok(purge_orphans(connection));
    ok(connection.exec("ROLLBACK"));
    EXPECT_EQ(texts("SELECT id FROM nodes ORDER BY id"), (Strings{"A", "B", "C"}));
    EXPECT_EQ(texts("SELECT msg_id FROM msg_fts ORDER BY msg_id"), (Strings{"m1", "m2"}));
}

} // namespace
} // namespace nivora::db
