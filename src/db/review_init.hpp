#pragma once

#include "base/result.hpp"
#include "db/connection.hpp"

#include <cstdint>
#include <string_view>

namespace nivora::db {

// Review knowledge kept in db rather than in src/review: a migration gives the nodes of older
// databases their first review state, and a migration may not call up into an area.

// A node's first review state is that of a first rating of 3 (good) in the FSRS model, given
// at its creation: these are FSRS's initial stability and difficulty for that rating.
inline constexpr double INITIAL_STABILITY = 3.173;
inline constexpr double INITIAL_DIFFICULTY = 5.282434422319005;
inline constexpr std::int64_t FIRST_REVIEW_DELAY_MS = 259'200'000; // three days

// Gives the node its first review state as of `t_ms` unless it already has one.
Result<void> init_review(Connection& connection, std::string_view node_id, std::int64_t t_ms);

} // namespace nivora::db
