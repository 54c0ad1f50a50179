#pragma once

#include "platform/SettingsStore.h"

#include <QMutex>

#include <functional>

/// The settings store on Linux: an INI file written through QSettings.
///
/// Each access opens a short-lived QSettings on the file (Qt shares the parsed file between
/// them and re-reads it when another process changed it), so a running instance sees changes
/// made by `dovrelctl` or by hand at its next read. Writes reach the disk before `setValue`
/// returns. A byte-array value is stored in QSettings' `@ByteArray(...)` form.
///
/// QSettings drops the lines it cannot parse when it writes the file. So before the first write
/// of this store, a file that does not parse cleanly (a hand edit gone wrong) is copied aside
/// as `<file>.broken-<UTC time>`, byte for byte, and `brokenFileKept` is told where.
class IniSettingsStore : public SettingsStore
{
public:
    explicit IniSettingsStore(const QString& filePath);

    QString filePath() const { return m_filePath; }

    QVariant value(const QString& key) const override;
    bool contains(const QString& key) const override;
    bool setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    void registerDefaults(const QVariantMap& defaults) override;

    /// Called (outside the store's lock, on the writing thread) with the copy's path.
    std::function<void(const QString& copy)> brokenFileKept;

private:
    /// Under the lock: the copy made, if this first write found the file broken.
    QString keepBrokenFileOnce();
    void announce(const QString& copy) const;

    QString m_filePath;
    bool m_writeChecked = false;
    mutable QMutex m_mutex;
    QVariantMap m_defaults;
};
