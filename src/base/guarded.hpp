/*
 * Keeps a value beside its mutex and gives access through a Lock object, which holds the mutex
 * until it is destroyed.
 */
#pragma once

#include <mutex>
#include <utility>

namespace nivora {

// Data that is reached only through its lock.
template <class T, class Mutex = std::mutex> class Guarded {
public:
    template <class... Args> explicit Guarded(Args&&... args) : m_value(std::forward<Args>(args)...)
    {
    }

    class Lock {
    public:
        Lock(Mutex& mutex, T& value) : m_lock(mutex), m_value(&value) {}
        T& operator*() const { return *m_value; }
        T* operator->() const { return m_value; }

    private:
        std::unique_lock<Mutex> m_lock;
        T* m_value;
    };

    // With the default std::mutex, a thread must not call this again while it still holds a Lock.
    Lock lock() { return Lock(m_mutex, m_value); }

private:
    Mutex m_mutex;
    T m_value;
};

} // namespace nivora
