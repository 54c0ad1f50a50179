#include "IniSettingsStore.h"

#include <QMutexLocker>
#include <QSettings>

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

void IniSettingsStore::setValue(const QString& key, const QVariant& value)
{
    QMutexLocker lock(&m_mutex);
    QSettings settings(m_filePath, QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
}

void IniSettingsStore::remove(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    QSettings settings(m_filePath, QSettings::IniFormat);
    settings.remove(key);
    settings.sync();
}

void IniSettingsStore::registerDefaults(const QVariantMap& defaults)
{
    QMutexLocker lock(&m_mutex);
    m_defaults = defaults;
}
