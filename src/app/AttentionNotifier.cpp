#include "AttentionNotifier.h"

#include "config/Config.h"
#include "core/DesktopNotifications.h"
#include "core/Words.h"
#include "mount/EngineModel.h"

#include <QLocale>

namespace {


} // namespace

AttentionNotifier::AttentionNotifier(EngineModel* model, DesktopNotifications* notifications, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_notifications(notifications)
{
    connect(model, &EngineModel::shareStatusesChanged, this, &AttentionNotifier::sharesChanged);
    sharesChanged();
}

bool AttentionNotifier::enabled() const
{
    return Config::notifyAttention();
}

void AttentionNotifier::sharesChanged()
{
    if (!m_model) {
        return;
    }
    // A share's name is looked up only when it is about to be shown: this runs after every check.
    const auto nameOf = [](const QString& id) {
        for (const MountSpec& spec : Config::mounts()) {
            if (spec.id() == id) {
                return spec.displayName();
            }
        }
        return id;
    };
    const QHash<QString, ShareStatus> statuses = m_model->shareStatuses();
    QSet<QString> hostsWithoutPassword;
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it) {
        const ShareStatus& status = it.value();
        const ShareStatus::Kind previous = m_kinds.value(it.key(), ShareStatus::Kind::unmounted);
        if (status.kind() == ShareStatus::Kind::backoff && previous != ShareStatus::Kind::backoff && enabled()) {
            m_notifications->show(
                QStringLiteral("A share needs attention"),
                QStringLiteral("%1 could not be mounted several times in a row; Dovrel tries again at %2.")
                    .arg(nameOf(it.key()),
                         QLocale().toString(status.until().toLocalTime().time(), QLocale::ShortFormat)),
                QStringLiteral("Status"));
        }
        m_kinds.insert(it.key(), status.kind());
        if (status.kind() == ShareStatus::Kind::noCredential) {
            hostsWithoutPassword.insert(status.host());
        }
    }
    for (const QString& host : hostsWithoutPassword) {
        if (!m_hostsWithoutPassword.contains(host) && enabled()) {
            m_notifications->show(QStringLiteral("No saved password"),
                                  QStringLiteral("Dovrel finds no password for %1 in your %2. Press \u201cLog In\u2026\u201d "
                                                 "in Status, or connect once in the %3 and tick \u201cRemember "
                                                 "forever\u201d.")
                                      .arg(host, Words::keyring, Words::fileManager),
                                  QStringLiteral("Status"));
        }
    }
    m_hostsWithoutPassword = hostsWithoutPassword;
}

void AttentionNotifier::automaticSyncEnded(const QString& jobID, const QString& jobName,
                                           const std::optional<QString>& failure)
{
    if (!failure) {
        m_syncFailures.remove(jobID);
        return;
    }
    if (m_syncFailures.value(jobID) == *failure) {
        return; // the same failure as last time: said already
    }
    m_syncFailures.insert(jobID, *failure);
    if (enabled()) {
        m_notifications->show(QStringLiteral("Offline sync failed"), jobName + QStringLiteral(": ") + *failure,
                              QStringLiteral("Offline Sync"));
    }
}
