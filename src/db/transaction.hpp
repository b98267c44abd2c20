#pragma once

#include "base/result.hpp"
#include "db/connection.hpp"

namespace nivora::db {

// A transaction that rolls back when it goes out of scope without a successful commit().
// Transactions do not nest: begin() inside an open one fails with SQLite's text.
class Transaction {
public:
    // Deferred: the write lock is taken at the first write.
    static Result<Transaction> begin(Connection& connection);
    // Takes the write lock at once, waiting up to the busy time-out for another copy of the
    // program. A read-modify-write that another process could interleave runs in one of these:
    // what it reads cannot change before it writes.
    static Result<Transaction> begin_immediate(Connection& connection);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // Never throws; an error of the rollback itself is ignored.
    ~Transaction();

    // On failure the transaction stays open, and the destructor rolls it back.
    Result<void> commit();

private:
    explicit Transaction(Connection& connection) : m_connection(&connection) {}

    Connection* m_connection;
};

} // namespace nivora::db
