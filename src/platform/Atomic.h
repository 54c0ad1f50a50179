#pragma once

#include <mutex>
#include <utility>

/// A lock-protected boolean. `exchange` lets exactly one of several racing callbacks see the
/// old value false.
class Atomic
{
public:
    explicit Atomic(bool initial) : m_value(initial) {}

    bool exchange(bool value)
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_value, value);
    }

    bool get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

private:
    mutable std::mutex m_mutex;
    bool m_value;
};

/// A lock-protected value handed from a worker to a thread waiting with a deadline.
template <typename T>
class AtomicBox
{
public:
    explicit AtomicBox(T initial) : m_value(std::move(initial)) {}

    T get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    void set(T value)
    {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value;
};
