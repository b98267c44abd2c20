#include "platform/runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <malloc.h>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace nivora::platform {

struct Runtime::Impl {
    explicit Impl(std::size_t threads) : pool(threads) {}
    asio::thread_pool pool;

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
    m_impl->pool.join();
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
