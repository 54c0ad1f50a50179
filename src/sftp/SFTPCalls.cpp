#include "SFTPCalls.h"

#include <algorithm>

std::shared_ptr<SFTPCancel> SFTPCalls::begin()
{
    auto token = std::make_shared<SFTPCancel>();
    const std::lock_guard lock(m_mutex);
    m_running.push_back(token);
    return token;
}

void SFTPCalls::end(const std::shared_ptr<SFTPCancel>& token)
{
    const std::lock_guard lock(m_mutex);
    m_running.erase(std::remove(m_running.begin(), m_running.end(), token), m_running.end());
    if (m_running.empty()) {
        m_idle.notify_all();
    }
}

void SFTPCalls::cancelAll()
{
    const std::lock_guard lock(m_mutex);
    for (const std::shared_ptr<SFTPCancel>& token : m_running) {
        // A call already stopped (a transfer the user cancelled) keeps its clean-up going:
        // asked again, it would give that up.
        if (!token->requested()) {
            token->request();
        }
    }
}

bool SFTPCalls::waitUntilIdle(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, limit, [this] { return m_running.empty(); });
}

int SFTPCalls::running() const
{
    const std::lock_guard lock(m_mutex);
    return int(m_running.size());
}
