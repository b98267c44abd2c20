/*
 * Tests the scheduling formulas as plain functions, without a database or a clock. Elapsed time
 * gives recall, recall with the old stability and difficulty gives the new stability, and that
 * gives the interval in days. The expected numbers are worked examples, limits reached by repeated
 * grading, and extreme inputs that must still give a usable result.
 */
#include "db/review_init.hpp"
#include "review/fsrs.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace nivora::review {
namespace {

constexpr double S0 = db::INITIAL_STABILITY;
constexpr double D0 = db::INITIAL_DIFFICULTY;

TEST(Fsrs, WorkedExamplesFromTheFirstState)
{
    struct Case {
        const char* name;
        double days;
        double recall;
        std::array<double, 4> stability;
        std::array<std::int64_t, 4> interval;
    };
    // A negative expected value means the number is not checked, so the thirteen-day row tests
    // only the intervals.
    const Case cases[] = {
        {"graded at once", 0, 1.0, {0.8502, 3.173, 3.173, 3.173}, {1, 3, 3, 3}},
        {"graded after three days",
         3,
         0.904698,
         {1.0556, 4.9245, 10.7389, 25.7936},
         {1, 5, 11, 26}},
        {"graded after thirteen days", 13, -1, {-1, -1, -1, -1}, {2, 9, 28, 78}},
    };
    // One row serves all cases because the new difficulty depends on the old one and the rating,
    // not on the time passed.
    const std::array<double, 4> difficulty = {6.7969, 6.0350, 5.2730, 4.5110};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double recall = recall_at(S0, c.days);
        if (c.recall >= 0) {
            EXPECT_NEAR(recall, c.recall, 1e-6);
        }
        for (int rating = 1; rating <= 4; ++rating) {
            const double s = next_stability(S0, D0, recall, rating);
            if (c.stability[rating - 1] >= 0) {
                EXPECT_NEAR(s, c.stability[rating - 1], 1e-4);
            }
            EXPECT_EQ(interval_days(s), c.interval[rating - 1]) << "rating " << rating;
            EXPECT_NEAR(next_difficulty(D0, rating), difficulty[rating - 1], 1e-4);
        }
    }
}

TEST(Fsrs, StabilityToInterval)
{
    struct Case {
        const char* name;
        double stability;
        std::int64_t days;
    };
    // Halves go down, not to the even number: 3.5 gives 3. Infinity and NaN cannot be converted to
    // an integer in C++ without undefined behaviour, so their fixed results matter.
    const Case cases[] = {
        {"an exact half rounds down", 2.5, 2},
        {"another half", 3.5, 3},
        {"just above a half", 2.5000001, 3},
        {"below 1.5", 1.49, 1},
        {"the floor", 0.1, 1},
        {"huge", 1e12, 36'500},
        {"infinite", std::numeric_limits<double>::infinity(), 36'500},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), 1},
        {"negative", -5, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(interval_days(c.stability), c.days) << c.name;
}

TEST(Fsrs, ElapsedTimeIsFractionalAndNeverNegative)
{
    EXPECT_DOUBLE_EQ(elapsed_days(DAY_MS * 7 / 2, 0), 3.5);
    EXPECT_EQ(elapsed_days(0, DAY_MS), 0.0) << "a clock set back";
    EXPECT_EQ(recall_at(S0, elapsed_days(0, DAY_MS)), 1.0);
    // Far-apart planted values must not overflow the subtraction.
    EXPECT_GT(elapsed_days(std::numeric_limits<std::int64_t>::max(),
                           std::numeric_limits<std::int64_t>::min()),
              1e8);
}

TEST(Fsrs, RepeatedRatingsApproachTheirLimits)
{
    double d = D0;
    for (int i = 1; i <= 5; ++i)
        d = next_difficulty(d, 4);
    // Exact equality works because the value is clamped to 1, not merely close to it.
    EXPECT_EQ(d, 1.0) << "easy reaches the floor at the fifth grade";

    d = D0;
    // The steps shrink on the way up, from 1.0183 to 0.6847.
    const double again[] = {6.7969, 7.8152, 8.4999};
    for (double expected : again) {
        d = next_difficulty(d, 1);
        EXPECT_NEAR(d, expected, 1e-4);
    }
    struct Limit {
        int rating;
        double limit;
    };
    // Ratings 1 and 2 settle short of 10 because each grade also pulls slightly towards 3.2245.
    // With rating 3 only that pull acts, so it is the limit itself.
    for (auto [rating, limit] : {Limit{1, 9.9049}, Limit{2, 9.8124}, Limit{3, 3.2245}}) {
        d = D0;
        for (int i = 0; i < 5000; ++i)
            d = next_difficulty(d, rating);
        EXPECT_NEAR(d, limit, 1e-4) << "rating " << rating;
    }
}

TEST(Fsrs, StabilityHasAFloorAndLapsesNeverGrowIt)
{
    // The lapse formula alone would give about 0.043 here, so the floor decides.
    EXPECT_EQ(next_stability(0.1, 10, 1.0, 1), 0.1);
    // For s = 0.5 after 40 days the uncapped lapse formula gives about 1.2, so this row needs the
    // cap.
    for (double s : {0.5, 3.0, 100.0, 5000.0})
        EXPECT_LE(next_stability(s, 5, recall_at(s, 40), 1), s);
    // Comparisons with NaN are false, so a simple less-than test would let it through to the
    // stored state.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(next_stability(nan, 5, 1, 3), 0.1);
    EXPECT_EQ(next_stability(-1, 5, recall_at(-1, 2), 3), 0.1);
}

} // namespace
} // namespace nivora::review
