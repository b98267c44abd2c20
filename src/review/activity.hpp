#pragma once

#include "base/json.hpp"
#include "base/result.hpp"
#include "db/connection.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nivora::review {

// Days since 1970-01-01 of "Y-M-D" (at least three '-' pieces, each digits with an optional
// '+'; month and day are not checked, so 2024-02-30 is 2024-03-01). None when it does not
// parse or the day does not fit in 64 bits.
std::optional<std::int64_t> parse_day(std::string_view text);

struct Streaks {
    std::int64_t streak = 0;
    std::int64_t best = 0;
    bool today = false;
};

// From the active days in ascending order and today's day number.
Streaks streaks_of(std::span<const std::int64_t> days, std::int64_t today);

// {days, streak, best, today} of reviews and the learner's messages, grouped by local day at
// `offset_min` minutes behind UTC. It counts the sessions area's messages itself, an exception to
// each area owning its tables: both kinds of day are grouped in one statement.
Result<Json> activity_report(db::Connection& connection, std::int64_t offset_min,
                             const std::string& today, const std::string& since);

} // namespace nivora::review
