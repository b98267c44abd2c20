#include "platform/runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <malloc.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

namespace nivora::platform {

// Threads the pool starts with; the rest join it from a thread of their own. Creating a thread
// costs a fraction of a millisecond here, so creating all sixteen before the first command was
// about a fifth of a start's time. Two, so that the first commands (the page asks for a few at
// once) do not wait on one another.
constexpr std::size_t FIRST_THREADS = 2;

struct Runtime::Impl {
    explicit Impl(std::size_t threads) : pool(std::min(threads, FIRST_THREADS))
    {
        if (threads <= FIRST_THREADS) return;
        grower = std::thread([this, more = threads - FIRST_THREADS] {
            for (std::size_t i = 0; i < more; ++i)
                joined.emplace_back([this] { pool.attach(); });
        });
    }
    asio::thread_pool pool;
    // Written by `grower` alone until join() has waited for it.
    std::vector<std::thread> joined;
    std::thread grower;

    std::mutex threads_mutex;
    std::condition_variable threads_done;
    std::size_t threads_running = 0;
};

Runtime::Runtime(std::size_t threads) : m_impl(std::make_unique<Impl>(threads)) {}

Runtime::~Runtime()
{
    join();
}

void Runtime::post(std::function<void()> task)
{
    asio::post(m_impl->pool, std::move(task));
}

void Runtime::join()
{
    // Every thread has joined the pool before the pool is told its work may end; a thread that
    // joined returns from attach() when it does.
    if (m_impl->grower.joinable()) m_impl->grower.join();
    m_impl->pool.join();
    for (auto& thread : m_impl->joined)
        thread.join();
    m_impl->joined.clear();
    std::unique_lock lock(m_impl->threads_mutex);
    m_impl->threads_done.wait(lock, [this] { return m_impl->threads_running == 0; });
}

void Runtime::spawn_thread(const char* name, std::function<void()> task)
{
    Impl& impl = *m_impl;
    {
        std::lock_guard lock(impl.threads_mutex);
        ++impl.threads_running;
    }
    std::thread thread([&impl, task = std::move(task)]() noexcept {
        try {
            task();
        } catch (const std::exception& ex) {
            std::fprintf(stderr, "worker thread failed: %s\n", ex.what());
        } catch (...) {
            std::fprintf(stderr, "worker thread failed\n");
        }
        std::lock_guard lock(impl.threads_mutex);
        if (--impl.threads_running == 0) impl.threads_done.notify_all();
    });
    pthread_setname_np(thread.native_handle(), name);
    // Counted above and waited for by join(), so no handle needs keeping: the thread may
    // outlive the call that started it by minutes (a model stream, a download).
    thread.detach();
}

void bound_allocator_arenas()
{
    // Two, so that the main thread and the pool rarely wait on each other's allocations.
    constexpr int ARENAS = 2;
    mallopt(M_ARENA_MAX, ARENAS);
}

} // namespace nivora::platform
