#include "SyncModel.h"

void SyncModel::setStatus(const QString& jobID, const SyncJobStatus& status)
{
    m_statuses.insert(jobID, status);
    Q_EMIT statusesChanged();
}
