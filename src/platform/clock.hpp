#pragma once

#include <cstdint>
#include <ctime>

namespace nivora::platform {

// Milliseconds since 1970-01-01 UTC from the wall clock (CLOCK_REALTIME); a time before 1970
// gives 0. Any thread.
std::int64_t now_ms();

// The clamp behind now_ms: whole seconds times 1000 plus the whole milliseconds of the rest,
// never rounded up; anything before the epoch gives 0.
std::int64_t ms_since_epoch(const timespec& time);

// Replaces the clock behind now_ms (tests pin time with it); nullptr restores the wall clock.
using ClockFunction = std::int64_t (*)();
void set_clock(ClockFunction clock);

} // namespace nivora::platform
