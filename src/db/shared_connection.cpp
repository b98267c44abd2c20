#include "db/shared_connection.hpp"

#include "db/message_index.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace nivora::db {

namespace {

// A search scans every session and idea beside its index reads; with SQLite's default of 2 MiB
// those pages were read from the file again at every search of a large library.
constexpr int READER_CACHE_KIB = 16 * 1024;

// A connection for checkpoints: it waits for nobody, so one that finds the writer or another
// checkpoint busy leaves the work to them.
Result<Connection> open_for_checkpoints(const std::filesystem::path& path)
{
    auto connection = TRY(Connection::open_existing(path));
    TRY(connection.exec("PRAGMA busy_timeout = 0"));
    return connection;
}

// Copies what no reader still needs (PASSIVE: without the writer's lock). Once every frame is in
// the file the log is emptied too: every copy of the program ends without closing its
// connections, and the next start's recovery reads the whole log since it last restarted,
// which a long run of writes kept growing to hundreds of megabytes. The emptying takes the
// log's write lock for an instant, and only while `writer` is free: a transaction of the writer
// that had read before the log restarted could not write any more.
Result<void> move_log_into_file(Connection& connection, std::mutex& writer)
{
    const auto [busy, frames, copied] =
        TRY((connection.query_one<std::int64_t, std::int64_t, std::int64_t>(
            "PRAGMA wal_checkpoint(PASSIVE)")));
    if (busy != 0 || frames <= 0 || copied < frames) return {};
    std::unique_lock held(writer, std::try_to_lock);
    if (!held.owns_lock()) return {};
    return connection.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// A slice of the message index's merging, in pages: a few milliseconds for most slices. A larger
// one wrote the same pages in fewer, longer slices, and a smaller one did not shorten the longest
// slice (one term's whole list) but added work.
constexpr int MERGE_SLICE_PAGES = 64;

// Between slices the writer is left free this long, so a command waiting for it goes first.
constexpr auto MERGE_PAUSE = std::chrono::milliseconds(2);

// A slice stopped for a command is tried again after a pause that doubles, up to this, with each
// stop in a row: while commands write back to back, a long slice would never end and each try
// is work thrown away.
constexpr auto MERGE_RETRY_MAX_PAUSE = std::chrono::milliseconds(256);

// The pause before work runs again on its own, or none: it waits for the next ask.
using Again = std::optional<std::chrono::milliseconds>;

// A thread of its own that runs its work once after each ask(); asks that come while it works
// make one more run. Work that answers a pause runs again on its own after it.
class AskedThread {
public:
    explicit AskedThread(std::function<Again()> work)
        : m_work(std::move(work)), m_thread([this](const std::stop_token& stop) { run(stop); })
    {
    }
    AskedThread(const AskedThread&) = delete;
    AskedThread& operator=(const AskedThread&) = delete;
    ~AskedThread() { stop(); }

    // Ends the thread once its current run is done.
    void stop()
    {
        m_thread.request_stop();
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    void ask()
    {
        {
            std::lock_guard lock(m_mutex);
            m_asked = true;
        }
        m_wake.notify_all();
    }

private:
    void run(const std::stop_token& stop)
    {
        std::unique_lock lock(m_mutex);
        while (m_wake.wait(lock, stop, [this] { return m_asked; })) {
            m_asked = false;
            lock.unlock();
            const Again again = m_work();
            lock.lock();
            if (!again) continue;
            m_asked = true;
            m_wake.wait_for(lock, stop, *again, [] { return false; });
        }
    }

    std::function<Again()> m_work;
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    bool m_asked = false;
    std::jthread m_thread; // last: it starts once the members above exist
};

} // namespace

// Merges the message index in slices after the writer's commits, each slice under the writer's
// lock for its own short transaction. A slice carries a term's whole list at once, a very common
// word's up to about a hundred milliseconds at a heavy learner's size, so a command that comes
// for the lock stops it (the writer's stop check) rather than waiting it out.
class SharedConnection::Merger {
public:
    explicit Merger(Shared& writer) : m_writer(writer), m_thread([this] { return merge_slice(); })
    {
        // The thread slices only once asked, after this.
        std::lock_guard lock(m_writer.mutex);
        if (!m_writer.connection) return;
        m_writer.connection->set_stop_check([this] {
            // Only the merger's own statement stops: a command's runs with m_slicing false.
            if (!m_slicing || m_writer.waiting.load() == 0) return false;
            m_stopped = true;
            return true;
        });
    }
    Merger(const Merger&) = delete;
    Merger& operator=(const Merger&) = delete;
    ~Merger()
    {
        // A slice that starts after this runs to its end; the thread then stops.
        std::lock_guard lock(m_writer.mutex);
        if (m_writer.connection) m_writer.connection->set_stop_check({});
    }

    // From the writer's commit hook, its own slices' commits included.
    void ask() { m_thread.ask(); }

private:
    // When to merge again. A failure (no index in this file, a poisoned writer) waits for the
    // next commit to ask again.
    Again merge_slice()
    {
        std::lock_guard lock(m_writer.mutex);
        if (m_writer.poisoned || !m_writer.connection) return std::nullopt;
        // Never inside a holder's open transaction, which a stop would roll back with it.
        if (m_writer.connection->in_transaction()) return std::nullopt;
        m_slicing = true;
        m_stopped = false;
        auto merged = merge_message_index(*m_writer.connection, MERGE_SLICE_PAGES);
        m_slicing = false;
        if (!merged && m_stopped) {
            m_retry_pause = std::min(m_retry_pause * 2, MERGE_RETRY_MAX_PAUSE);
            return m_retry_pause;
        }
        m_retry_pause = MERGE_PAUSE;
        if (merged && *merged) return MERGE_PAUSE;
        return std::nullopt;
    }

    Shared& m_writer;
    // Under the writer's lock: whether its holder is a slice, and whether a command stopped it.
    bool m_slicing = false;
    bool m_stopped = false;
    std::chrono::milliseconds m_retry_pause = MERGE_PAUSE; // the merger's thread only
    AskedThread m_thread; // last: it starts once the members above exist
};

// Runs the checkpoints the writer's commits ask for. A checkpoint inside a commit copies the
// log's pages into the file and syncs it, hundreds of milliseconds on a busy disk, while the
// command that committed waits; here no command waits for it.
class SharedConnection::Checkpointer {
public:
    Checkpointer(std::filesystem::path path, std::mutex& writer)
        : m_path(std::move(path)), m_writer(writer), m_thread([this] { return checkpoint(); })
    {
    }

    // From the writer's commit hook.
    void ask() { m_thread.ask(); }
    // Before the writer goes; asks after it run nothing.
    void stop() { m_thread.stop(); }

private:
    Again checkpoint()
    {
        // A failed one leaves the log as it is, and the connection is opened again next time.
        if (!m_connection) {
            auto opened = open_for_checkpoints(m_path);
            if (opened) m_connection.emplace(std::move(*opened));
        }
        if (m_connection && !move_log_into_file(*m_connection, m_writer)) m_connection.reset();
        return std::nullopt;
    }

    std::filesystem::path m_path;
    std::mutex& m_writer;
    std::optional<Connection> m_connection; // the thread's own, kept between checkpoints
    AskedThread m_thread;                   // last: it starts once the members above exist
};

SharedConnection::SharedConnection(Connection connection)
    : m_path(connection.file_path()), m_shared(std::make_unique<Shared>(std::move(connection)))
{
    for (std::size_t i = 0; i < MAX_READERS; ++i)
        m_readers.push_back(std::make_unique<Shared>(std::nullopt));
    if (m_path.empty()) return; // no log to move
    m_checkpointer = std::make_unique<Checkpointer>(m_path, m_shared->mutex);
    m_merger = std::make_unique<Merger>(*m_shared);
    // Asked again only once the log has grown by as much again: while a reader keeps old pages
    // in use, a checkpoint cannot empty the log, and asking at every commit kept the thread
    // syncing the file back to back.
    m_shared->connection->set_commit_hook([checkpointer = m_checkpointer.get(),
                                           merger = m_merger.get(),
                                           mark = CHECKPOINT_FRAMES](int frames) mutable {
        merger->ask();
        if (frames < mark - CHECKPOINT_FRAMES) mark = CHECKPOINT_FRAMES; // the log restarted
        if (frames < mark) return;
        checkpointer->ask();
        mark = frames + CHECKPOINT_FRAMES;
    });
    // A file left by a copy that merged less may have work waiting.
    m_merger->ask();
}

SharedConnection::SharedConnection(SharedConnection&&) noexcept = default;
SharedConnection::~SharedConnection()
{
    // The merger and the checkpoints use the writer: they stop first. The checkpointer itself
    // stays until the writer has gone, as the writer's commit hook names it.
    m_merger.reset();
    if (m_checkpointer) m_checkpointer->stop();
}

Result<SharedConnection::Guard> SharedConnection::lock()
{
    std::unique_lock<std::mutex> lock(m_shared->mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        // Counted while waiting: a merge slice that holds the lock sees it and stops.
        ++m_shared->waiting;
        lock.lock();
        --m_shared->waiting;
    }
    if (m_shared->poisoned) return Error{"database lock poisoned"};
    return Guard(std::move(lock), *m_shared);
}

bool SharedConnection::poisoned() const
{
    if (m_shared->poisoned) return true;
    for (const auto& reader : m_readers) {
        if (reader->poisoned) return true;
    }
    return false;
}

Result<SharedConnection::Guard> SharedConnection::read_lock()
{
    if (m_path.empty()) return lock();
    // The first idle reader; when all are busy, wait for the first one.
    Shared* reader = nullptr;
    std::unique_lock<std::mutex> lock;
    for (const auto& candidate : m_readers) {
        lock = std::unique_lock<std::mutex>(candidate->mutex, std::try_to_lock);
        if (lock.owns_lock()) {
            reader = candidate.get();
            break;
        }
    }
    if (!reader) {
        reader = m_readers.front().get();
        lock = std::unique_lock<std::mutex>(reader->mutex);
    }
    if (poisoned()) return Error{"database lock poisoned"};
    if (!reader->connection) {
        auto opened = TRY(Connection::open_read_only(m_path));
        TRY(opened.exec("PRAGMA cache_size = -" + std::to_string(READER_CACHE_KIB)));
        reader->connection = std::move(opened);
    }
    return Guard(std::move(lock), *reader);
}

Result<void> SharedConnection::checkpoint() const
{
    if (m_path.empty()) return {};
    auto connection = TRY(open_for_checkpoints(m_path));
    return move_log_into_file(connection, m_shared->mutex);
}

SharedConnection::Guard::Guard(std::unique_lock<std::mutex> lock, Shared& shared)
    : m_lock(std::move(lock)), m_shared(&shared), m_uncaught_at_start(std::uncaught_exceptions())
{
}

SharedConnection::Guard::~Guard()
{
    // A holder that ends by an exception may have left its work half done.
    if (m_lock.owns_lock() && std::uncaught_exceptions() > m_uncaught_at_start) {
        m_shared->poisoned = true;
    }
}

} // namespace nivora::db
