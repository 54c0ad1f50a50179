#pragma once

#include "mount/EngineStatus.h"

#include <QDateTime>
#include <QHash>
#include <QObject>

/// What the mount engine last published. Written and read on the main thread only. `status`
/// and `shareStatuses` announce a change only when their value changed, so a check that found
/// everything as before costs its observers nothing; `lastCheck` is announced at every
/// completed check, as each one is news (the same time stamp twice means two checks).
class EngineModel : public QObject
{
    Q_OBJECT

public:
    explicit EngineModel(QObject* parent = nullptr);

    EngineStatus status() const { return m_status; }
    void setStatus(EngineStatus status);

    /// Keyed by mount identity. A mount without an entry shows as not mounted.
    QHash<QString, ShareStatus> shareStatuses() const { return m_shareStatuses; }
    void setShareStatuses(const QHash<QString, ShareStatus>& statuses);

    /// End of the last completed check cycle; invalid before the first.
    QDateTime lastCheck() const { return m_lastCheck; }
    void setLastCheck(const QDateTime& lastCheck);

Q_SIGNALS:
    void statusChanged(EngineStatus status);
    void shareStatusesChanged();
    void lastCheckChanged(const QDateTime& lastCheck);

private:
    EngineStatus m_status = EngineStatus::working;
    QHash<QString, ShareStatus> m_shareStatuses;
    QDateTime m_lastCheck;
};
