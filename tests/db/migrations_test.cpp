/*
 * Tests what a start does to a database file: the schema is applied, then the migrations run, and
 * together they must bring a new, an old or a partly migrated file up to date and leave a finished
 * one alone. Old files are built from SQL text plus extra statements that plant a flag, a column
 * or a trigger before the start. Tables are read back as strings and compared with fixed lists, an
 * earlier snapshot, or a second file treated by plain SQL. The failure tests let a trigger refuse
 * one write, then look at what was undone and what stayed.
 */
#include "db/fixture.hpp"
#include "db/kv.hpp"
#include "db/message_index.hpp"
#include "db/migrations.hpp"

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

// Starts are given the time instead of reading a clock, so the times that migrations write can be
// compared exactly.
constexpr std::int64_t NOW = 1'750'000'000'000;
constexpr std::int64_t DAY_MS = 86'400'000;
// Must equal the creation time of N1 in OLD_LAYOUT. The SQL text spells the sum out in numbers, so
// a change to NOW has to be made there too.
constexpr std::int64_t TEN_DAYS_AGO = NOW - 10 * DAY_MS;

// In table order. ALTER TABLE adds columns at the end, so the first eight are the old layout's and
// the last three come from the migrations.
const Strings SESSION_COLUMNS = {"id",     "title",      "goal",       "mode",
                                 "phase",  "plan",       "created_at", "updated_at",
                                 "doc_id", "deleted_at", "subject"};
// The last three columns are the migrated ones. A table that already has cache_read must end in
// this same order.
const Strings USAGE_COLUMNS = {"id",   "session_id", "model",      "input",       "output",
                               "cost", "created_at", "cache_read", "cache_write", "saved"};
const Strings OLD_USAGE_COLUMNS = {"id",     "session_id", "model",     "input",
                                   "output", "cost",       "created_at"};

