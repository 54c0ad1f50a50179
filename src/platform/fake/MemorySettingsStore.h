#pragma once

#include "platform/SettingsStore.h"

#include <QMutex>

#include <atomic>

/// An in-memory settings store for tests, with the same registered-defaults semantics as the
/// real one. `stored()` shows exactly what would be on disk.
class MemorySettingsStore : public SettingsStore
{
public:
    MemorySettingsStore() = default;
    explicit MemorySettingsStore(const QVariantMap& stored);

    QVariantMap stored() const;

    QVariant value(const QString& key) const override;
    bool contains(const QString& key) const override;
    bool setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    void registerDefaults(const QVariantMap& defaults) override;

    /// Every write fails, as on a full disk.
    std::atomic<bool> failWrites = false;

private:
    mutable QMutex m_mutex;
    QVariantMap m_stored;
    QVariantMap m_defaults;
};
