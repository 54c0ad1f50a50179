#pragma once

#include "mount/EngineStatus.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <optional>

class DesktopNotifications;
class EngineModel;

/// Tells the user, by a desktop notification, when a share needs attention: a mount goes into
/// back-off, a server has no saved password, an automatic sync run fails. One notification per
/// change of state, never one per check; nothing while the Behavior switch is off. Main thread.
class AttentionNotifier : public QObject
{
    Q_OBJECT
public:
    AttentionNotifier(EngineModel* model, DesktopNotifications* notifications, QObject* parent = nullptr);

    /// An automatic sync run ended; `failure` is why it failed, none when it worked.
    void automaticSyncEnded(const QString& jobID, const QString& jobName, const std::optional<QString>& failure);

private:
    void sharesChanged();
    bool enabled() const;

    QPointer<EngineModel> m_model;
    DesktopNotifications* m_notifications;
    QHash<QString, ShareStatus::Kind> m_kinds;
    QSet<QString> m_hostsWithoutPassword;
    QHash<QString, QString> m_syncFailures;
};
