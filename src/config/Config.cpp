#include "Config.h"

#include "config/SettingsKey.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/SettingsStore.h"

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
    for (const QString& share : shares) {
        const QString normalized = Config::normalizeShare(share);
        if (!normalized.isEmpty()) {
            mounts.append(MountSpec(NetProtocol::smb, QString(), normalized));
        }
    }
    return mounts;
}

} // namespace

namespace Config {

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

QList<ServerConnection> servers()
{
    if (store().contains(SettingsKey::servers)) {
        if (auto decoded = ServerConnection::decodeList(blob(SettingsKey::servers))) {
            return *decoded;
        }
    }
    return legacyServers();
}

void setServers(const QList<ServerConnection>& list)
{
    store().setValue(SettingsKey::servers, ServerConnection::encodeList(list));
}

QList<MountSpec> mounts()
{
    if (store().contains(SettingsKey::mounts)) {
        if (auto decoded = MountSpec::decodeList(blob(SettingsKey::mounts))) {
            return *decoded;
        }
    }
    return legacyMounts();
}

void setMounts(const QList<MountSpec>& list)
{
    store().setValue(SettingsKey::mounts, MountSpec::encodeList(list));
}

QString host()
{
    const QList<ServerConnection> list = servers();
    return list.isEmpty() ? QString() : list.first().host.trimmed();
}

std::optional<quint16> defaultServerPort(NetProtocol proto)
{
    const QList<ServerConnection> list = servers();
    if (list.isEmpty() || list.first().proto != proto) {
        return std::nullopt;
    }
    return list.first().port;
}

void ensureServersPersisted()
{
    if (store().contains(SettingsKey::servers)) {
        return;
    }
    setServers(servers());
}

QList<SyncJob> syncJobs()
{
    return SyncJob::decodeList(blob(SyncKey::jobs)).value_or(QList<SyncJob>());
}

void setSyncJobs(const QList<SyncJob>& jobs)
{
    store().setValue(SyncKey::jobs, SyncJob::encodeList(jobs));
}

double syncInterval()
{
    const double stored = number(SyncKey::interval);
    return stored >= 60 ? std::min(stored, maxTuningSeconds) : 600.0;
}

bool autoSync()
{
    return store().value(SyncKey::autoSync).toBool();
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
    QString result = share.trimmed();
    qsizetype start = 0;
    while (start < result.size() && result.at(start) == QLatin1Char('/')) {
        ++start;
    }
    qsizetype end = result.size();
    while (end > start && result.at(end - 1) == QLatin1Char('/')) {
        --end;
    }
    return result.mid(start, end - start);
}

bool hasSMBMount(const QString& hostName, const QString& path)
{
    const QString wantedPath = normalizeShare(path).toLower();
    const QString defaultHost = host();
    const QString wantedHost = (hostName.isEmpty() ? defaultHost : hostName).toLower();
    const QList<MountSpec> configured = mounts();
    return std::any_of(configured.cbegin(), configured.cend(), [&](const MountSpec& spec) {
        if (spec.proto != NetProtocol::smb) {
            return false;
        }
        const QString specHost = (spec.host.isEmpty() ? defaultHost : spec.host).toLower();
        return specHost == wantedHost && normalizeShare(spec.path).toLower() == wantedPath;
    });
}

} // namespace Config
