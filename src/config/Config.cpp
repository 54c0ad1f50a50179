#include "Config.h"

#include "config/JsonFields.h"
#include "config/SettingsChanges.h"
#include "config/SettingsKey.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/SettingsStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QSet>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

SettingsStore& store()
{
    return Platform::settings();
}

// A missing or non-numeric value reads as 0; so does one that is not finite, which would
// otherwise stall a timer forever. The bound then applies.
double number(const QString& key)
{
    bool ok = false;
    const double value = store().value(key).toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

// Clamped before anything converts it: a huge stored time must not wrap a timer.
double atLeast(const QString& key, double bound)
{
    return std::clamp(number(key), bound, Config::maxTuningSeconds);
}

int integer(const QString& key)
{
    const double value = std::trunc(number(key));
    const double limit = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(value, -limit, limit));
}

QByteArray blob(const QString& key)
{
    return store().value(key).toByteArray();
}

QList<ServerConnection> legacyServers()
{
    const QString legacyHost = store().value(SettingsKey::host).toString().trimmed();
    if (legacyHost.isEmpty()) {
        return {};
    }
    ServerConnection server;
    server.id = QStringLiteral("default");
    server.name = legacyHost;
    server.host = legacyHost;
    server.proto = NetProtocol::smb;
    const int legacyPort = integer(SettingsKey::port);
    if (legacyPort != 445 && legacyPort >= 1 && legacyPort <= 65535) {
        server.port = static_cast<quint16>(legacyPort);
    }
    return {server};
}

QList<MountSpec> legacyMounts()
{
    QList<MountSpec> mounts;
    const QStringList shares = store().value(SettingsKey::shares).toStringList();
    const std::optional<DefaultServer> server = Config::defaultServer();
    for (const QString& share : shares) {
        const QString normalized = Config::normalizeShare(share);
        if (!normalized.isEmpty()) {
            mounts.append(MountSpec(NetProtocol::smb, QString(), normalized).onDefaultServer(server));
        }
    }
    return mounts;
}

std::function<void(const QString&)>& problemReporter()
{
    static std::function<void(const QString&)> reporter;
    return reporter;
}

// Each problem with a stored list reaches the log once per process, however often it is read.
void reportOnce(const QString& what, const QStringList& problems)
{
    static QMutex mutex;
    static QSet<QString> reported;
    QStringList fresh;
    {
        const QMutexLocker lock(&mutex);
        for (const QString& problem : problems) {
            const QString line = QStringLiteral("the saved %1: %2 cannot be read by this version and is left as it is")
                                     .arg(what, problem);
            if (!reported.contains(line)) {
                reported.insert(line);
                fresh.append(line);
            }
        }
    }
    if (problemReporter()) {
        for (const QString& line : fresh) {
            problemReporter()(line);
        }
    }
}

QString whyNoRecord(const QJsonObject& object, const QString& enumKey, const QString& enumName, bool known)
{
    const QJsonValue value = object.value(enumKey);
    if (value.isString() && !known) {
        return QStringLiteral("unknown %1 \"%2\"").arg(enumName, Config::trimBlanks(value.toString()).left(40));
    }
    return QStringLiteral("missing or wrong fields");
}

// The stored mounts, each with the default server filled in.
JsonFields::DecodedEach<MountSpec> readMounts()
{
    JsonFields::DecodedEach<MountSpec> decoded =
        JsonFields::decodeEach<MountSpec>(blob(SettingsKey::mounts), &MountSpec::fromJson, [](const QJsonObject& o) {
            const QString proto = o.value(QStringLiteral("proto")).toString();
            MountSpec asWritten;
            asWritten.proto = NetProtocol::fromRawValue(proto).value_or(NetProtocol::smb);
            asWritten.host = o.value(QStringLiteral("host")).toString();
            asWritten.path = o.value(QStringLiteral("path")).toString();
            const bool named = o.value(QStringLiteral("host")).isString() && o.value(QStringLiteral("path")).isString();
            if (const std::optional<QString> problem = asWritten.storedProblem(); problem && named) {
                return *problem;
            }
            return whyNoRecord(o, QStringLiteral("proto"), QStringLiteral("protocol"),
                               NetProtocol::fromRawValue(proto).has_value());
        });
    const std::optional<DefaultServer> server = Config::defaultServer();
    for (MountSpec& spec : decoded.records) {
        spec = spec.onDefaultServer(server);
    }
    return decoded;
}

JsonFields::DecodedEach<ServerConnection> readServers()
{
    return JsonFields::decodeEach<ServerConnection>(blob(SettingsKey::servers), &ServerConnection::fromJson,
                                                    [](const QJsonObject& o) {
                                                        const QString proto = o.value(QStringLiteral("proto")).toString();
                                                        return whyNoRecord(o, QStringLiteral("proto"), QStringLiteral("protocol"),
                                                                           NetProtocol::fromRawValue(proto).has_value());
                                                    });
}

