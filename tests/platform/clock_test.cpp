/*
 * Checks the conversion of a timespec to whole milliseconds and the replaceable source behind
 * now_ms.
 */
#include "platform/clock.hpp"

#include <gtest/gtest.h>

namespace nivora::platform {
namespace {

TEST(Clock, MillisecondsAreTruncatedAndTimesBefore1970AreZero)
{
    struct Case {
        const char* name;
        timespec time;
        std::int64_t expected;
    };
    // A time before 1970 has negative seconds with nanoseconds counting forward, so {-1,
    // 999999999} is one nanosecond before the epoch. It gives 0, as does a year earlier.
    const Case cases[] = {
        {"the epoch", {0, 0}, 0},
        {"sub-millisecond rest is dropped", {1, 999'999'999}, 1999},
        {"just under one millisecond", {0, 999'999}, 0},
        {"a recent time", {1'700'000'000, 123'456'789}, 1'700'000'000'123},
        {"one nanosecond before 1970", {-1, 999'999'999}, 0},
        {"long before 1970", {-86'400 * 365, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ms_since_epoch(c.time), c.expected);
    }
}

TEST(Clock, ReplaceableClockPinsNowAndCanBeRestored)
{
    set_clock([]() -> std::int64_t { return 42; });
    EXPECT_EQ(now_ms(), 42);
    // The replacement outlives the call that set it, so without this reset later tests in the
    // process would still read 42.
    set_clock(nullptr);
    EXPECT_GT(now_ms(), 1'600'000'000'000); // the wall clock again (2020 or later)
}

} // namespace
} // namespace nivora::platform
