/*
 * Computes how well a card is remembered and what a grade changes, keeping no state. Elapsed days
 * and stability give the recall; recall with the old stability and difficulty gives the next
 * stability, and that gives the days to wait.
 */
#include "review/fsrs.hpp"

#include <cmath>

namespace nivora::review {
namespace {

constexpr double DECAY = -0.5;
constexpr double FACTOR = 0.2345679012345679; // 19/81: R = 0.9 at t = S
// Kept as its own literal: it is not FACTOR, and recomputing it changes rounding at .5.
constexpr double INTERVAL_FACTOR = 0.23456790123456783;
constexpr double MIN_STABILITY = 0.1;

constexpr double W6 = 1.4604;
constexpr double EXP_W8 = 4.691488924563984;
constexpr double W9 = 0.1192;
constexpr double W10 = 1.01925;
constexpr double W11 = 1.9395;
constexpr double W12 = 0.11;
constexpr double W13 = 0.29605;
constexpr double W14 = 2.2698;
constexpr double W15 = 0.2315;
constexpr double W16 = 2.9898;
constexpr double W7_TIMES_D0_EASY = 0.01483270731110829; // w7 * D0(4): reverts towards easy

} // namespace

double elapsed_days(std::int64_t now_ms, std::int64_t last_review_ms)
{
    // Signed overflow is undefined, so times too far apart for 64 bits are subtracted as doubles,
    // at a small loss of precision.
    std::int64_t difference = 0;
    const double elapsed_ms =
        __builtin_sub_overflow(now_ms, last_review_ms, &difference)
            ? static_cast<double>(now_ms) - static_cast<double>(last_review_ms)
            : static_cast<double>(difference);
    return std::fmax(0.0, elapsed_ms / static_cast<double>(DAY_MS));
}

double recall_at(double stability, double elapsed)
{
    // At elapsed = stability the base is 1 + 19/81 = 100/81, and its power of -0.5 is 9/10.
    return std::pow(elapsed * FACTOR / stability + 1.0, DECAY);
}

double next_stability(double stability, double difficulty, double recall, int rating)
{
    double next = 0;
    if (rating == 1) {
        // The cap at the old stability keeps a forgotten card from gaining strength.
        next = std::fmin(W11 * std::pow(difficulty, -W12) * (std::pow(stability + 1.0, W13) - 1.0) *
                             std::exp(W14 * (1.0 - recall)),
                         stability);
    } else {
        const double hard = rating == 2 ? W15 : 1.0;
        const double easy = rating == 4 ? W16 : 1.0;
        // At recall 1 the exp term is 0, so repeating a card at once adds nothing.
        next = stability * (1.0 + EXP_W8 * (11.0 - difficulty) * std::pow(stability, -W9) *
                                      (std::exp(W10 * (1.0 - recall)) - 1.0) * hard * easy);
    }
    return std::fmax(next, MIN_STABILITY);
}

double next_difficulty(double difficulty, int rating)
{
    // From difficulty 5, rating 3 gives about 4.99 and rating 1 about 6.61; the factor 10 -
    // difficulty shrinks the steps near the top.
    const double next =
        0.9954 * (difficulty - W6 * (rating - 3) * (10.0 - difficulty) / 9.0) + W7_TIMES_D0_EASY;
    return std::fmin(std::fmax(next, 1.0), 10.0);
}

std::int64_t interval_days(double stability)
{
    // Clamped as a double first: converting NaN or an out-of-range double is undefined.
    const double days = std::fmax(std::round(stability / FACTOR * INTERVAL_FACTOR), 1.0);
    return static_cast<std::int64_t>(std::fmin(days, MAX_INTERVAL_DAYS));
}

} // namespace nivora::review
