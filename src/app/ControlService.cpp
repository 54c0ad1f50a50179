#include "ControlService.h"

#include "core/ShortcutLinks.h"

#include "app/RemoteRequests.h"
#include "config/Config.h"
#include "mount/MountEngine.h"
#include "sync/SyncEngine.h"
#include "ui/settings/SettingsCategory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString kindName(ShareStatus::Kind kind)
{
    switch (kind) {
    case ShareStatus::Kind::mounted:
        return QStringLiteral("mounted");
    case ShareStatus::Kind::staleSuspected:
        return QStringLiteral("staleSuspected");
    case ShareStatus::Kind::backoff:
        return QStringLiteral("backoff");
    case ShareStatus::Kind::error:
    case ShareStatus::Kind::noCredential: // said in its label; the state stays what scripts know
        return QStringLiteral("error");
    case ShareStatus::Kind::unmounted:
        return QStringLiteral("unmounted");
    case ShareStatus::Kind::mounting:
        return QStringLiteral("mounting");
    case ShareStatus::Kind::ejected:
        return QStringLiteral("ejected");
    }
    return {};
}

QString statusName(EngineStatus status)
{
    switch (status) {
    case EngineStatus::paused:
        return QStringLiteral("paused");
    case EngineStatus::unreachable:
        return QStringLiteral("unreachable");
    case EngineStatus::noCredential:
        return QStringLiteral("noCredential");
    case EngineStatus::allMounted:
        return QStringLiteral("allMounted");
    case EngineStatus::partial:
        return QStringLiteral("partial");
    case EngineStatus::working:
        return QStringLiteral("working");
    }
    return {};
}

} // namespace

ControlService::ControlService(MountEngine* engine, SyncEngine* sync, QObject* parent)
    : QObject(parent), m_engine(engine), m_sync(sync)
{}

bool ControlService::registerOn(QDBusConnection bus)
{
    return bus.registerObject(RemoteRequests::objectPath, this, QDBusConnection::ExportScriptableSlots);
}

