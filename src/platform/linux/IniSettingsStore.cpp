#include "IniSettingsStore.h"

#include <QDateTime>
#include <QFile>
#include <QMutexLocker>
#include <QSettings>
#include <QTemporaryFile>

IniSettingsStore::IniSettingsStore(const QString& filePath) : m_filePath(filePath) {}

QVariant IniSettingsStore::value(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    QSettings settings(m_filePath, QSettings::IniFormat);
    if (settings.contains(key)) {
        return settings.value(key);
    }
    return m_defaults.value(key);
}

bool IniSettingsStore::contains(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    QSettings settings(m_filePath, QSettings::IniFormat);
    return settings.contains(key);
}

namespace {

/// Whether QSettings reads every line of the file. Parsed from a private copy: QSettings shares
/// one parsed file between its instances, and a file it has parsed before reports no error.
bool parsesCleanly(const QString& path)
{
    QFile original(path);
    QTemporaryFile copy;
    if (!original.open(QIODevice::ReadOnly) || !copy.open()) {
        return true;
    }
    copy.write(original.readAll());
    copy.close();
    const QSettings probe(copy.fileName(), QSettings::IniFormat);
    (void)probe.allKeys(); // the file is read, and its status known, at the first access
    return probe.status() != QSettings::FormatError;
}

} // namespace

QString IniSettingsStore::keepBrokenFileOnce()
{
    if (m_writeChecked) {
        return {};
    }
    m_writeChecked = true;
    if (!QFile::exists(m_filePath)) {
        return {};
    }
    if (parsesCleanly(m_filePath)) {
        return {};
    }
    const QString base =
        m_filePath + QStringLiteral(".broken-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString copy = base;
    for (int n = 1; QFile::exists(copy); ++n) {
        copy = base + QLatin1Char('-') + QString::number(n);
    }
    if (!QFile::copy(m_filePath, copy)) {
        return {};
    }
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    return copy;
}

void IniSettingsStore::announce(const QString& copy) const
{
    if (!copy.isEmpty() && brokenFileKept) {
        brokenFileKept(copy);
    }
}

bool IniSettingsStore::setValue(const QString& key, const QVariant& value)
{
    QString kept;
    bool written = false;
    {
        QMutexLocker lock(&m_mutex);
        kept = keepBrokenFileOnce();
        QSettings settings(m_filePath, QSettings::IniFormat);
        settings.setValue(key, value);
        settings.sync();
        written = settings.status() == QSettings::NoError;
    }
    announce(kept);
    return written;
}

void IniSettingsStore::remove(const QString& key)
{
    QString kept;
    {
        QMutexLocker lock(&m_mutex);
        kept = keepBrokenFileOnce();
        QSettings settings(m_filePath, QSettings::IniFormat);
        settings.remove(key);
        settings.sync();
    }
    announce(kept);
}

void IniSettingsStore::registerDefaults(const QVariantMap& defaults)
{
    QMutexLocker lock(&m_mutex);
    m_defaults = defaults;
}