JsonFields::DecodedEach<SyncJob> readSyncJobs()
{
    return JsonFields::decodeEach<SyncJob>(blob(SyncKey::jobs), &SyncJob::fromJson, [](const QJsonObject& o) {
        const QString direction = o.value(QStringLiteral("direction")).toString();
        return whyNoRecord(o, QStringLiteral("direction"), QStringLiteral("direction"),
                           SyncDirection::fromRawValue(direction).has_value());
    });
}

// A copy of a list this version cannot read, beside the settings file, once per content.
void keepUnreadableCopy(const QString& key)
{
    const QByteArray content = blob(key);
    const QString copy = Paths::settingsFile() + QLatin1Char('.') + key + QStringLiteral(".unreadable-") +
                         QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex().left(12));
    if (QFileInfo::exists(copy) || !QDir().mkpath(QFileInfo(copy).path())) {
        return;
    }
    QSaveFile file(copy);
    if (file.open(QIODevice::WriteOnly)) {
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        file.write(content);
        file.commit();
    }
}

// Says that a setting was saved; never while the settings lock is held, so a receiver may
// change the settings itself.
void announce(const QString& key)
{
    Q_EMIT SettingsChanges::instance().changed(key);
}

// Saves one setting and says so; whether it reached the disk.
bool save(const QString& key, const QVariant& value)
{
    const bool saved = store().setValue(key, value);
    if (saved) {
        announce(key);
    }
    return saved;
}

// One read-modify-write of a stored list under the settings lock; see Config::changeMounts.
template <typename T, typename Read, typename Fallback>
Config::ChangeError changeListLocked(const QString& key, const QString& what, Read read, Fallback fallback,
                                     const std::function<void(QList<T>&)>& change, bool& saved)
{
    const FileLock lock(QStringLiteral("settings"));
    QList<T> list;
    if (store().contains(key)) {
        const JsonFields::DecodedEach<T> decoded = read();
        if (!decoded.problems.isEmpty()) {
            keepUnreadableCopy(key);
            reportOnce(what, decoded.problems);
            return QStringLiteral("the saved %1 cannot be read (%2); nothing was changed \u2014 see the log")
                .arg(what, decoded.problems.first());
        }
        list = decoded.records;
    } else {
        list = fallback();
    }
    const QList<T> before = list;
    change(list);
    if (list == before && store().contains(key)) {
        return std::nullopt;
    }
    if (!store().setValue(key, JsonFields::encodeList(list))) {
        return QStringLiteral("the settings file %1 could not be written; nothing was changed").arg(Paths::settingsFile());
    }
    saved = true;
    return std::nullopt;
}

// One read-modify-write of a stored list, said once the lock is released.
template <typename T, typename Read, typename Fallback>
Config::ChangeError changeList(const QString& key, const QString& what, Read read, Fallback fallback,
                               const std::function<void(QList<T>&)>& change)
{
    bool saved = false;
    const Config::ChangeError error = changeListLocked<T>(key, what, read, fallback, change, saved);
    if (saved) {
        announce(key);
    }
    return error;
}

} // namespace

