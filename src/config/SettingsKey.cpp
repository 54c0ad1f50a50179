#include "SettingsKey.h"

#include "config/SyncJob.h"

namespace SettingsKey {

QVariantMap defaults()
{
    return {
        {port, 445},          {autoMount, true},  {notifyAttention, true},    {checkInterval, 25.0},
        {probeTimeout, 3.0},  {healthTimeout, 6.0}, {mountTimeout, 40.0},
        {staleWindow, 300.0}, {failLimit, 3},       {failBackoff, 600.0},
        {SyncKey::pauseOnMetered, true},
    };
}

} // namespace SettingsKey