// The tables as the first releases made them: no migrated columns, no node_sessions, no flags.
constexpr std::string_view OLD_LAYOUT = R"sql(
CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE sessions (
    id TEXT PRIMARY KEY, title TEXT NOT NULL, goal TEXT NOT NULL, mode TEXT NOT NULL,
    phase TEXT NOT NULL, plan TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE messages (
    id TEXT PRIMARY KEY, session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    role TEXT NOT NULL, body TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE nodes (
    id TEXT PRIMARY KEY, label TEXT NOT NULL, statement TEXT NOT NULL, session_id TEXT,
    created_at INTEGER NOT NULL);
CREATE TABLE edges (src TEXT NOT NULL, dst TEXT NOT NULL, PRIMARY KEY (src, dst));
CREATE TABLE reviews (
    node_id TEXT PRIMARY KEY REFERENCES nodes(id) ON DELETE CASCADE, stability REAL NOT NULL,
    difficulty REAL NOT NULL, due INTEGER NOT NULL, last_review INTEGER NOT NULL,
    reps INTEGER NOT NULL DEFAULT 0, lapses INTEGER NOT NULL DEFAULT 0);
CREATE TABLE usage (
    id INTEGER PRIMARY KEY, session_id TEXT, model TEXT NOT NULL, input INTEGER NOT NULL,
    output INTEGER NOT NULL, cost REAL NOT NULL, created_at INTEGER NOT NULL);
CREATE VIRTUAL TABLE msg_fts USING fts5(text, msg_id UNINDEXED,
    tokenize='unicode61 remove_diacritics 2');

INSERT INTO sessions VALUES ('L', 'Cálculo', 'derivadas', 'teach', 'teach', NULL, 1, 2);
INSERT INTO messages VALUES
    ('m1', 'L', 'user', '{"text":"Quanto é a derivada?","inkTranscript":"dx"}', 10),
    ('m2', 'L', 'assistant',
     '{"text":"Veja:\n```zw-question\n{\"prompt\":\"Qual?\",\"options\":[\"a\",\"b\"]}\n```"}', 11),
    ('m3', 'L', 'assistant', '{not json', 12),
    ('m4', 'L', 'assistant', '{"text":"lida","hidden":true}', 13),
    ('m5', 'L', 'assistant', '{"text":"depois do inválido"}', 14);
-- Rows from an older indexer: replaced, and the one of a vanished message dropped.
INSERT INTO msg_fts(text, msg_id) VALUES ('velho', 'm1'), ('fantasma', 'gone');
INSERT INTO nodes VALUES
    ('N1', 'live', 'taught by a live session', 'L', 1750000000000 - 10 * 86400000),
    ('N2', 'lost', 'its session is gone', 'X', 5),
    ('N3', 'none', 'no session recorded', NULL, 6);
INSERT INTO edges VALUES ('N1', 'N2'), ('N3', 'N1');
INSERT INTO reviews(node_id, stability, difficulty, due, last_review) VALUES ('N2', 1, 5, 9, 5);
INSERT INTO usage VALUES (1, 'L', 'claude-haiku-5-5', 10, 20, 0.5, 100);
INSERT INTO kv VALUES ('settings',
    '{"providers":[],"teacher":{"provider_id":"morvel","model":"claude-haiku-5-5"},"vision":{"provider_id":"","model":""},"prices":{},"tutor":null}');
)sql";

// The extra SQL runs after the old rows are in, so a trigger given there meets only later writes,
// and a flag or column given there is found by the first start. The schema step is left to start.
Connection make_old_layout(const std::filesystem::path& path, std::string_view extra_sql = {})
{
    Connection connection = open_db(path);
    ok(connection.exec(OLD_LAYOUT));
    if (!extra_sql.empty()) ok(connection.exec(extra_sql));
    return connection;
}

// What every start does with the file.
Result<void> start(Connection& connection, std::int64_t now_ms = NOW)
{
    // The schema step comes first because it adds tables an old file lacks, such as node_sessions,
    // which the migrations then fill. TRY returns on an error, so no migration runs after a failed
    // schema step.
    TRY(apply_schema(connection));
    return run_migrations(connection, now_ms);
}

Strings texts(Connection& connection, const std::string& sql)
{
    return ok(connection.query_all<std::string>(sql));
}

// An empty optional means that the key has no row, which the tests keep apart from a stored value
// such as "0".
std::optional<std::string> kv(Connection& connection, std::string_view key)
{
    return ok(kv_get(connection, key));
}

// A new file has nothing to convert but still gets the flags; without them a later start would
// take its steps for undone.
TEST(Migrations, BrandNewDatabase)
{
    TempDir dir;
    Connection connection = open_db(dir / "nivora.db");
    ok(start(connection));

    EXPECT_EQ(column_names(connection, "sessions"), SESSION_COLUMNS);
    EXPECT_EQ(column_names(connection, "usage"), USAGE_COLUMNS);
    EXPECT_EQ(kv(connection, "usage.cache_since"), std::to_string(NOW));
    EXPECT_EQ(kv(connection, "migrated.node_sessions"), "1");
    EXPECT_EQ(kv(connection, "migrated.msg_fts"), "1");
    EXPECT_EQ(kv(connection, "settings"), std::nullopt);
    EXPECT_EQ(texts(connection, "SELECT node_id FROM reviews"), Strings{});
    // Merged off the commits (SharedConnection), never inside one.
    EXPECT_EQ(texts(connection, "SELECT k || '=' || v FROM msg_fts_config WHERE k = 'automerge'"),
              Strings{"automerge=0"});

    // The second start is given a time one day later, so a step that wrote its time again would
    // show in the snapshot, as would one that repeated its work.
    const auto before = snapshot(connection);
    ok(start(connection, NOW + DAY_MS));
    EXPECT_EQ(snapshot(connection), before);
}

// Runs the steps together on one old file, where each finds what the step before left: the nodes
// are linked and swept first, so the review backfill finds only N1. Message m5 comes after the
// unreadable m3, so its index row shows that the reindex did not end at the bad body.
TEST(Migrations, OldLayoutComesUpToDate)
{
    TempDir dir;
    Connection connection = make_old_layout(dir / "nivora.db");
    ok(start(connection));

    EXPECT_EQ(column_names(connection, "sessions"), SESSION_COLUMNS);
    EXPECT_EQ(column_names(connection, "usage"), USAGE_COLUMNS);
    // Two integer defaults and a real one, 0, 0 and 0.0, joined as text. The usage row written
    // before the migration is kept and filled with them.
    EXPECT_EQ(texts(connection, "SELECT cache_read || cache_write || saved FROM usage"),
              Strings{"000.0"});
    EXPECT_EQ(kv(connection, "usage.cache_since"), std::to_string(NOW));
    EXPECT_EQ(kv(connection, "migrated.node_sessions"), "1");
    EXPECT_EQ(kv(connection, "migrated.msg_fts"), "1");

    // Only the node whose recorded session still exists is linked; the others are swept.
    EXPECT_EQ(texts(connection, "SELECT node_id || session_id FROM node_sessions"), Strings{"N1L"});
    EXPECT_EQ(texts(connection, "SELECT id FROM nodes"), Strings{"N1"});
    // The edges N1 to N2 and N3 to N1 each have one swept end, so neither may stay, although N1
    // does.
    EXPECT_EQ(texts(connection, "SELECT src || dst FROM edges"), Strings{});

    // An invalid body counts as null and the step goes on; the hidden message gets no row.
    EXPECT_EQ(
        texts(connection, "SELECT msg_id || '=' || text FROM msg_fts ORDER BY msg_id"),
        (Strings{"m1=Quanto é a derivada? dx", "m2=Veja:\nQual? a b", "m5=depois do inválido"}));

    // The backfilled review dates from the node's creation, so it is due already.
    const auto [node, last_review, due] =
        ok((connection.query_one<std::string, std::int64_t, std::int64_t>(
            "SELECT node_id, last_review, due FROM reviews")));
    // N2 came with a review of its own, which went with its node; N1 had none and gets the one row
    // found here.
    EXPECT_EQ(node, "N1");
    EXPECT_EQ(last_review, TEN_DAYS_AGO);
    // Three days after the node's creation, and so seven days before NOW.
    EXPECT_EQ(due, TEN_DAYS_AGO + 259'200'000);
    EXPECT_LE(due, NOW);

    // Compared as text: the teacher's earlier provider id is replaced, while the empty id under
    // vision and the order of the members stay as stored.
    EXPECT_EQ(
        kv(connection, "settings"),
        R"({"providers":[],"teacher":{"provider_id":"nivora","model":"claude-haiku-5-5"},"vision":{"provider_id":"","model":""},"prices":{},"tutor":null})");

    const auto before = snapshot(connection);
    ok(start(connection, NOW + DAY_MS));
    EXPECT_EQ(snapshot(connection), before);
}

// A start that died between adding cache_read and cache_write used to skip the other two
// columns for ever.
TEST(Migrations, UsageWithCacheReadOnlyGainsTheOtherColumns)
{
    struct Case {
        const char* name;
        const char* extra_sql;
        std::optional<std::string> cache_since;
    };
    // The time in usage.cache_since is written together with the adding of cache_read. Here that
    // column is already present, so the start adds the other two and writes no time: 1234 is kept,
    // and a file without the key stays without it.
    const Case cases[] = {
        {"earlier cache_since kept",
         "ALTER TABLE usage ADD COLUMN cache_read INTEGER NOT NULL DEFAULT 0;"
         "INSERT INTO kv VALUES ('usage.cache_since', '1234');",
         "1234"},
        {"none recorded stays none",
         "ALTER TABLE usage ADD COLUMN cache_read INTEGER NOT NULL DEFAULT 0;", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Connection connection = make_old_layout(dir / "nivora.db", c.extra_sql);
        ok(start(connection));
        EXPECT_EQ(column_names(connection, "usage"), USAGE_COLUMNS);
        EXPECT_EQ(kv(connection, "usage.cache_since"), c.cache_since);
    }
}

// A flag counts by its presence, not its value: '0' stands for done just as '1' does, and the
// start leaves it as it is.
TEST(Migrations, FlagHoldingAnyValueCountsAsDone)
{
    TempDir dir;
    Connection connection =
        make_old_layout(dir / "nivora.db", "INSERT INTO kv VALUES ('migrated.node_sessions', '0');"
                                           "INSERT INTO kv VALUES ('migrated.msg_fts', '0');");
    ok(start(connection));

    EXPECT_EQ(kv(connection, "migrated.node_sessions"), "0");
    EXPECT_EQ(kv(connection, "migrated.msg_fts"), "0");
    EXPECT_EQ(texts(connection, "SELECT node_id FROM node_sessions"), Strings{});
    // N2 and N3 have no living session and still stay: the sweep of an old file's nodes belongs to
    // the skipped linking step, and with no session in the trash the purge leaves nodes alone.
    EXPECT_EQ(texts(connection, "SELECT id FROM nodes ORDER BY id"), (Strings{"N1", "N2", "N3"}));
    // The old rows keep their text and m2 and m5 get no row, since filling the index was the other
    // skipped step.
    EXPECT_EQ(texts(connection, "SELECT msg_id || '=' || text FROM msg_fts ORDER BY msg_id"),
              (Strings{"gone=fantasma", "m1=velho"}));
    // The backfill runs at every start regardless of flags.
    EXPECT_EQ(texts(connection, "SELECT node_id FROM reviews ORDER BY node_id"),
              (Strings{"N1", "N2", "N3"}));
}

// S1 is in the trash and S2 is not. Node A is linked to S1 alone and goes. B names S1 as its
// session but is linked to S2 as well, so it stays; the links decide, not the node's own
// session_id.
TEST(Migrations, TrashedSessionIsPurgedWithWhatOnlyItTaught)
{
    TempDir dir;
    Connection connection = open_db(dir / "nivora.db");
    // The first start adds the deleted_at column that the rows below need and sets the flags, so
    // that the second start has the purge left to do.
    ok(start(connection));
    // Both messages and msg_fts are empty and are filled in the same order, so s1m gets rowid 1
    // and s2m rowid 2 in each. The keyed index expects a row to carry its message's rowid, so the
    // two orders have to stay alike.
    ok(connection.exec(R"sql(
        INSERT INTO sessions(id, title, goal, mode, phase, created_at, updated_at, deleted_at)
            VALUES ('S1', 't', 'g', 'teach', 'teach', 1, 1, 500),
                   ('S2', 't', 'g', 'teach', 'teach', 1, 1, NULL);
        INSERT INTO messages VALUES ('s1m', 'S1', 'user', '{"text":"um"}', 1),
                                    ('s2m', 'S2', 'user', '{"text":"dois"}', 1);
        INSERT INTO msg_fts(text, msg_id) VALUES ('um', 's1m'), ('dois', 's2m');
        INSERT INTO nodes VALUES ('A', 'a', 'a', 'S1', 1), ('B', 'b', 'b', 'S1', 1),
                                 ('C', 'c', 'c', 'S2', 1);
        INSERT INTO node_sessions VALUES ('A', 'S1'), ('B', 'S1'), ('B', 'S2'), ('C', 'S2');
        INSERT INTO edges VALUES ('A', 'B'), ('C', 'A'), ('B', 'C');
        INSERT INTO reviews(node_id, stability, difficulty, due, last_review)
            VALUES ('A', 1, 5, 9, 1), ('B', 1, 5, 9, 1), ('C', 1, 5, 9, 1);
        INSERT INTO review_log(node_id, rating, at) VALUES ('A', 3, 7);
        INSERT INTO usage(session_id, model, input, output, cost, created_at)
            VALUES ('S1', 'm', 1, 2, 0.1, 3);
    )sql"));

    ok(start(connection));

    EXPECT_EQ(texts(connection, "SELECT id FROM sessions"), Strings{"S2"});
    EXPECT_EQ(texts(connection, "SELECT id FROM messages"), Strings{"s2m"});
    EXPECT_EQ(texts(connection, "SELECT msg_id FROM msg_fts"), Strings{"s2m"});
    EXPECT_EQ(texts(connection, "SELECT id FROM nodes ORDER BY id"), (Strings{"B", "C"}));
    // A to B and C to A both touch the purged A; B to C joins two nodes that stay.
    EXPECT_EQ(texts(connection, "SELECT src || dst FROM edges"), Strings{"BC"});
    EXPECT_EQ(texts(connection, "SELECT node_id FROM reviews ORDER BY node_id"),
              (Strings{"B", "C"}));
    // The log entry outlives its node, and the usage row below outlives its session, so neither
    // may be tied to them by a cascading key.
    EXPECT_EQ(texts(connection, "SELECT node_id FROM review_log"), Strings{"A"});
    EXPECT_EQ(texts(connection, "SELECT session_id FROM usage"), Strings{"S1"});
}

// Every row of every table, the index's own tables too, in the order a plain read gives them.
Strings stored_rows(Connection& connection)
{
    Strings lines;
    const auto tables = ok((connection.query_all<std::string, std::string>(
        "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name")));
    for (const auto& [name, sql] : tables) {
        // A table made WITHOUT ROWID has no rowid to select and the query would fail, so its lines
        // begin with an empty text, to which the columns are then joined.
        std::string select =
            sql.find("WITHOUT ROWID") == std::string::npos ? "SELECT quote(rowid)" : "SELECT ''";
        // quote() writes a value as an SQL literal, so the number 1 and the text '1' differ and
        // blobs become hex. It also turns NULL into a word; joined bare, one NULL would make the
        // whole line NULL.
        for (const auto& column : column_names(connection, name))
            select += " || ',' || quote(\"" + column + "\")";
        for (auto& row : texts(connection, select + " FROM \"" + name + "\""))
            lines.push_back(name + ": " + row);
    }
    return lines;
}

// Two trashed sessions whose messages interleave with a live one's, each message indexed as the
// program indexes it; ideas taught by one of them only, shared with the live session, and one
// that no session links at all (stored without a session).
constexpr std::string_view TRASH_FIXTURE = R"sql(
    INSERT INTO sessions(id, title, goal, mode, phase, created_at, updated_at, deleted_at)
        VALUES ('S1', 't', 'g', 'teach', 'teach', 1, 1, 500),
               ('S2', 't', 'g', 'teach', 'teach', 1, 1, NULL),
               ('S3', 't', 'g', 'teach', 'teach', 1, 1, 600),
               ('S4', 't', 'g', 'teach', 'teach', 1, 1, 700);
    INSERT INTO messages VALUES ('a1', 'S3', 'user', '{"text":"regra da cadeia"}', 9),
                                ('b1', 'S1', 'user', '{"text":"derivada da soma"}', 2),
                                ('c1', 'S2', 'user', '{"text":"derivada do produto"}', 3),
                                ('a2', 'S3', 'assistant', '{"text":"a cadeia, de novo"}', 1),
                                ('b2', 'S1', 'assistant', '{"text":"lida","hidden":true}', 5),
                                ('c2', 'S2', 'assistant', '{"text":"a regra do produto"}', 6),
                                ('b3', 'S1', 'user', '{"text":"e a cadeia?"}', 7);
    INSERT INTO nodes VALUES ('A', 'a', 'a', 'S1', 1), ('B', 'b', 'b', 'S1', 1),
                             ('C', 'c', 'c', 'S2', 1), ('D', 'd', 'd', 'S3', 1),
                             ('E', 'e', 'e', NULL, 1), ('F', 'f', 'f', 'S3', 1);
    INSERT INTO node_sessions VALUES ('A', 'S1'), ('B', 'S1'), ('B', 'S2'), ('C', 'S2'),
                                     ('D', 'S3'), ('F', 'S3'), ('F', 'S2');
    INSERT INTO edges VALUES ('A', 'B'), ('C', 'A'), ('B', 'C'), ('D', 'F'), ('E', 'C'),
                             ('F', 'B');
    INSERT INTO reviews(node_id, stability, difficulty, due, last_review)
        VALUES ('A', 1, 5, 9, 1), ('B', 1, 5, 9, 1), ('C', 1, 5, 9, 1), ('D', 1, 5, 9, 1),
               ('E', 1, 5, 9, 1), ('F', 1, 5, 9, 1);
    INSERT INTO review_log(node_id, rating, at) VALUES ('A', 3, 7), ('D', 1, 8);
    INSERT INTO usage(session_id, model, input, output, cost, created_at)
        VALUES ('S1', 'm', 1, 2, 0.1, 3);
)sql";

// The purge exactly as the start-up step states it, statement by statement.
void purge_as_stated(Connection& connection)
{
    ok(connection.exec("BEGIN DEFERRED"));
    // Foreign keys carry this deletion on to messages and node_sessions, so the statements below
    // see only the links that are left. When no session was deleted they do not run at all, and
    // unlinked nodes stay.
    if (ok(connection.execute("DELETE FROM sessions WHERE deleted_at IS NOT NULL")) > 0) {
        // The unlinked ids are noted once, so edges and nodes are cleared by the same list: A and
        // E when S1 alone is in the trash, and A, D and E when S1, S3 and S4 are. The table is
        // temporary, so stored_rows, which reads sqlite_master, does not list it.
        ok(connection.exec(
            "CREATE TEMP TABLE IF NOT EXISTS gone(id TEXT PRIMARY KEY);\n"
            "         DELETE FROM gone;\n"
            "         INSERT INTO gone SELECT id FROM nodes WHERE id NOT IN (SELECT node_id FROM "
            "node_sessions);\n"
            "         DELETE FROM edges WHERE src IN (SELECT id FROM gone) OR dst IN (SELECT id "
            "FROM gone);\n"
            "         DELETE FROM nodes WHERE id IN (SELECT id FROM gone);\n"
            "         DELETE FROM gone;"));
        ok(connection.exec("DELETE FROM msg_fts WHERE msg_id NOT IN (SELECT id FROM messages)"));
    }
    ok(connection.exec("COMMIT"));
}

// The purge deletes row by row in its own order; what it leaves must be what the stated
// statements leave, row for row and in the same order, the search index's own tables included.
TEST(Migrations, PurgeLeavesWhatTheStatedStatementsLeave)
{
    struct Case {
        const char* name;
        const char* trashed; // sessions left in the trash
    };
    // Node E is linked to no session, so a purge of any session sweeps it too. The case of a
    // session without messages therefore still deletes a node, and with nothing in the trash E has
    // to stay.
    const Case cases[] = {
        {"one session", "'S1'"},
        {"three, messages interleaved with a live session's", "'S1', 'S3', 'S4'"},
        {"one with no messages", "'S4'"},
        {"none", "''"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<Connection> files;
        for (const char* name : {"stated.db", "nivora.db"}) {
            Connection connection = open_db(dir / name);
            ok(start(connection));
            ok(connection.exec(TRASH_FIXTURE));
            // The fixture puts S1, S3 and S4 in the trash; this takes back those the case does not
            // name.
            ok(connection.exec(
                std::string("UPDATE sessions SET deleted_at = NULL WHERE id NOT IN (") + c.trashed +
                ")"));
            // Read in rowid order for both files, so that their indexes get the same rows and
            // segments. Another order could make the index's own tables differ before the purge
            // begins.
            for (const auto& [id, role, body] :
                 ok((connection.query_all<std::string, std::string, std::string>(
                     "SELECT id, role, body FROM messages ORDER BY rowid")))) {
                ok(index_message(connection, id, role, ok(parse_json(body))));
            }
            files.push_back(std::move(connection));
        }
        // Taken after the loop, because a reference made inside it could be left dangling when
        // push_back moves the vector's storage.
        Connection& stated = files[0];
        Connection& ours = files[1];
        purge_as_stated(stated);
        // The other steps of this start must write nothing, or the file would differ from the one
        // that had the purge alone.
        ok(start(ours));

        EXPECT_EQ(stored_rows(ours), stored_rows(stated));
        EXPECT_EQ(texts(ours, "SELECT id FROM sessions WHERE deleted_at IS NOT NULL"), Strings{});
        // By default rank depends on the number and length of the indexed rows, so an equal order
        // also checks the totals the index keeps.
        const std::string search =
            "SELECT msg_id FROM msg_fts WHERE msg_fts MATCH 'cadeia OR derivada' ORDER BY rank";
        EXPECT_EQ(texts(ours, search), texts(stated, search));
    }
}

TEST(Migrations, EarlierHostedProviderIdsInStoredSettings)
{
    struct Case {
        const char* name;
        std::string stored;
        std::string expected;
    };
    const std::string tail = R"(,"prices":{},"tutor":null})";
    // The step replaces text and does not rely on valid JSON, as the last case shows. It matches
    // the member name, the colon and the whole id with their quotes. So these stay: a provider
    // record's own id, a key under prices, an id with a blank before its closing quote, a colon
    // followed by a blank, and the same words inside a string, where backslashes stand before the
    // quotes.
    const Case cases[] = {
        {"teacher and vision renamed, provider record and price key kept",
         R"({"providers":[{"id":"morvel","kind":"anthropic","name":"M","base_url":"u","api_key":""}],"teacher":{"provider_id":"morvel","model":"x"},"vision":{"provider_id":"tansilo","model":"y"},"prices":{"morvel":[1.0,2.0]},"tutor":null})",
         R"({"providers":[{"id":"morvel","kind":"anthropic","name":"M","base_url":"u","api_key":""}],"teacher":{"provider_id":"nivora","model":"x"},"vision":{"provider_id":"nivora","model":"y"},"prices":{"morvel":[1.0,2.0]},"tutor":null})"},
        {"only a price key",
         R"({"providers":[],"teacher":{"provider_id":"anthropic","model":"x"},"vision":{"provider_id":"","model":""},"prices":{"morvel":[1.0,2.0]},"tutor":null})",
         R"({"providers":[],"teacher":{"provider_id":"anthropic","model":"x"},"vision":{"provider_id":"","model":""},"prices":{"morvel":[1.0,2.0]},"tutor":null})"},
        {"inside a string",
         R"({"tutor":{"note":"\"provider_id\":\"morvel\""},"teacher":{"provider_id":"tansilo ","model":""}})",
         R"({"tutor":{"note":"\"provider_id\":\"morvel\""},"teacher":{"provider_id":"tansilo ","model":""}})"},
        {"spaced form is not the stored form",
         R"({"teacher":{"provider_id": "morvel","model":"x"}})",
         R"({"teacher":{"provider_id": "morvel","model":"x"}})"},
        {"not JSON at all", R"(x"provider_id":"morvel"y)", R"(x"provider_id":"nivora"y)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Only the schema is in place here, so the settings are stored before the migrations first
        // run.
        Connection connection = open_with_schema(dir / "nivora.db");
        ok(kv_set(connection, "settings", c.stored));
        ok(run_migrations(connection, NOW));
        EXPECT_EQ(kv(connection, "settings"), c.expected);
    }
}

