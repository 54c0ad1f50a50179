#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <array>
#include <optional>

/// Which way an offline-sync job copies. `rawValue` is also the JSON form.
class SyncDirection
{
public:
    enum Value { download, upload, twoWay };

    constexpr SyncDirection(Value value = download) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    static constexpr std::array<SyncDirection, 3> allCases() { return {download, upload, twoWay}; }
    static std::optional<SyncDirection> fromRawValue(const QString& raw);

    QString rawValue() const;
    QString id() const { return rawValue(); }
    QString displayName() const; ///< the direction picker's text
    QString shortName() const;   ///< the tag on a job card and in log lines
    QString symbol() const;      ///< the job card's icon
    bool isTwoWay() const { return m_value == twoWay; }

private:
    Value m_value;
};

/// The settings keys of offline sync.
namespace SyncKey {
inline const QString jobs = QStringLiteral("syncJobs.v1");
inline const QString interval = QStringLiteral("syncInterval");
inline const QString autoSync = QStringLiteral("syncAuto");
/// Days the versions a run replaced or moved aside are kept in .DovrelConflicts.
inline const QString keepDays = QStringLiteral("syncKeepDays");
/// Whether automatic runs wait while the network connection is metered; on by default.
inline const QString pauseOnMetered = QStringLiteral("syncPauseOnMetered");
} // namespace SyncKey

/// One offline-sync job: a folder on a configured mount and a local folder, kept alike by rsync.
struct SyncJob
{
    QString id;
    QString name;
    QString specID;  ///< the configured mount (`MountSpec::id`) that holds the remote side
    QString subpath; ///< folder inside the mounted share, no leading slash; empty: its root
    QString localPath;
    SyncDirection direction;
    bool mirrorDeletes = false;
    bool enabled = true;

    /// A new job with a fresh identity (an upper-case UUID), no subpath, no mirrored deletes,
    /// enabled.
    static SyncJob create(const QString& specID, const QString& name, const QString& localPath,
                          SyncDirection direction);

    /// What it copies where, on one line; `remoteRoot` is the mount point, none when the mount
    /// is not present.
    QString summaryLine(const std::optional<QString>& remoteRoot) const;

    QJsonObject toJson() const;
    /// All eight keys are required.
    static std::optional<SyncJob> fromJson(const QJsonObject& object);
    static std::optional<QList<SyncJob>> decodeList(const QByteArray& blob);
    static QByteArray encodeList(const QList<SyncJob>& jobs);

    friend bool operator==(const SyncJob&, const SyncJob&) = default;
};
