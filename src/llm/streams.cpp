/*
 * Keeps running streams by id so they can be cancelled, and counts their detached threads so the
 * destructor can wait for them. A send and a cancel of one task exclude each other, so no event
 * follows a returned cancel.
 */
#include "llm/streams.hpp"

#include <cstdio>
#include <pthread.h>
#include <thread>

namespace nivora::llm {

void StreamTask::send(const StreamEvent& event)
{
    std::lock_guard lock(m_send_mutex);
    if (m_cancelled.load()) return;
    m_channel->send(to_json(event));
}

void StreamTask::cancel()
{
    std::lock_guard lock(m_send_mutex);
    m_cancelled.store(true);
}

Streams::~Streams()
{
    {
        // This lock must be released before the wait below: a finishing thread may need it.
        auto map = m_map.lock();
        for (auto& [id, task] : *map)
            task->cancel();
    }
    std::unique_lock lock(m_threads_mutex);
    m_threads_done.wait(lock, [this] { return m_threads_running == 0; });
}

void Streams::start(const std::string& id, std::shared_ptr<StreamTask> task,
                    std::function<void()> run)
{
    // Held until the entry is in: a thread that finishes at once would otherwise find nothing to
    // erase, and its entry would stay.
    auto map = m_map.lock();
    {
        std::lock_guard lock(m_threads_mutex);
        ++m_threads_running;
    }
    std::thread thread([this, run = std::move(run)]() noexcept {
        run();
        std::lock_guard lock(m_threads_mutex);
        if (--m_threads_running == 0) m_threads_done.notify_all();
    });
    pthread_setname_np(thread.native_handle(), "llm-stream");
    // Counted above and waited for by the destructor: a stream may run for minutes.
    thread.detach();
    map->emplace(id, std::move(task));
}

void Streams::cancel(const std::string& id)
{
    auto map = m_map.lock();
    auto it = map->find(id);
    if (it == map->end()) return;
    it->second->cancel();
    map->erase(it);
}

void Streams::finished(const std::string& id, const StreamTask& task)
{
    // A cancelled task no longer touches the map; its entry is gone already.
    if (task.cancelled()) return;
    auto map = m_map.lock();
    auto it = map->find(id);
    if (it != map->end() && it->second.get() == &task) map->erase(it);
}

} // namespace nivora::llm