// Each failing step is provoked by a trigger; the error is SQLite's text and what the step
// began is undone or stays as the steps commit it.
TEST(Migrations, FailedUsageStepLeavesNoHalfMigratedTable)
{
    TempDir dir;
    // The new columns and the row with the time are one transaction, so refusing the row has to
    // take the columns away again. If cache_read stayed behind, the next start would find it
    // present and write no time.
    Connection connection = make_old_layout(
        dir / "nivora.db",
        "CREATE TRIGGER refuse BEFORE INSERT ON kv WHEN new.key = 'usage.cache_since' "
        "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
    auto started = start(connection);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "disk says no");
    EXPECT_EQ(column_names(connection, "usage"), OLD_USAGE_COLUMNS);
    // The sessions step had already been committed, so its columns stay.
    EXPECT_EQ(column_names(connection, "sessions"), SESSION_COLUMNS);
    EXPECT_FALSE(connection.in_transaction());

    ok(connection.exec("DROP TRIGGER refuse"));
    // The recorded time has to be that of the start that succeeded, one millisecond after the
    // failed one.
    ok(start(connection, NOW + 1));
    EXPECT_EQ(column_names(connection, "usage"), USAGE_COLUMNS);
    EXPECT_EQ(kv(connection, "usage.cache_since"), std::to_string(NOW + 1));
}

