#include "EngineModel.h"

EngineModel::EngineModel(QObject* parent) : QObject(parent) {}

void EngineModel::setStatus(EngineStatus status)
{
    m_status = status;
    Q_EMIT statusChanged(status);
}

void EngineModel::setShareStatuses(const QHash<QString, ShareStatus>& statuses)
{
    m_shareStatuses = statuses;
    Q_EMIT shareStatusesChanged();
}

void EngineModel::setLastCheck(const QDateTime& lastCheck)
{
    m_lastCheck = lastCheck;
    Q_EMIT lastCheckChanged(lastCheck);
}
