#pragma once

#include "config/MountSpec.h"
#include "core/DovrelLog.h"
#include "mount/EngineStatus.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class MountEngine;
class NetworkDiscovery;
class QCheckBox;
class QLabel;
class QListWidget;
class QSlider;
class QVBoxLayout;
class StatusPill;

/// The overall state, the last check and one row per configured mount with its actions. Each
/// part follows its own change of the model: the pill the overall state, the caption the last
/// check, and a row its mount's status; the rows are laid out afresh only when mounts come, go
/// or change places.
class StatusPane : public QWidget
{
    Q_OBJECT

public:
    explicit StatusPane(MountEngine* engine, QWidget* parent = nullptr);

    static QColor pillColor(EngineStatus status);

    /// While no mount is configured, the pane points the way to the first one: the SMB servers
    /// `discovery` finds on this network, each listing its shares in Browse when picked (`browse`
    /// with the address to list), and Browse itself (`browse` with no address).
    void offerNetwork(NetworkDiscovery* discovery, std::function<void(const QString& host)> browse);

private:
    /// One mount's row as shown.
    struct Row
    {
        QString id;
        QString name;
        ShareStatus status;
        QString label; ///< the status as the user reads it: a mount shown where ~/NAS leads

        friend bool operator==(const Row&, const Row&) = default;
    };

    void showStatus();
    void showLastCheck();
    /// The desktop's login for the share, else Dovrel's own.
    void logIn(const QString& id);
    void showLoginDialog(const MountSpec& spec, const QString& why);
    void showRows();
    QWidget* makeRow(const Row& row, bool first);

    QPointer<MountEngine> m_engine;
    StatusPill* m_pill;
    QLabel* m_lastChecked;
    QVBoxLayout* m_rows;
    /// The first screen, shown while no mount is configured.
    QWidget* makeFirstSteps();

    std::optional<QList<Row>> m_shownRows; ///< none before the first showing
    QList<QWidget*> m_rowWidgets;          ///< one per shown row, or the first steps
    QPointer<NetworkDiscovery> m_discovery;
    std::function<void(const QString& host)> m_browse;
};

/// Launch at login, automatic mounting, the heartbeat, offline sync on metered connections and
/// the recovery rules.
class BehaviorPane : public QWidget
{
    Q_OBJECT

public:
    explicit BehaviorPane(MountEngine* engine, QWidget* parent = nullptr);

    static QString recoveryText(double healthTimeout, int failLimit, double failBackoff);
    QSlider* intervalSlider() const { return m_interval; }
    QCheckBox* loginSwitch() const { return m_login; }
    QLabel* loginError() const { return m_loginError; }
    QCheckBox* pauseOnMeteredSwitch() const { return m_pauseOnMetered; }

private:
    QPointer<MountEngine> m_engine;
    QCheckBox* m_login;
    QLabel* m_loginError;
    QSlider* m_interval;
    QCheckBox* m_pauseOnMetered;
};

/// The live tail of the activity log, each line coloured by the kind its maker gave it.
class LogsPane : public QWidget
{
    Q_OBJECT

public:
    explicit LogsPane(DovrelLog* log, QWidget* parent = nullptr);

    static QColor colorOf(LogKind kind);
    QListWidget* list() const { return m_list; }

private:
    /// Brings the list up to the log's recent lines: rows that went out of it are taken from the
    /// top and new ones added at the bottom, not every row made again (a burst of ten thousand
    /// lines would otherwise hold the window for a minute). Asked for at most once per turn of
    /// the event loop, however many lines came meanwhile.
    void redraw();
    void scheduleRedraw();
    void addRow(const QString& line, LogKind kind);

    QPointer<DovrelLog> m_log;
    QListWidget* m_list;
    QStringList m_shown; ///< the lines the rows show, in order
    bool m_redrawQueued = false;
};

/// Four steps to a server that mounts without Dovrel ever handling a password.
class SetupGuidePane : public QWidget
{
    Q_OBJECT

public:
    explicit SetupGuidePane(QWidget* parent = nullptr);
};

/// The application's identity and version.
class AboutPane : public QWidget
{
    Q_OBJECT

public:
    explicit AboutPane(const QString& version, QWidget* parent = nullptr);
};