// The flag is written in the same transaction as the new rows, so when the trigger refuses it the
// old rows come back, the stray one included. A flag kept without its rows would make later starts
// pass over the reindex.
TEST(Migrations, FailedReindexLeavesTheIndexAsItWas)
{
    TempDir dir;
    Connection connection = make_old_layout(
        dir / "nivora.db",
        "CREATE TRIGGER refuse BEFORE INSERT ON kv WHEN new.key = 'migrated.msg_fts' "
        "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
    auto started = start(connection);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "disk says no");
    EXPECT_EQ(texts(connection, "SELECT msg_id || '=' || text FROM msg_fts ORDER BY msg_id"),
              (Strings{"gone=fantasma", "m1=velho"}));
    EXPECT_EQ(kv(connection, "migrated.msg_fts"), std::nullopt);
    EXPECT_EQ(kv(connection, "migrated.node_sessions"), "1"); // the step before stays done

    ok(connection.exec("DROP TRIGGER refuse"));
    ok(start(connection));
    // The second try does the whole step: the vanished message's row goes, and the unreadable m3
    // and the hidden m4 get none.
    EXPECT_EQ(texts(connection, "SELECT msg_id FROM msg_fts ORDER BY msg_id"),
              (Strings{"m1", "m2", "m5"}));
}

