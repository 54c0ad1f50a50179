#pragma once

#include <QObject>
#include <QString>

/// Says which setting this process just saved through `Config`, so whatever depends on it
/// (the heartbeat's period, the mount engine's pause, the windows) follows at once instead of
/// at its next read. Emitted on the thread that saved it; receivers on another thread get it
/// queued. Changes made by another process (dovrelctl, a hand edit) are not seen here; they
/// take effect at the next read.
class SettingsChanges : public QObject
{
    Q_OBJECT
public:
    static SettingsChanges& instance();

Q_SIGNALS:
    /// `key` is one of `SettingsKey`'s or `SyncKey`'s names.
    void changed(const QString& key);

private:
    SettingsChanges() = default;
};
