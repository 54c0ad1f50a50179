#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

/// The per-user key-value store behind every persisted setting.
///
/// Contract: every member is synchronous, never blocks on the network and may be called from
/// any thread at any time; implementations serialise access themselves. Registered defaults
/// live in memory only: `value` falls back to them for keys that were never stored, and they
/// are never written to the persistent store. Values stored by another process become visible
/// at the next read.
class SettingsStore
{
public:
    virtual ~SettingsStore() = default;

    /// The stored value, else the registered default, else an invalid QVariant.
    virtual QVariant value(const QString& key) const = 0;
    /// Whether the key holds a stored value (registered defaults do not count).
    virtual bool contains(const QString& key) const = 0;
    /// Whether the value reached the persistent store (a full disk or a folder that cannot be
    /// written say false).
    virtual bool setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
    /// Replaces the registered defaults. Nothing is written.
    virtual void registerDefaults(const QVariantMap& defaults) = 0;
};
