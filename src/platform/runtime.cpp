#include "platform/runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <cstdio>
#include <exception>
#include <thread>

namespace nivora::platform {

struct Runtime::Impl {
    explicit Impl(std::size_t threads) : pool(threads) {}
    asio::thread_pool pool;
};

Runtime::Runtime(std::size_t threads) : m_impl(std::make_unique<Impl>(threads)) {}

Runtime::~Runtime()
{
    m_impl->pool.join();
}

void Runtime::post(std::function<void()> task)
{
    asio::post(m_impl->pool, std::move(task));
}

void Runtime::join()
{
    m_impl->pool.join();
}

void Runtime::spawn_thread(std::function<void()> task)
{
    std::thread([task = std::move(task)]() noexcept {
        try {
            task();
        } catch (const std::exception& ex) {
            std::fprintf(stderr, "worker thread failed: %s\n", ex.what());
        } catch (...) {
            std::fprintf(stderr, "worker thread failed\n");
        }
    }).detach();
}

} // namespace nivora::platform
