#pragma once

#include "sftp/SFTPService.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

/// The remote calls one owner started (the transfer window's browsers): each gets a token that
/// `cancelAll` requests, and the owner can wait until every one has ended, so that nothing is
/// left running (or half written) when the owner goes. Thread-safe: calls begin on the main
/// thread and end on their workers.
class SFTPCalls
{
public:
    /// A call about to start; its token is what the call watches.
    std::shared_ptr<SFTPCancel> begin();
    /// The call holding `token` has ended (called by its worker, after its result is posted).
    void end(const std::shared_ptr<SFTPCancel>& token);
    /// Asks every running call to stop; a call already asked is left to finish its clean-up.
    void cancelAll();
    /// Blocks until no call runs, or `limit` has passed; true when none runs.
    bool waitUntilIdle(std::chrono::milliseconds limit);
    int running() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    std::vector<std::shared_ptr<SFTPCancel>> m_running;
};
