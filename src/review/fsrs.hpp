#pragma once

#include <cstdint>

namespace nivora::review {

// The FSRS-5 memory model with its published default weights and a retention of 0.9. Pure
// functions of f64; a corrupted state (S <= 0, NaN) gives NaN or a clamp, never a crash.

inline constexpr std::int64_t DAY_MS = 86'400'000;
inline constexpr double MAX_INTERVAL_DAYS = 36'500;

// Fractional days from `last_review` to `now`, never negative.
double elapsed_days(std::int64_t now_ms, std::int64_t last_review_ms);
double recall_at(double stability, double elapsed);
// From the old S and D and the recall at the time of the grade; rating 1..4.
double next_stability(double stability, double difficulty, double recall, int rating);
double next_difficulty(double difficulty, int rating);
// Whole days, 1..36500, for a stability.
std::int64_t interval_days(double stability);

} // namespace nivora::review
