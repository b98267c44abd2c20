/*
 * Exercises transactions and a connection shared between threads on real SQLite files: rollback,
 * lock poisoning, reads beside a busy writer, checkpoints and background merging of the message
 * index. A guard from lock() keeps the one writer until its scope ends, while read_lock() gives
 * out separate readers, so the block scopes decide who holds what. A transaction is declared after
 * its guard and therefore ends before the connection is given back. Work that might block runs on
 * a second thread with a time limit.
 */
#include "db/fixture.hpp"
#include "db/message_index.hpp"
#include "db/shared_connection.hpp"
#include "db/transaction.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nivora::db {
namespace {

using testing::ok;
using testing::open_with_schema;
using testing::TempDir;

// Callers may pass a dereferenced temporary guard: it lives until the end of the full expression,
// so the lock covers the query and is released right after. A caller that already holds the writer
// passes that connection instead of locking again.
std::int64_t kv_rows(Connection& connection)
{
    return ok(connection.query_one<std::int64_t>("SELECT COUNT(*) FROM kv"));
}

TEST(Transaction, RollsBackWhenNotCommitted)
{
    TempDir dir;
    Connection connection = open_with_schema(dir / "t.db");
    {
        // Nothing commits this one, so leaving the block has to undo the insert.
        auto transaction = ok(Transaction::begin(connection));
        ok(connection.execute("INSERT INTO kv VALUES ('a', '1')"));
        EXPECT_TRUE(connection.in_transaction());
    }
    EXPECT_FALSE(connection.in_transaction());
    EXPECT_EQ(kv_rows(connection), 0);

    {
        // The same insert, now committed: the end of the scope must not undo a transaction that is
        // already finished.
        auto transaction = ok(Transaction::begin(connection));
        ok(connection.execute("INSERT INTO kv VALUES ('a', '1')"));
        ok(transaction.commit());
    }
    EXPECT_EQ(kv_rows(connection), 1);
}

TEST(Transaction, RollsBackWhenScopeEndsByException)
{
    TempDir dir;
    Connection connection = open_with_schema(dir / "t.db");
    EXPECT_THROW(
        {
            auto transaction = ok(Transaction::begin(connection));
            ok(connection.execute("INSERT INTO kv VALUES ('a', '1')"));
            throw std::runtime_error("mid-work failure");
        },
        std::runtime_error);
    // Unwinding destroys the transaction before the exception reaches the macro, so the rollback
    // is already done here.
    EXPECT_FALSE(connection.in_transaction());
    EXPECT_EQ(kv_rows(connection), 0);
}

TEST(Transaction, DoesNotNest)
{
    TempDir dir;
    Connection connection = open_with_schema(dir / "t.db");
    auto outer = ok(Transaction::begin(connection));
    // The refusal comes back as an error value, not an exception, and carries SQLite's own
    // message.
    auto inner = Transaction::begin(connection);
    ASSERT_FALSE(inner);
    EXPECT_EQ(inner.error().message, "cannot start a transaction within a transaction");
    // The failed attempt must not end the outer transaction.
    EXPECT_TRUE(connection.in_transaction());
}

TEST(Transaction, FailedCommitStaysOpenAndRollsBack)
{
    TempDir dir;
    Connection connection = open_with_schema(dir / "t.db");
    // Moves foreign key checks to the commit. Without it the insert below would fail at once, as
    // its session does not exist, and the commit would never be the step that fails. SQLite clears
    // this setting at each commit or rollback.
    ok(connection.exec("PRAGMA defer_foreign_keys = ON"));
    {
        auto transaction = ok(Transaction::begin(connection));
        ok(connection.execute("INSERT INTO messages VALUES ('m', 'no session', 'user', '{}', 1)"));
        // SQLite keeps the transaction open when a deferred constraint fails at commit. The
        // destructor must therefore still roll back after an attempted commit, or the connection
        // would stay inside the transaction.
        auto committed = transaction.commit();
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().message, "FOREIGN KEY constraint failed");
        EXPECT_TRUE(connection.in_transaction());
    }
    EXPECT_FALSE(connection.in_transaction());
    EXPECT_EQ(ok(connection.query_one<std::int64_t>("SELECT COUNT(*) FROM messages")), 0);
}

