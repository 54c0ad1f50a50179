#pragma once

#include <QString>

/// One Dovrel per user: an exclusive `flock` on a file in the private runtime folder, held for
/// the life of the object (and so of the process). Works with or without a session bus; the
/// kernel drops the lock when the process ends, however it ends.
class InstanceLock
{
public:
    enum class Outcome {
        acquired,
        heldElsewhere, ///< another instance holds it
        unavailable,   ///< no private runtime folder, or the file cannot be opened
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    Outcome acquire(const QString& file);

private:
    int m_fd = -1;
};
