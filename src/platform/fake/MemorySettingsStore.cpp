#include "MemorySettingsStore.h"

#include <QMutexLocker>

MemorySettingsStore::MemorySettingsStore(const QVariantMap& stored) : m_stored(stored) {}

QVariantMap MemorySettingsStore::stored() const
{
    QMutexLocker lock(&m_mutex);
    return m_stored;
}

QVariant MemorySettingsStore::value(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_stored.constFind(key);
    return it != m_stored.cend() ? *it : m_defaults.value(key);
}

bool MemorySettingsStore::contains(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_stored.contains(key);
}

bool MemorySettingsStore::setValue(const QString& key, const QVariant& value)
{
    QMutexLocker lock(&m_mutex);
    if (failWrites) {
        return false;
    }
    m_stored.insert(key, value);
    return true;
}

void MemorySettingsStore::remove(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    m_stored.remove(key);
}

void MemorySettingsStore::registerDefaults(const QVariantMap& defaults)
{
    QMutexLocker lock(&m_mutex);
    m_defaults = defaults;
}
