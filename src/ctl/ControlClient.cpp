#include "ControlClient.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace {

const QString kService = QStringLiteral("com.vemsta.dovrel");
const QString kPath = QStringLiteral("/com/vemsta/dovrel");
const QString kInterface = QStringLiteral("com.vemsta.dovrel.Control");
constexpr int kCallTimeoutMs = 10000;

} // namespace

namespace ControlClient {

bool isRunning()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kService).value();
}

Reply call(const QString& method, const std::optional<QString>& argument)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    if (argument) {
        message << *argument;
    }
    const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return {false, reply.errorMessage()};
    }
    return {true, reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString()};
}

} // namespace ControlClient