namespace Config {

ChangeError changeMounts(const std::function<void(QList<MountSpec>&)>& change)
{
    return changeList<MountSpec>(SettingsKey::mounts, QStringLiteral("mounts"), readMounts, legacyMounts, change);
}

ChangeError changeServers(const std::function<void(QList<ServerConnection>&)>& change)
{
    return changeList<ServerConnection>(SettingsKey::servers, QStringLiteral("servers"), readServers, legacyServers,
                                        change);
}

ChangeError saveServerUnlessSaved(const ServerConnection& server)
{
    return changeServers([&](QList<ServerConnection>& servers) {
        const bool saved = std::any_of(servers.cbegin(), servers.cend(), [&](const ServerConnection& s) {
            return s.isAt(server.host, server.proto, server.port);
        });
        if (!saved) {
            servers.append(server);
        }
    });
}

ChangeError changeSyncJobs(const std::function<void(QList<SyncJob>&)>& change)
{
    return changeList<SyncJob>(SyncKey::jobs, QStringLiteral("sync jobs"), readSyncJobs,
                               [] { return QList<SyncJob>(); }, change);
}

void setProblemReporter(std::function<void(const QString&)> reporter)
{
    problemReporter() = std::move(reporter);
}


double checkInterval()
{
    return atLeast(SettingsKey::checkInterval, 10);
}

double probeTimeout()
{
    return atLeast(SettingsKey::probeTimeout, 1);
}

double healthTimeout()
{
    return atLeast(SettingsKey::healthTimeout, 2);
}

double mountTimeout()
{
    return atLeast(SettingsKey::mountTimeout, 10);
}

double staleWindow()
{
    return atLeast(SettingsKey::staleWindow, 60);
}

double failBackoff()
{
    return atLeast(SettingsKey::failBackoff, 30);
}

int failLimit()
{
    return std::max(integer(SettingsKey::failLimit), 1);
}

bool autoMount()
{
    return store().value(SettingsKey::autoMount).toBool();
}

bool setAutoMount(bool on)
{
    return save(SettingsKey::autoMount, on);
}

bool setCheckInterval(double seconds)
{
    return save(SettingsKey::checkInterval, seconds);
}

bool notifyAttention()
{
    return store().value(SettingsKey::notifyAttention).toBool();
}

bool setNotifyAttention(bool on)
{
    return save(SettingsKey::notifyAttention, on);
}

QString updateFeedURL()
{
    return store().value(SettingsKey::updateFeedURL).toString().trimmed();
}

QList<ServerConnection> servers()
{
    if (store().contains(SettingsKey::servers)) {
        const auto decoded = readServers();
        reportOnce(QStringLiteral("servers"), decoded.problems);
        // The entries that can be read; only when none can does the legacy setting stand in.
        if (!decoded.records.isEmpty() || decoded.problems.isEmpty()) {
            return decoded.records;
        }
    }
    return legacyServers();
}

void setServers(const QList<ServerConnection>& list)
{
    save(SettingsKey::servers, ServerConnection::encodeList(list));
}

QList<MountSpec> mounts()
{
    if (store().contains(SettingsKey::mounts)) {
        const auto decoded = readMounts();
        reportOnce(QStringLiteral("mounts"), decoded.problems);
        // The entries that can be read; only when none can does the legacy setting stand in.
        if (!decoded.records.isEmpty() || decoded.problems.isEmpty()) {
            // Two entries can become one mount (a host-less one once the default server is the
            // host of another): the first stands for both, so one share is never mounted, ejected
            // or shown twice. The stored list keeps both.
            QList<MountSpec> mounts;
            QSet<QString> ids;
            for (const MountSpec& spec : decoded.records) {
                if (!ids.contains(spec.id())) {
                    ids.insert(spec.id());
                    mounts.append(spec);
                }
            }
            return mounts;
        }
    }
    return legacyMounts();
}

void setMounts(const QList<MountSpec>& list)
{
    save(SettingsKey::mounts, MountSpec::encodeList(list));
}

QString host()
{
    const QList<ServerConnection> list = servers();
    return list.isEmpty() ? QString() : list.first().host.trimmed();
}

void ensureServersPersisted()
{
    if (store().contains(SettingsKey::servers)) {
        return;
    }
    changeServers([](QList<ServerConnection>&) {});
}

QList<SyncJob> syncJobs()
{
    if (!store().contains(SyncKey::jobs)) {
        return {};
    }
    const auto decoded = readSyncJobs();
    reportOnce(QStringLiteral("sync jobs"), decoded.problems);
    return decoded.records;
}

void setSyncJobs(const QList<SyncJob>& jobs)
{
    save(SyncKey::jobs, SyncJob::encodeList(jobs));
}

double syncInterval()
{
    const double stored = number(SyncKey::interval);
    return stored >= 60 ? std::min(stored, maxTuningSeconds) : 600.0;
}

bool setSyncInterval(double seconds)
{
    return save(SyncKey::interval, seconds);
}

bool autoSync()
{
    return store().value(SyncKey::autoSync).toBool();
}

bool setAutoSync(bool on)
{
    return save(SyncKey::autoSync, on);
}

bool syncPauseOnMetered()
{
    const QVariant stored = store().value(SyncKey::pauseOnMetered);
    return !stored.isValid() || stored.toBool();
}

bool setSyncPauseOnMetered(bool on)
{
    return save(SyncKey::pauseOnMetered, on);
}

int syncKeepDays()
{
    bool ok = false;
    const int stored = store().value(SyncKey::keepDays).toInt(&ok);
    return ok ? std::clamp(stored, 1, 36500) : 30;
}

QString syncRoot()
{
    return Paths::home() + QStringLiteral("/DovrelSync");
}

QString trimBlanks(const QString& text)
{
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text.at(start))) {
        ++start;
    }
    while (end > start && blank(text.at(end - 1))) {
        --end;
    }
    return text.mid(start, end - start);
}

QString normalizeShare(const QString& share)
{
    return MountSpec::normalizedPath(share);
}

std::optional<DefaultServer> defaultServer()
{
    const QList<ServerConnection> list = servers();
    if (list.isEmpty()) {
        return std::nullopt;
    }
    return DefaultServer{list.first().host.trimmed(), list.first().proto, list.first().port};
}

MountSpec resolved(const MountSpec& spec)
{
    return spec.onDefaultServer(defaultServer());
}

} // namespace Config
