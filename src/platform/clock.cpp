#include "platform/clock.hpp"

#include <atomic>

namespace nivora::platform {

namespace {

std::atomic<ClockFunction> g_clock{nullptr};

} // namespace

std::int64_t ms_since_epoch(const timespec& time)
{
    // tv_nsec is in [0, 1e9) with tv_sec floored, so any negative tv_sec is before the epoch.
    if (time.tv_sec < 0) return 0;
    return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000;
}

std::int64_t now_ms()
{
    if (auto clock = g_clock.load(std::memory_order_acquire)) return clock();
    timespec time{};
    clock_gettime(CLOCK_REALTIME, &time);
    return ms_since_epoch(time);
}

void set_clock(ClockFunction clock)
{
    g_clock.store(clock, std::memory_order_release);
}

} // namespace nivora::platform
