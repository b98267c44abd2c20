#pragma once

#include "base/channel.hpp"
#include "base/guarded.hpp"
#include "llm/chat.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace nivora::llm {

// One running model stream. Lock order: the stream map, then a task's send mutex.
class StreamTask {
public:
    explicit StreamTask(std::shared_ptr<Channel> channel) : m_channel(std::move(channel)) {}

    // Sends the event unless the stream was cancelled. A page that has gone away swallows it.
    // Any thread.
    void send(const StreamEvent& event);
    // After it returns no event of this stream is sent; the HTTP client sees the flag and drops
    // the connection.
    void cancel();

    bool cancelled() const { return m_cancelled.load(); }
    // What HttpRequest::cancel points at.
    const std::atomic<bool>* cancel_flag() const { return &m_cancelled; }

private:
    std::atomic<bool> m_cancelled{false};
    std::mutex m_send_mutex; // held around each send and around cancel
    std::shared_ptr<Channel> m_channel;
};

// The running streams by id, each on a thread of its own. Owned by the back end for its life;
// its destruction cancels every stream and waits for their threads, which end within about a
// second of the flag (the HTTP client checks it that often while idle).
class Streams {
public:
    Streams() = default;
    ~Streams();
    Streams(const Streams&) = delete;
    Streams& operator=(const Streams&) = delete;

    // Starts `run` on a thread of its own and enters `task` under `id`, both under the map's
    // lock, so a task that ends at once cannot miss its own entry. `run` must not throw.
    void start(const std::string& id, std::shared_ptr<StreamTask> task, std::function<void()> run);

    // Removes and cancels the stream; nothing for an id that is unknown or has ended.
    void cancel(const std::string& id);

    // A task's own end: removes its entry, unless a cancel has already taken it.
    void finished(const std::string& id, const StreamTask& task);

    std::size_t running() { return m_map.lock()->size(); }

private:
    Guarded<std::unordered_map<std::string, std::shared_ptr<StreamTask>>> m_map;
    std::mutex m_threads_mutex;
    std::condition_variable m_threads_done;
    std::size_t m_threads_running = 0;
};

} // namespace nivora::llm
