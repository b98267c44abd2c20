/*
 * Inserts a node's starting reviews row, due three days after t_ms; since node_id is the primary
 * key, a second call leaves the existing row unchanged.
 */
#include "db/review_init.hpp"

namespace nivora::db {

Result<void> init_review(Connection& connection, std::string_view node_id, std::int64_t t_ms)
{
    auto inserted = connection.execute(
        "INSERT OR IGNORE INTO reviews(node_id, stability, difficulty, due, last_review) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        node_id, INITIAL_STABILITY, INITIAL_DIFFICULTY, t_ms + FIRST_REVIEW_DELAY_MS, t_ms);
    if (!inserted) return std::move(inserted).error();
    return {};
}

} // namespace nivora::db
