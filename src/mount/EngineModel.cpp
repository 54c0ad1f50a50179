#include "EngineModel.h"

EngineModel::EngineModel(QObject* parent) : QObject(parent) {}

void EngineModel::setStatus(EngineStatus status)
{
    if (status == m_status) {
        return;
    }
    m_status = status;
    Q_EMIT statusChanged(status);
}

void EngineModel::setShareStatuses(const QHash<QString, ShareStatus>& statuses)
{
    if (statuses == m_shareStatuses) {
        return;
    }
    m_shareStatuses = statuses;
    Q_EMIT shareStatusesChanged();
}

void EngineModel::setLastCheck(const QDateTime& lastCheck)
{
    m_lastCheck = lastCheck;
    Q_EMIT lastCheckChanged(lastCheck);
}
