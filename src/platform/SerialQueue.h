#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QThread;

/// A serial work queue: one thread running its own event loop with a context object living on
/// it. Work runs in the order it was posted, one item at a time. Timers that belong to the
/// queue are created with `context()` as their context object.
class SerialQueue
{
public:
    explicit SerialQueue(const QString& label);
    /// Runs what is still queued, then stops the thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    QString label() const { return m_label; }
    QObject* context() const { return m_context; }
    bool isCurrent() const;

    /// Queues `work`; returns at once from any thread.
    void post(std::function<void()> work) const;
    /// Waits until everything posted before this call has run. Never call it from the queue
    /// itself; meant for tests and orderly shutdown.
    void drain() const;

private:
    QString m_label;
    QThread* m_thread = nullptr;
    QObject* m_context = nullptr;
};
