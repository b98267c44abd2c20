#include "db/shared_connection.hpp"

#include <exception>

namespace nivora::db {

SharedConnection::SharedConnection(Connection connection)
    : m_shared(std::make_unique<Shared>(std::move(connection)))
{
}

SharedConnection::~SharedConnection() = default;

Result<SharedConnection::Guard> SharedConnection::lock()
{
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    if (m_shared->poisoned) return Error{"database lock poisoned"};
    return Guard(std::move(lock), *m_shared);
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
