#include "SyncModel.h"

void SyncModel::setStatus(const QString& jobID, const SyncJobStatus& status)
{
    const auto known = m_statuses.constFind(jobID);
    if (known != m_statuses.cend() ? *known == status : status == SyncJobStatus()) {
        return;
    }
    m_statuses.insert(jobID, status);
    Q_EMIT statusesChanged();
}