// The session is deleted before the node, so by the time the trigger refuses the node, the
// session, its message and its link are already gone within the transaction. The rollback has to
// bring them back together, still marked as trash, so that a later start can try again.
TEST(Migrations, FailedPurgeKeepsTheTrashedSession)
{
    TempDir dir;
    Connection connection = open_db(dir / "nivora.db");
    ok(start(connection));
    ok(connection.exec(R"sql(
        INSERT INTO sessions(id, title, goal, mode, phase, created_at, updated_at, deleted_at)
            VALUES ('S1', 't', 'g', 'teach', 'teach', 1, 1, 500);
        INSERT INTO messages VALUES ('s1m', 'S1', 'user', '{"text":"um"}', 1);
        INSERT INTO nodes VALUES ('A', 'a', 'a', 'S1', 1);
        INSERT INTO node_sessions VALUES ('A', 'S1');
        CREATE TRIGGER refuse BEFORE DELETE ON nodes BEGIN SELECT RAISE(ABORT, 'disk says no'); END;
    )sql"));
    auto started = start(connection);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "disk says no");
    EXPECT_FALSE(connection.in_transaction());
    EXPECT_EQ(texts(connection, "SELECT id FROM sessions"), Strings{"S1"});
    EXPECT_EQ(texts(connection, "SELECT id FROM messages"), Strings{"s1m"});
    EXPECT_EQ(texts(connection, "SELECT node_id || session_id FROM node_sessions"), Strings{"AS1"});
}

