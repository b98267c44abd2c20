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

    // Runs `task` on a thread of its own, named `name` (at most 15 bytes), for work that may
    // wait on the network or a long job. Callable from any thread; what `task` throws is logged.
    void spawn_thread(const char* name, std::function<void()> task);

    // Waits for every posted task and every spawned thread to finish; nothing may be started
    // afterwards.
    void join();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Caps the allocator's arenas for the whole process; call first thing in main. Every pool thread
// that builds a large answer would otherwise keep an arena of its own, and the memory freed in
// it stays with that thread: resident size grows with each large answer instead of staying near
// the largest one.
void bound_allocator_arenas();

} // namespace nivora::platform
