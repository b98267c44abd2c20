#include "platform/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace nivora::platform {
namespace {

// Most of the pool's threads join it after the runtime is built; each must serve as the first
// ones do. Every task waits for all of them to be running at once, which only a pool of that
// many threads can do (a bound, not a timing: a loaded machine takes well under it).
TEST(Runtime, EveryThreadOfThePoolRunsATaskAtOnce)
{
    constexpr std::size_t THREADS = Runtime::DEFAULT_THREADS;
    std::mutex mutex;
    std::condition_variable all_in;
    std::size_t running = 0;
    std::atomic<std::size_t> met{0};
    {
        Runtime runtime;
        for (std::size_t i = 0; i < THREADS; ++i) {
            runtime.post([&] {
                std::unique_lock lock(mutex);
                if (++running == THREADS) all_in.notify_all();
                if (all_in.wait_for(lock, std::chrono::seconds(30),
                                    [&] { return running == THREADS; }))
                    ++met;
            });
        }
        runtime.join();
    }
    EXPECT_EQ(met.load(), THREADS);
}

// A runtime joined at once, while its later threads may still be joining the pool, runs what was
// posted and ends.
TEST(Runtime, JoinedAtOnceRunsWhatWasPostedAndEnds)
{
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> ran{0};
        {
            Runtime runtime;
            runtime.post([&ran] { ++ran; });
            runtime.spawn_thread("test", [&ran] { ++ran; });
            runtime.join();
            EXPECT_EQ(ran.load(), 2) << round;
        }
        EXPECT_EQ(ran.load(), 2) << round;
    }
}

} // namespace
} // namespace nivora::platform
