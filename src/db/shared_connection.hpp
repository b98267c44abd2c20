#pragma once

#include "base/result.hpp"
#include "db/connection.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace nivora::db {

// The one connection of the running application, behind its mutex. A holder whose scope ends
// by an exception marks it poisoned, and from then on every lock() fails with
// "database lock poisoned". Safe to call from any thread. Before it exists (the set-up step)
// the connection is used directly.
class SharedConnection {
    struct Shared {
        explicit Shared(std::optional<Connection> c) : connection(std::move(c)) {}
        std::mutex mutex;
        std::optional<Connection> connection; // a reader's is opened at its first use
        std::atomic<bool> poisoned = false;
        std::atomic<int> waiting = 0; // lock() callers waiting for the current holder
    };

public:
    SharedConnection(Connection connection); // NOLINT: the set-up step hands its connection over
    SharedConnection(SharedConnection&&) noexcept;
    // Not assignable: the merger would outlive the writer it merges on.
    SharedConnection& operator=(SharedConnection&&) = delete;
    ~SharedConnection();

    // Exclusive use of the connection until it goes out of scope.
    class Guard {
    public:
        Guard(Guard&& other) noexcept = default;
        Guard& operator=(Guard&&) = delete;
        ~Guard();

        Connection& operator*() const { return *m_shared->connection; }
        Connection* operator->() const { return &*m_shared->connection; }

    private:
        friend class SharedConnection;
        Guard(std::unique_lock<std::mutex> lock, Shared& shared);

        std::unique_lock<std::mutex> m_lock;
        Shared* m_shared;
        int m_uncaught_at_start;
    };

    // Waits for the current holder.
    Result<Guard> lock();

    // A read-only connection to the same file, for work that only reads: in WAL mode it reads
    // the last committed state without waiting for the writer, and the writer does not wait for
    // it. Up to MAX_READERS readers run at once, each on its own connection; one more waits. A
    // database with no file (temporary, in memory) has no second connection: this is lock()
    // then. Fails, like lock(), once the writer or a reader is poisoned, or with SQLite's text
    // when the file cannot be opened.
    Result<Guard> read_lock();

    // Copies the committed pages of the write-ahead log into the database file, on a connection
    // of its own: neither the writer nor the readers wait for it, and none of them sees a change.
    // Once the whole log is in the file and the writer is free, the log is emptied. Does nothing
    // for a database with no file. For any thread; fails with SQLite's text.
    Result<void> checkpoint() const;

    // A long search keeps one reader; the lists and the graph still read beside it.
    static constexpr std::size_t MAX_READERS = 3;

    // Past this length of the log (SQLite's own default) a commit asks for a checkpoint, which
    // runs on a thread of its own rather than inside the commit.
    static constexpr int CHECKPOINT_FRAMES = 1000;

    // The message index merges on a thread of its own after the writer's commits, in slices
    // that each take the writer's lock (merge_message_index). A lock() that finds a slice running
    // stops it: the slice is rolled back and tried again later, so a command waits well under a
    // millisecond for it rather than for a common word's whole list. Not for a database with no
    // file.

private:
    class Checkpointer;
    class Merger;

    bool poisoned() const;

    // Declared first, so it stops after the connections have gone.
    std::unique_ptr<Checkpointer> m_checkpointer;
    std::filesystem::path m_path;
    std::unique_ptr<Shared> m_shared;
    std::vector<std::unique_ptr<Shared>> m_readers;
    std::unique_ptr<Merger> m_merger; // stopped by the destructor before the writer goes
};

} // namespace nivora::db
