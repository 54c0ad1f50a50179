#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

/// Requests from a second launch ("--mount", "--check") to the running instance, carried as
/// session-bus signals. The running instance also owns the bus name, which tells a second
/// launch whether anybody is listening.
namespace RemoteRequests {

inline const QString objectPath = QStringLiteral("/com/vemsta/dovrel");
inline const QString interfaceName = QStringLiteral("com.vemsta.dovrel");
inline const QString serviceName = QStringLiteral("com.vemsta.dovrel");
inline const QString mountAll = QStringLiteral("mountAll");
inline const QString check = QStringLiteral("check");

/// The signal member the first recognised switch asks for; later arguments are not looked at
/// and unknown ones are skipped. `arguments` excludes the program name.
std::optional<QString> requestForArguments(const QStringList& arguments);

enum class SendOutcome { delivered, noListener, noBus };

/// Emits the signal on the session bus and reports whether a running instance was there to
/// hear it. Blocks for at most a short bus round trip.
SendOutcome send(const QString& member, QDBusConnection bus = QDBusConnection::sessionBus());

/// Asks the running instance to show its settings window; whether it answered.
bool askToShowSettings(QDBusConnection bus = QDBusConnection::sessionBus());

/// The one-line note for standard error, empty when the request was delivered.
QString describe(SendOutcome outcome);

} // namespace RemoteRequests

/// Listens for the two requests in the running instance.
class RequestReceiver : public QObject
{
    Q_OBJECT

public:
    enum class ListenOutcome { listening, noBus, alreadyRunning };

    explicit RequestReceiver(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    /// Claims the bus name and subscribes to the signals. `alreadyRunning` means another
    /// instance owns the name; nothing is subscribed then.
    ListenOutcome listen();

Q_SIGNALS:
    void mountAllRequested();
    void checkRequested();

private Q_SLOTS:
    void onMountAll();
    void onCheck();

private:
    QDBusConnection m_bus;
};