QByteArray ControlService::statusJson() const
{
    const EngineModel* model = m_engine->model();
    const QHash<QString, ShareStatus> statuses = model->shareStatuses();
    QJsonArray mounts;
    for (const MountSpec& spec : Config::mounts()) {
        const ShareStatus status = statuses.value(spec.id()); // none yet: not mounted
        const auto url = spec.url();
        mounts.append(QJsonObject{
            {QStringLiteral("id"), spec.id()},
            {QStringLiteral("displayName"), spec.displayName()},
            {QStringLiteral("url"), url ? QJsonValue(QString::fromUtf8(url->toEncoded())) : QJsonValue()},
            {QStringLiteral("state"), kindName(status.kind())},
            {QStringLiteral("label"), status.kind() == ShareStatus::Kind::mounted
                                          ? QStringLiteral("Mounted at ") + ShortcutLinks::shownPath(spec, status.path())
                                          : status.label()},
            {QStringLiteral("path"), status.path().isEmpty() ? QJsonValue() : QJsonValue(status.path())},
        });
    }
    const QDateTime lastCheck = model->lastCheck();
    const QJsonObject root{
        {QStringLiteral("status"), statusName(model->status())},
        {QStringLiteral("label"), EngineStatuses::label(model->status())},
        {QStringLiteral("lastCheck"),
         lastCheck.isValid() ? QJsonValue(lastCheck.toString(Qt::ISODate)) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("mounts"), mounts},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

QString ControlService::Status() const
{
    return QString::fromUtf8(statusJson());
}

void ControlService::MountAll()
{
    m_engine->mountNow();
}

bool ControlService::knownId(const QString& id)
{
    const QList<MountSpec> mounts = Config::mounts();
    const bool known =
        std::any_of(mounts.cbegin(), mounts.cend(), [&](const MountSpec& m) { return m.id() == id; });
    if (!known && calledFromDBus()) {
        sendErrorReply(QDBusError::InvalidArgs,
                       QStringLiteral("no configured mount has the id \"%1\"").arg(id));
    }
    return known;
}

void ControlService::Mount(const QString& id)
{
    if (knownId(id)) {
        m_engine->mountNow(id);
    }
}

void ControlService::Eject(const QString& id)
{
    if (knownId(id)) {
        m_engine->unmountNow(id);
    }
}

void ControlService::RemoveMount(const QString& id)
{
    if (knownId(id)) {
        m_engine->removeMount(id);
    }
}

void ControlService::Check()
{
    m_engine->kick(0);
}

QString ControlService::AddMount(const QString& url)
{
    return addMount(url, false);
}

QString ControlService::AddGuestMount(const QString& url)
{
    return addMount(url, true);
}

QString ControlService::addMount(const QString& url, bool guest)
{
    auto parsed = MountSpec::fromUrl(url);
    if (const QString* error = std::get_if<QString>(&parsed)) {
        if (calledFromDBus()) {
            sendErrorReply(QDBusError::InvalidArgs, *error);
        }
        return {};
    }
    MountSpec& spec = std::get<MountSpec>(parsed);
    spec.guest = guest;
    if (const Config::ChangeError error = m_engine->addMount(spec)) {
        if (calledFromDBus()) {
            sendErrorReply(QDBusError::Failed, *error);
        }
        return {};
    }
    return spec.id();
}

QString ControlService::SyncStatus() const
{
    const auto optionalText = [](const std::optional<QString>& text) {
        return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
    };
    QJsonArray jobs;
    for (const SyncJob& job : Config::syncJobs()) {
        const SyncJobStatus status = m_sync ? m_sync->model()->status(job.id) : SyncJobStatus();
        jobs.append(QJsonObject{
            {QStringLiteral("id"), job.id},
            {QStringLiteral("name"), job.name},
            {QStringLiteral("direction"), job.direction.rawValue()},
            {QStringLiteral("enabled"), job.enabled},
            {QStringLiteral("running"), status.running},
            {QStringLiteral("lastRun"), status.lastRun.isValid() ? QJsonValue(status.lastRun.toString(Qt::ISODate))
                                                                  : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("lastSummary"), optionalText(status.lastSummary)},
            {QStringLiteral("lastError"), optionalText(status.lastError)},
            {QStringLiteral("progress"), optionalText(status.progress)},
            {QStringLiteral("fraction"), status.fraction ? QJsonValue(*status.fraction) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("heldForMassRemoval"), status.heldForMassRemoval},
            {QStringLiteral("heldForMovedFolder"), status.heldForMovedFolder},
            {QStringLiteral("waitingForUnmetered"), status.waitingForUnmetered},
            {QStringLiteral("ranOnMetered"), status.ranOnMetered},
        });
    }
    return QString::fromUtf8(QJsonDocument(jobs).toJson(QJsonDocument::Compact));
}

bool ControlService::knownJob(const QString& id)
{
    const QList<SyncJob> jobs = Config::syncJobs();
    const bool known = m_sync && std::any_of(jobs.cbegin(), jobs.cend(), [&](const SyncJob& j) { return j.id == id; });
    if (!known && calledFromDBus()) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no sync job has the id \"%1\"").arg(id));
    }
    return known;
}

void ControlService::RunSync(const QString& id)
{
    if (knownJob(id)) {
        m_sync->runNow(id);
    }
}

void ControlService::RunSyncAllowingMassRemoval(const QString& id)
{
    if (knownJob(id)) {
        m_sync->runNow(id, false, true);
    }
}

void ControlService::RunSyncConfirmingMovedFolder(const QString& id)
{
    if (knownJob(id)) {
        m_sync->runNow(id, false, false, true);
    }
}

void ControlService::PreviewSync(const QString& id)
{
    if (knownJob(id)) {
        m_sync->runNow(id, true);
    }
}

void ControlService::Show(const QString& category)
{
    if (!category.isEmpty() && !SettingsCategories::fromTitle(category)) {
        if (calledFromDBus()) {
            QStringList titles;
            for (const SettingsCategory known : SettingsCategories::allCases()) {
                titles.append(SettingsCategories::title(known));
            }
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no settings category is named \"%1\" (%2)")
                                                        .arg(category, titles.join(QStringLiteral(", "))));
        }
        return;
    }
    if (showSettings) {
        showSettings(category.isEmpty() ? std::nullopt : std::optional(category));
    }
}
