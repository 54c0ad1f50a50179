#pragma once

#include "config/SyncJob.h"
#include "sync/LocalFolder.h"

#include <QString>

#include <variant>

/// The one door through which a sync job is added: the settings window, dovrelctl and the
/// control interface all come here, so the same input is refused for the same reason in the same
/// words. A run checks a saved job again with `refusal`, since the settings file can be edited by
/// hand and a folder can become a mount later.
namespace SyncJobCatalog {

/// A job as the user asked for it.
struct NewJob
{
    QString mountID;
    QString localFolder; ///< as given: blanks at its ends are part of a name; "~" is the home folder
    QString subpath;     ///< the folder inside the share, as given
    SyncDirection direction = SyncDirection::download;
    bool mirrorDeletes = false;
    QString name; ///< empty: the last folder of the subpath, else the share's name
};

/// Why a job's folders must not be synced (its local folder, its folder inside the share);
/// none when they may.
std::optional<QString> refusal(const QString& localFolder, const QString& subpath);

/// The job to save, checked, or why it must not be (also: its local folder is another job's, or
/// lies inside or around one).
std::variant<SyncJob, QString> make(const NewJob& request);
/// `make`, then saved; or why it was not saved.
std::variant<SyncJob, QString> add(const NewJob& request);

} // namespace SyncJobCatalog
