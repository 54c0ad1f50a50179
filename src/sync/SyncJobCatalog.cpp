#include "SyncJobCatalog.h"

#include "config/Config.h"

#include <QFileInfo>

namespace SyncJobCatalog {

namespace {

bool leadsOut(const QString& subpath)
{
    return subpath.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

} // namespace

std::optional<QString> refusal(const QString& localFolder, const QString& subpath)
{
    // A line break in a folder's name would spread a job over several lines of every list.
    for (const QString* name : {&localFolder, &subpath}) {
        if (const std::optional<QString> problem = MountSpec::pathProblem(*name);
            problem && problem->contains(QLatin1String("control character"))) {
            return (name == &subpath ? QStringLiteral("the subpath") : QStringLiteral("the local folder")) +
                   QStringLiteral(" holds a control character (a line break?)");
        }
    }
    const auto checked = LocalFolder::check(localFolder);
    if (const QString* reason = std::get_if<QString>(&checked)) {
        return *reason;
    }
    if (leadsOut(subpath)) {
        return QStringLiteral("the subpath must stay inside the share (no \"..\")");
    }
    return std::nullopt;
}

namespace {

bool isWithin(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

// Two jobs on one local folder, or one inside the other's, would each take the other's files
// for its own: copied to the wrong share, or moved aside as deleted.
std::optional<QString> overlap(const QString& local, const QList<SyncJob>& jobs)
{
    // A folder named through a link is the folder it leads to: both names are compared.
    const auto real = [](const QString& path) {
        const QString resolved = QFileInfo(path).canonicalFilePath();
        return resolved.isEmpty() ? path : resolved;
    };
    const QString here = real(local);
    for (const SyncJob& other : jobs) {
        const QString there = real(other.localPath);
        if (isWithin(local, other.localPath) || isWithin(other.localPath, local) || isWithin(here, there) ||
            isWithin(there, here)) {
            return QStringLiteral("the local folder %1 overlaps %2, which the job \"%3\" syncs already; choose a "
                                  "folder of its own")
                .arg(local, other.localPath, other.name);
        }
    }
    return std::nullopt;
}

} // namespace

std::variant<SyncJob, QString> make(const NewJob& request)
{
    const QList<MountSpec> mounts = Config::mounts();
    const auto spec = std::find_if(mounts.cbegin(), mounts.cend(), [&](const MountSpec& m) { return m.id() == request.mountID; });
    if (spec == mounts.cend()) {
        return QStringLiteral("no configured mount has the id \"%1\"").arg(request.mountID);
    }
    const QString subpath = Config::normalizeShare(request.subpath);
    if (const std::optional<QString> reason = refusal(request.localFolder, subpath)) {
        return *reason;
    }
    // What is stored is the folder as checked, which every run checks and uses again.
    const QString local = std::get<LocalFolder>(LocalFolder::check(request.localFolder)).path();
    if (const std::optional<QString> taken = overlap(local, Config::syncJobs())) {
        return *taken;
    }
    const QString name = !request.name.isEmpty() ? request.name
                         : subpath.isEmpty()     ? spec->volumeLeaf()
                                                 : subpath.section(QLatin1Char('/'), -1);
    SyncJob job = SyncJob::create(request.mountID, name, local, request.direction);
    job.subpath = subpath;
    job.mirrorDeletes = request.mirrorDeletes;
    return job;
}

std::variant<SyncJob, QString> add(const NewJob& request)
{
    std::variant<SyncJob, QString> made = make(request);
    if (const SyncJob* job = std::get_if<SyncJob>(&made)) {
        std::optional<QString> taken; // checked again under the lock: another process may have added one
        if (const Config::ChangeError error = Config::changeSyncJobs([&](QList<SyncJob>& jobs) {
                taken = overlap(job->localPath, jobs);
                if (!taken) {
                    jobs.append(*job);
                }
            })) {
            return *error;
        }
        if (taken) {
            return *taken;
        }
    }
    return made;
}

} // namespace SyncJobCatalog
