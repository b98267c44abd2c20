#pragma once

#include "base/json.hpp"
#include "base/result.hpp"
#include "db/connection.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace nivora::review {

// The node and review columns a card is built from, aliased n (nodes) and r (reviews).
inline constexpr std::string_view CARD_COLUMNS =
    "n.id, n.label, n.statement, n.session_id, n.created_at, r.stability, r.difficulty, r.due, "
    "r.last_review, r.reps, r.lapses";

// The card of one node as of `now`, or null when it has no review state.
Result<Json> review_card_query(db::Connection& connection, std::string_view node_id,
                               std::int64_t now);
// Cards due by `until`, by due, at most `limit` (clamped to 1..200).
Result<Json> due_cards(db::Connection& connection, std::int64_t until, std::int64_t limit,
                       std::int64_t now);
Result<Json> stats(db::Connection& connection, std::int64_t until, std::int64_t day_start);
// [[node_id, recall], ...] for every review state.
Result<Json> recall_map(db::Connection& connection, std::int64_t now);
// {card, sessions, origin} of a node; {null, [], null} for an unknown one. It reads the sessions
// area's sessions and messages itself, an exception to each area owning its tables: the node's
// sessions and its origin come with its card from one statement each, under one lock.
Result<Json> detail(db::Connection& connection, std::string_view node_id, std::int64_t now);
// Applies one grade (1..4) with its log row, in one transaction; the new due time.
Result<std::int64_t> grade(db::Connection& connection, std::string_view node_id, int rating,
                           std::int64_t now);

} // namespace nivora::review
