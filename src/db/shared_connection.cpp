#include "db/shared_connection.hpp"

#include <exception>

namespace nivora::db {

SharedConnection::SharedConnection(Connection connection)
    : m_path(connection.file_path()), m_shared(std::make_unique<Shared>(std::move(connection)))
{
    for (std::size_t i = 0; i < MAX_READERS; ++i)
        m_readers.push_back(std::make_unique<Shared>(std::nullopt));
}

SharedConnection::~SharedConnection() = default;

Result<SharedConnection::Guard> SharedConnection::lock()
{
    std::unique_lock<std::mutex> lock(m_shared->mutex);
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
    if (!reader->connection) reader->connection = TRY(Connection::open_read_only(m_path));
    return Guard(std::move(lock), *reader);
}

Result<void> SharedConnection::checkpoint() const
{
    if (m_path.empty()) return {};
    auto connection = TRY(Connection::open(m_path));
    // PASSIVE: copies what no reader still needs and waits for nobody.
    return connection.exec("PRAGMA wal_checkpoint(PASSIVE)");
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
