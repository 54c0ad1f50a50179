#include "SyncJob.h"

#include "config/JsonFields.h"

#include <QUuid>

namespace {

struct DirectionRow
{
    const char* raw;
    const char* displayName;
    const char* shortName;
    const char* symbol;
};

// Indexed by SyncDirection::Value.
const DirectionRow kDirections[] = {
    {"download", "Make available offline (server \u2192 computer)", "Offline copy", "arrow.down.circle"},
    {"upload", "Back up to server (computer \u2192 server)", "Backup", "arrow.up.circle"},
    {"twoWay", "Keep both in sync (newest wins)", "Two-way", "arrow.up.arrow.down.circle"},
};

const DirectionRow& row(SyncDirection direction)
{
    return kDirections[int(SyncDirection::Value(direction))];
}

std::optional<bool> requiredBool(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isBool() ? std::optional(value.toBool()) : std::nullopt;
}

} // namespace

std::optional<SyncDirection> SyncDirection::fromRawValue(const QString& raw)
{
    for (const SyncDirection direction : allCases()) {
        if (raw == QLatin1String(row(direction).raw)) {
            return direction;
        }
    }
    return std::nullopt;
}

QString SyncDirection::rawValue() const
{
    return QString::fromLatin1(row(*this).raw);
}

QString SyncDirection::displayName() const
{
    return QString::fromUtf8(row(*this).displayName);
}

QString SyncDirection::shortName() const
{
    return QString::fromUtf8(row(*this).shortName);
}

QString SyncDirection::symbol() const
{
    return QString::fromLatin1(row(*this).symbol);
}

SyncJob SyncJob::create(const QString& specID, const QString& name, const QString& localPath,
                        SyncDirection direction)
{
    SyncJob job;
    job.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    job.name = name;
    job.specID = specID;
    job.localPath = localPath;
    job.direction = direction;
    return job;
}

QString SyncJob::summaryLine(const std::optional<QString>& remoteRoot) const
{
    QString remote = QStringLiteral("(mount not present)");
    if (remoteRoot) {
        remote = subpath.isEmpty() ? *remoteRoot : *remoteRoot + QLatin1Char('/') + subpath;
    }
    switch (direction) {
    case SyncDirection::download:
        return remote + QStringLiteral("  \u2192  ") + localPath;
    case SyncDirection::upload:
        return localPath + QStringLiteral("  \u2192  ") + remote;
    case SyncDirection::twoWay:
        return localPath + QStringLiteral("  \u21c4  ") + remote;
    }
    return {};
}

QJsonObject SyncJob::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("specID"), specID},
        {QStringLiteral("subpath"), subpath},
        {QStringLiteral("localPath"), localPath},
        {QStringLiteral("direction"), direction.rawValue()},
        {QStringLiteral("mirrorDeletes"), mirrorDeletes},
        {QStringLiteral("enabled"), enabled},
    };
}

std::optional<SyncJob> SyncJob::fromJson(const QJsonObject& object)
{
    const auto text = [&](const char* key) {
        return JsonFields::requiredString(object, QString::fromLatin1(key));
    };
    const auto id = text("id");
    const auto name = text("name");
    const auto specID = text("specID");
    const auto subpath = text("subpath");
    const auto localPath = text("localPath");
    const auto directionText = text("direction");
    const auto mirrorDeletes = requiredBool(object, QStringLiteral("mirrorDeletes"));
    const auto enabled = requiredBool(object, QStringLiteral("enabled"));
    if (!id || !name || !specID || !subpath || !localPath || !directionText || !mirrorDeletes || !enabled) {
        return std::nullopt;
    }
    const auto direction = SyncDirection::fromRawValue(*directionText);
    if (!direction) {
        return std::nullopt;
    }
    return SyncJob{*id, *name, *specID, *subpath, *localPath, *direction, *mirrorDeletes, *enabled};
}

std::optional<QList<SyncJob>> SyncJob::decodeList(const QByteArray& blob)
{
    return JsonFields::decodeList<SyncJob>(blob, &SyncJob::fromJson);
}

QByteArray SyncJob::encodeList(const QList<SyncJob>& jobs)
{
    return JsonFields::encodeList(jobs);
}
