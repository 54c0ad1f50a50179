#pragma once

#include "mount/EngineStatus.h"

#include <QDateTime>
#include <QHash>
#include <QObject>

/// What the mount engine last published. Written and read on the main thread only; every
/// assignment notifies, even when the value did not change.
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
