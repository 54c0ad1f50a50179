#pragma once

#include <QString>

#include <mutex>

/// Holds one named lock across threads and processes for a read-modify-write of a shared
/// file: a mutex of this process for the name, then an exclusive `flock` on
/// `<name>.lock` in the private runtime folder (so `dovrel` and `dovrelctl` never interleave).
/// Blocks until both are held; without a usable runtime folder only the mutex. Released when
/// it goes out of scope. Not reentrant: never take the same name twice on one thread.
class FileLock
{
public:
    explicit FileLock(const QString& name);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    std::unique_lock<std::mutex> m_guard;
    int m_fd = -1;
};