// A failing step ends the start: the reindex before it stays committed with its flag, and the
// steps after it do not run.
TEST(Migrations, FailedBackfillEndsBeforeThePurge)
{
    TempDir dir;
    // The old layout's own review of N2 is inserted before the trigger exists, so the refusal
    // meets the backfill for N1.
    Connection connection = make_old_layout(
        dir / "nivora.db",
        "CREATE TRIGGER refuse BEFORE INSERT ON reviews BEGIN SELECT RAISE(ABORT, 'full'); END;");
    auto started = start(connection);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "full");
    EXPECT_EQ(kv(connection, "migrated.msg_fts"), "1");
    // Step 6 did not run either.
    EXPECT_NE(kv(connection, "settings")->find(R"("provider_id":"morvel")"), std::string::npos);
}

// An index built before its rows were keyed: the text stays, each row takes its message's rowid,
// and a row of a vanished message moves above every message's rowid.
TEST(Migrations, IndexRowsTakeTheirMessagesRowid)
{
    TempDir dir;
    // With the reindex flag set, the old text has to survive. Messages m1 to m5 have the rowids 1
    // to 5, while the index rows are crossed: the stray row holds 1, m5 holds 2 and m1 holds 3.
    // The stray row must leave 1 before m1 can take it.
    Connection connection = make_old_layout(dir / "nivora.db", R"sql(
        INSERT INTO kv VALUES ('migrated.msg_fts', '1');
        DELETE FROM msg_fts;
        INSERT INTO msg_fts(rowid, text, msg_id) VALUES (1, 'fantasma', 'gone'),
                                                        (2, 'quinta', 'm5'), (3, 'velho', 'm1');
    )sql");
    ok(start(connection));

    EXPECT_EQ(texts(connection, "SELECT msg_id || '=' || text FROM msg_fts f WHERE f.rowid = "
                                "(SELECT rowid FROM messages m WHERE m.id = f.msg_id) "
                                "ORDER BY msg_id"),
              (Strings{"m1=velho", "m5=quinta"}));
    // Above 5 in this file. Left among the messages' rowids, the stray row could be taken for that
    // of the message with the same number.
    EXPECT_EQ(texts(connection, "SELECT msg_id FROM msg_fts WHERE rowid > (SELECT MAX(rowid) "
                                "FROM messages)"),
              Strings{"gone"});
    EXPECT_EQ(kv(connection, "migrated.msg_fts_keyed"), "1");

    // From then on an update finds the row by its key.
    ok(index_message(connection, "m5", "assistant", Json{{"text", "nova"}}));
    EXPECT_EQ(texts(connection, "SELECT msg_id || '=' || text FROM msg_fts ORDER BY msg_id"),
              (Strings{"gone=fantasma", "m1=velho", "m5=nova"}));
}