TEST(SharedConnection, HolderEndingByExceptionPoisonsTheLock)
{
    TempDir dir;
    SharedConnection shared(open_with_schema(dir / "t.db"));
    {
        auto db = ok(shared.lock());
        ok(db->execute("INSERT INTO kv VALUES ('a', '1')"));
    }
    // An ordinary end leaves it usable.
    EXPECT_EQ(kv_rows(*ok(shared.lock())), 1);

    // Unwinding first rolls back the transaction, then destroys the guard, which marks the lock as
    // poisoned because an exception is ending its scope.
    EXPECT_THROW(
        {
            auto db = ok(shared.lock());
            auto transaction = ok(Transaction::begin(*db));
            ok(db->execute("INSERT INTO kv VALUES ('b', '2')"));
            throw std::runtime_error("holder failed");
        },
        std::runtime_error);

    // Tried twice to show that reporting the poison does not clear it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto locked = shared.lock();
        ASSERT_FALSE(locked);
        EXPECT_EQ(locked.error().message, "database lock poisoned");
    }
    // Readers are refused as well, even though the failure happened under the writer.
    auto reader = shared.read_lock();
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().message, "database lock poisoned");
}

TEST(SharedConnection, ReaderSeesTheCommittedStateWhileTheWriterIsHeld)
{
    TempDir dir;
    SharedConnection shared(open_with_schema(dir / "t.db"));
    ok(ok(shared.lock())->execute("INSERT INTO kv VALUES ('n', 'committed')"));

    // Declared outside the writer's block because a future from std::async waits for its task when
    // destroyed. If the reader did block, leaving the block would free the writer, and the test
    // would fail instead of hanging.
    std::future<std::pair<std::string, std::string>> read;
    bool answered = false;
    {
        auto writer = ok(shared.lock());
        auto transaction = ok(Transaction::begin(*writer));
        ok(writer->execute("UPDATE kv SET value = 'pending' WHERE key = 'n'"));
        // The reader returns both the value it saw and the message from its attempted delete. An
        // empty message would mean that the delete had been accepted.
        read = std::async(std::launch::async, [&shared] {
            auto reader = ok(shared.read_lock());
            auto value = ok(reader->query_one<std::string>("SELECT value FROM kv WHERE key = 'n'"));
            auto refused = reader->execute("DELETE FROM kv");
            return std::make_pair(value, refused ? std::string() : refused.error().message);
        });
        // A bound for a loaded machine: a reader that waited for the writer would never answer
        // while the writer is held here.
        answered = read.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        // Commits only after the wait, so a reader that answered in time can have seen nothing but
        // the old value.
        ok(transaction.commit());
    }
    EXPECT_TRUE(answered);
    const auto [value, refused] = read.get();
    EXPECT_EQ(value, "committed");
    EXPECT_EQ(refused, "attempt to write a readonly database");
    // A read that starts after the commit sees the new value.
    EXPECT_EQ(ok(ok(shared.read_lock())->query_one<std::string>("SELECT value FROM kv")),
              "pending");
}

