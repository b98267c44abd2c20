#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace nivora::dictation {

// An unbounded queue between two threads that keeps order and reports its closing once it has
// been emptied. Sends after close() are dropped, as to a receiver that is gone.
template <class T> class ClosableQueue {
public:
    void push(T value)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed) return;
            m_items.push_back(std::move(value));
        }
        m_ready.notify_one();
    }

    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
    }

    enum class Wait { Item, Closed, Timeout };

    // Waits up to `limit` for the next item.
    Wait pop(T& out, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        if (!m_ready.wait_for(lock, limit, [this] { return !m_items.empty() || m_closed; }))
            return Wait::Timeout;
        if (m_items.empty()) return Wait::Closed;
        out = std::move(m_items.front());
        m_items.pop_front();
        return Wait::Item;
    }

    std::optional<T> try_pop()
    {
        std::lock_guard lock(m_mutex);
        if (m_items.empty()) return std::nullopt;
        T value = std::move(m_items.front());
        m_items.pop_front();
        return value;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<T> m_items;
    bool m_closed = false;
};

} // namespace nivora::dictation
