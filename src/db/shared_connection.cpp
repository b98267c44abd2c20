#include "db/shared_connection.hpp"

#include <exception>

namespace nivora::db {

SharedConnection::SharedConnection(Connection connection)
    : m_path(connection.file_path()), m_shared(std::make_unique<Shared>(std::move(connection))),
      m_reader(std::make_unique<Shared>(std::nullopt))
{
}

SharedConnection::~SharedConnection() = default;

Result<SharedConnection::Guard> SharedConnection::lock()
{
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    if (m_shared->poisoned) return Error{"database lock poisoned"};
    return Guard(std::move(lock), *m_shared);
}

Result<SharedConnection::Guard> SharedConnection::read_lock()
{
    std::unique_lock<std::mutex> lock(m_reader->mutex);
    if (m_shared->poisoned || m_reader->poisoned) return Error{"database lock poisoned"};
    if (!m_reader->connection) {
        if (m_path.empty()) {
            lock.unlock();
            return this->lock();
        }
        m_reader->connection = TRY(Connection::open_read_only(m_path));
    }
    return Guard(std::move(lock), *m_reader);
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