TEST(SharedConnection, ReadersDoNotWaitForEachOther)
{
    TempDir dir;
    SharedConnection shared(open_with_schema(dir / "t.db"));
    ok(ok(shared.lock())->execute("INSERT INTO kv VALUES ('n', 'committed')"));

    // Every reader but one is held mid-transaction, as by a long search; the last still reads.
    std::vector<SharedConnection::Guard> held;
    // Declared after the guards, so the transactions end before their readers are given back.
    std::vector<Transaction> reading;
    // Takes MAX_READERS - 1 readers and leaves exactly one free. Writing i + 1 on the left avoids
    // subtracting from an unsigned value.
    for (std::size_t i = 0; i + 1 < SharedConnection::MAX_READERS; ++i) {
        held.push_back(ok(shared.read_lock()));
        reading.push_back(ok(Transaction::begin(*held.back())));
        // In SQLite a plain BEGIN takes no snapshot; the first read does. This query must
        // therefore run before the update below for the held readers to keep the old value.
        EXPECT_EQ(ok(held.back()->query_one<std::string>("SELECT value FROM kv")), "committed");
    }
    // Open read transactions do not stop a commit in WAL mode.
    ok(ok(shared.lock())->execute("UPDATE kv SET value = 'later' WHERE key = 'n'"));
    auto read = std::async(std::launch::async, [&shared] {
        auto reader = ok(shared.read_lock());
        return ok(reader->query_one<std::string>("SELECT value FROM kv"));
    });
    // A bound for a loaded machine: a reader that waited for the held ones would never answer.
    ASSERT_EQ(read.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(read.get(), "later");
    // The held ones still see the state their transaction began with.
    for (auto& reader : held)
        EXPECT_EQ(ok(reader->query_one<std::string>("SELECT value FROM kv")), "committed");
}

TEST(SharedConnection, CheckpointMovesTheLogIntoTheFileWhileTheWriterIsHeld)
{
    TempDir dir;
    const auto path = dir / "t.db";
    SharedConnection shared(open_with_schema(path));
    // Reads the raw bytes of the main file. A query would not do, since SQLite also finds rows
    // that are still in the log. The search works because short text is stored as plain bytes.
    const auto in_file = [&path] {
        std::ifstream file(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), {});
        return bytes.find("logged-value") != std::string::npos;
    };
    {
        auto db = ok(shared.lock());
        // Stops this connection from checkpointing by itself after a commit, so the row stays in
        // the log until the explicit call.
        ok(db->exec("PRAGMA wal_autocheckpoint = 0"));
        ok(db->execute("INSERT INTO kv VALUES ('n', 'logged-value')"));
    }
    ASSERT_FALSE(in_file()); // only in the log so far
    {
        // The open transaction holds an uncommitted row. The checkpoint has to copy what was
        // committed earlier without waiting for this one to end.
        auto writer = ok(shared.lock());
        auto transaction = ok(Transaction::begin(*writer));
        ok(writer->execute("INSERT INTO kv VALUES ('m', 'pending')"));
        auto done = std::async(std::launch::async, [&shared] { return shared.checkpoint(); });
        // A bound for a loaded machine: a checkpoint that waited for the writer never ends here.
        ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_TRUE(done.get());
        ok(transaction.commit());
    }
    EXPECT_TRUE(in_file());
    // Both rows are visible: one now in the file, the other committed after the checkpoint.
    EXPECT_EQ(kv_rows(*ok(shared.read_lock())), 2);
}

// Every copy ends without closing its connections, so the next start's recovery read the whole
// log since it last restarted: hundreds of megabytes after a long run of writes.
TEST(SharedConnection, CheckpointEmptiesTheLogOnceItIsInTheFileAndTheWriterIsFree)
{
    TempDir dir;
    const auto path = dir / "t.db";
    SharedConnection shared(open_with_schema(path));
    // SQLite keeps the log beside the database under the same name with "-wal" added.
    const auto log_bytes = [&path] { return std::filesystem::file_size(path.string() + "-wal"); };
    // The guard ends with the lambda, so the writer is free again when each call returns.
    const auto write = [&shared](const std::string& key) {
        auto db = ok(shared.lock());
        ok(db->execute("INSERT INTO kv VALUES (?1, 'v')", key));
    };
    write("a");
    ASSERT_GT(log_bytes(), 0u);
    {
        // The writer is held: the log goes into the file but stays, and nothing waits. Its
        // transaction reads from the file alone, which does not keep a log from restarting.
        auto writer = ok(shared.lock());
        // Copies the whole log into the file first, so the transaction below needs nothing from
        // the log.
        ok(writer->exec("PRAGMA wal_checkpoint(PASSIVE)"));
        auto reading = ok(Transaction::begin(*writer));
        EXPECT_EQ(kv_rows(*writer), 1);
        // Called on the thread that holds the writer, so a checkpoint that waited for the writer
        // would hang here.
        ok(shared.checkpoint());
        // Had the log been restarted, the open transaction's snapshot would be stale and SQLite
        // would refuse to let it go on to write.
        EXPECT_GT(log_bytes(), 0u);
        // A transaction that read before the checkpoint still writes.
        ok(writer->execute("INSERT INTO kv VALUES ('b', 'v')"));
        ok(reading.commit());
    }
    // The index's merger takes the writer for a moment after each commit.
    EXPECT_TRUE(test::wait_until([&] {
        // Each round checkpoints again, since a call that finds the writer taken leaves the log as
        // it is.
        ok(shared.checkpoint());
        return log_bytes() == 0;
    }));
    // Writes into the emptied log. The counts then check that a reader and the writer both see all
    // three rows: a, b and c.
    write("c");
    EXPECT_EQ(kv_rows(*ok(shared.read_lock())), 3);
    EXPECT_EQ(kv_rows(*ok(shared.lock())), 3);
}

