#pragma once

#include "config/SyncJob.h"
#include "core/DovrelLog.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>

class QObject;
class QTimer;

/// When automatic sync runs which job: a timer looks every minute for the enabled jobs whose
/// interval has passed; while the network connection is metered they wait (unless the user
/// turned that off) and start at the first look after it is not. Lives on the sync queue: every
/// call comes from there.
class SyncScheduler
{
public:
    struct Hooks
    {
        /// Starts a run the timer asked for.
        std::function<void(const SyncJob&)> run;
        /// Says on a job's status whether it waits for a connection that is not metered.
        std::function<void(const QString& jobID, bool waiting)> setWaiting;
        std::function<QDateTime()> now;
        std::function<void(const QString&)> log;
        /// How long a metered state must hold before the log says so.
        std::function<int()> meteredLogHoldMs;
    };

    /// `context` is the queue's object: the timers live there, and go with it, so it must go
    /// before the scheduler does.
    SyncScheduler(QObject* context, Hooks hooks);
    ~SyncScheduler();

    /// (Re)starts the timer: a first look soon, then one every minute.
    void startTimer();
    /// Starts the due jobs, as each timer event does.
    void runDueJobs();
    void meteredChanged(bool metered);
    bool metered() const { return m_metered; }
    /// A job starts now (by the timer or the user): its interval counts from now, and it no
    /// longer waits.
    void started(const QString& jobID);

private:
    void stopWaiting(const QSet<QString>& jobIDs);
    void logMeteredState();

    QObject* m_context;
    Hooks m_hooks;
    QTimer* m_timer = nullptr;
    QTimer* m_meteredLogTimer = nullptr;
    bool m_meteredLogged = false; // the state the log last said
    QDateTime m_meteredLoggedAt;
    QHash<QString, QDateTime> m_lastAutoRun;
    bool m_metered = false;
    QSet<QString> m_waiting; // jobs held back by a metered connection
};
