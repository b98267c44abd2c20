#include "db/transaction.hpp"

#include <utility>

namespace nivora::db {

Result<Transaction> Transaction::begin(Connection& connection)
{
    TRY(connection.exec("BEGIN DEFERRED"));
    return Transaction(connection);
}

Result<Transaction> Transaction::begin_immediate(Connection& connection)
{
    TRY(connection.exec("BEGIN IMMEDIATE"));
    return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : m_connection(std::exchange(other.m_connection, nullptr))
{
}

Transaction::~Transaction()
{
    // Some errors (a full disk, an interrupt) have already ended the transaction.
    if (!m_connection || !m_connection->in_transaction()) return;
    try {
        auto ignored = m_connection->exec("ROLLBACK");
        (void)ignored;
    } catch (...) {
        // Out of memory while rolling back: SQLite rolls back when the connection closes.
    }
}

Result<void> Transaction::commit()
{
    TRY(m_connection->exec("COMMIT"));
    m_connection = nullptr;
    return {};
}

} // namespace nivora::db