TEST(SharedConnection, ALongLogGoesIntoTheFileWithoutAnExplicitCheckpoint)
{
    TempDir dir;
    const auto path = dir / "t.db";
    SharedConnection shared(open_with_schema(path));
    // One commit of more pages than the mark; the marker sits on its last page.
    const std::string value(4096 * (SharedConnection::CHECKPOINT_FRAMES + 50), 'x');
    // At 4096 bytes a page, the value alone fills more than CHECKPOINT_FRAMES pages, and each
    // changed page adds a frame to the log. SQL appends the marker, which puts it at the very end
    // of the stored text.
    ok(ok(shared.lock())->execute("INSERT INTO kv VALUES ('big', ?1 || 'logged-marker')", value));
    const auto in_file = [&path] {
        std::ifstream file(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), {});
        return bytes.find("logged-marker") != std::string::npos;
    };
    // Polled because no call here asks for the checkpoint, and it may finish some time after the
    // insert returns.
    EXPECT_TRUE(nivora::test::wait_until(in_file));
    EXPECT_EQ(kv_rows(*ok(shared.read_lock())), 1);
}

TEST(SharedConnection, TheMessageIndexMergesAfterTheWritersCommits)
{
    TempDir dir;
    Connection connection = open_with_schema(dir / "t.db");
    // Done before the connection is handed over, so FTS5's own merging during inserts cannot
    // account for a falling segment count.
    ok(stop_message_index_automerge(connection));
    SharedConnection shared(std::move(connection));
    constexpr int ROWS = 12;
    for (int i = 1; i <= ROWS; ++i) {
        // Each insert is a commit of its own and adds a segment. The guard is released at the end
        // of the statement, which leaves the merger gaps to take the writer.
        ok(ok(shared.lock())
               ->execute("INSERT INTO msg_fts(rowid, text, msg_id) VALUES (?1, ?2, ?3)",
                         std::int64_t{i}, "palavra " + std::to_string(i), std::to_string(i)));
    }
    // Without the merger every commit's segment would stay. A bound for a loaded machine: the
    // merger runs within milliseconds of the commits.
    const auto segments = [&shared] {
        // FTS5 lists its segments in this table, so the distinct ids give the number present.
        // Twelve commits without merging would leave 12, and any lower count shows that a merge
        // took place.
        return ok(ok(shared.read_lock())
                      ->query_one<std::int64_t>("SELECT COUNT(DISTINCT segid) FROM msg_fts_idx"));
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (segments() >= ROWS && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LT(segments(), ROWS);
    // Every row contains this word, so a merge that lost entries would give fewer than 12.
    EXPECT_EQ(ok(ok(shared.read_lock())
                     ->query_one<std::int64_t>(
                         "SELECT COUNT(*) FROM msg_fts WHERE msg_fts MATCH 'palavra'")),
              ROWS);
}

// Writes back to back while the merger has long slices to do: a slice a command stops is rolled
// back whole, and the stop never lands in the command's own statements.
TEST(SharedConnection, WritesDuringMergingAreNeverStoppedAndTheIndexStaysWhole)
{
    TempDir dir;
    Connection connection = open_with_schema(dir / "t.db");
    ok(stop_message_index_automerge(connection));
    // Builds 401 words per row to make merging slow. Since 7 and 900 share no factor, the 400
    // numbered words of a row are all different. For i = 5 they begin w5, w12, w19.
    const auto text = [](int i) {
        std::string words = "palavra";
        for (int word = 0; word < 400; ++word)
            words += " w" + std::to_string((word * 7 + i) % 900);
        return words;
    };
    constexpr int PLANTED = 64;
    // With automerge off, these 64 commits pile up segments, so there is plenty to merge when the
    // shared connection takes over.
    for (int i = 1; i <= PLANTED; ++i) {
        ok(connection.execute("INSERT INTO msg_fts(rowid, text, msg_id) VALUES (?1, ?2, ?3)",
                              std::int64_t{i}, text(i), std::to_string(i)));
    }
    SharedConnection shared(std::move(connection));
    constexpr int WRITTEN = 300;
    for (int i = PLANTED + 1; i <= PLANTED + WRITTEN; ++i) {
        // One guard covers both inserts, so a late stop meant for the merger could hit either
        // statement, and ok() would expose it.
        auto db = ok(shared.lock());
        ok(db->execute("INSERT INTO msg_fts(rowid, text, msg_id) VALUES (?1, ?2, ?3)",
                       std::int64_t{i}, text(i), std::to_string(i)));
        ok(db->execute("INSERT INTO kv VALUES (?1, 'v')", std::to_string(i)));
    }

    // Held to the end of the test, which is why the count below uses this connection instead of
    // locking again.
    auto db = ok(shared.lock());
    EXPECT_EQ(kv_rows(*db), WRITTEN);
    EXPECT_EQ(ok(db->query_one<std::int64_t>(
                  "SELECT COUNT(*) FROM msg_fts WHERE msg_fts MATCH 'palavra'")),
              PLANTED + WRITTEN);
    // Compares the index with a plain scan of the stored text. The index query needs both words.
    // In the scan, the surrounding spaces keep w5 from matching w50, and the appended space lets
    // the last word of a row match too.
    EXPECT_EQ(ok(db->query_one<std::int64_t>("SELECT COUNT(*) FROM msg_fts WHERE msg_fts MATCH "
                                             "'w5 w12'")),
              ok(db->query_one<std::int64_t>("SELECT COUNT(*) FROM msg_fts WHERE text || ' ' "
                                             "LIKE '% w5 %' AND text || ' ' LIKE '% w12 %'")));
    ok(db->exec("INSERT INTO msg_fts(msg_fts) VALUES ('integrity-check')"));
}

TEST(SharedConnection, GuardTakenWhileUnwindingPoisonsOnlyOnItsOwnException)
{
    TempDir dir;
    SharedConnection shared(open_with_schema(dir / "t.db"));
    // While this destructor runs, one exception is already in flight, both when the guard is taken
    // and when it ends. A guard that merely asked whether an exception exists would poison the
    // lock; it has to notice only one that arose while it was held.
    struct LocksInDestructor {
        SharedConnection& shared;
        ~LocksInDestructor()
        {
            // Runs during another exception's unwinding but ends normally itself.
            auto db = shared.lock();
            EXPECT_TRUE(db);
        }
    };
    EXPECT_THROW(
        {
            LocksInDestructor locker{shared};
            throw std::runtime_error("unrelated");
        },
        std::runtime_error);
    // The lock is still usable after the unrelated exception.
    EXPECT_TRUE(shared.lock());
}

TEST(SharedConnection, HoldersTakeTurns)
{
    TempDir dir;
    SharedConnection shared(open_with_schema(dir / "t.db"));
    ok(ok(shared.lock())->execute("INSERT INTO kv VALUES ('n', '0')"));
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < ROUNDS; ++i) {
                // The guard must span both the read and the update. If it were released between
                // them, two threads could both read 7 and both write 8, losing a round.
                auto db = ok(shared.lock());
                const auto n =
                    ok(db->query_one<std::string>("SELECT value FROM kv WHERE key = 'n'"));
                ok(db->execute("UPDATE kv SET value = ?1 WHERE key = 'n'",
                               std::to_string(std::stoi(n) + 1)));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // With no lost updates, 4 threads of 50 rounds each leave "200".
    EXPECT_EQ(ok(ok(shared.lock())->query_one<std::string>("SELECT value FROM kv WHERE key = 'n'")),
              std::to_string(THREADS * ROUNDS));
}

} // namespace
} // namespace nivora::db