TEST(Migrations, ReadIndexesAndABackfillDoneOnce)
{
    TempDir dir;
    Connection connection = make_old_layout(dir / "nivora.db");
    ok(start(connection));
    EXPECT_EQ(texts(connection, "SELECT name FROM sqlite_master WHERE name IN ('edges_by_dst', "
                                "'review_log_by_at', 'nodes_by_created') ORDER BY name"),
              (Strings{"edges_by_dst", "nodes_by_created", "review_log_by_at"}));
    EXPECT_EQ(kv(connection, "migrated.reviews"), "1");

    // An upgraded file needs this setting as well, or its commits would go on merging the index by
    // themselves.
    EXPECT_EQ(texts(connection, "SELECT k || '=' || v FROM msg_fts_config WHERE k = 'automerge'"),
              Strings{"automerge=0"});

    // Nodes get their state where they are written; a later start does not look again.
    ok(connection.exec("INSERT INTO nodes VALUES ('N9', 'x', 'y', NULL, 7)"));
    // N9 was written by plain SQL and so has no review. With migrated.reviews set, the start
    // leaves it without one. The review N2 brought along went with its node in the first start, so
    // N1 is the one left.
    ok(start(connection));
    EXPECT_EQ(texts(connection, "SELECT node_id FROM reviews"), Strings{"N1"});
}

} // namespace
} // namespace nivora::db
