#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace nivora::platform {

// The command runtime: a pool of worker threads for commands, and threads of their own for
// long work (model streams, downloads, dictation) so that it never starves the pool.
class Runtime {
public:
    static constexpr std::size_t DEFAULT_THREADS = 16; // blocking calls (network, locks) are common

    explicit Runtime(std::size_t threads = DEFAULT_THREADS);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Callable from any thread; `task` must not throw.
    void post(std::function<void()> task);
    // Waits for every posted task to finish; no task may be posted afterwards.
    void join();

    // Runs `task` on a detached thread of its own.
    static void spawn_thread(std::function<void()> task);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace nivora::platform
