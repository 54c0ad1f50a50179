#pragma once

#include "platform/SettingsStore.h"

#include <QMutex>

/// The settings store on Linux: an INI file written through QSettings.
///
/// Each access opens a short-lived QSettings on the file (Qt shares the parsed file between
/// them and re-reads it when another process changed it), so a running instance sees changes
/// made by `dovrelctl` or by hand at its next read. Writes reach the disk before `setValue`
/// returns. A byte-array value is stored in QSettings' `@ByteArray(...)` form.
class IniSettingsStore : public SettingsStore
{
public:
    explicit IniSettingsStore(const QString& filePath);

    QString filePath() const { return m_filePath; }

    QVariant value(const QString& key) const override;
    bool contains(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    void registerDefaults(const QVariantMap& defaults) override;

private:
    QString m_filePath;
    mutable QMutex m_mutex;
    QVariantMap m_defaults;
};
