#include "RemoteRequests.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace RemoteRequests {

std::optional<QString> requestForArguments(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--mount")) {
            return mountAll;
        }
        if (argument == QLatin1String("--check")) {
            return check;
        }
    }
    return std::nullopt;
}

SendOutcome send(const QString& member, QDBusConnection bus)
{
    if (!bus.isConnected()) {
        return SendOutcome::noBus;
    }
    bus.send(QDBusMessage::createSignal(objectPath, interfaceName, member));
    // A blocking round trip on the same connection also guarantees the signal left before we
    // exit.
    const bool listening = bus.interface() && bus.interface()->isServiceRegistered(serviceName).value();
    return listening ? SendOutcome::delivered : SendOutcome::noListener;
}

bool askToShowSettings(QDBusConnection bus)
{
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, QStringLiteral("com.vemsta.dovrel.Control"),
                                                       QStringLiteral("Show"));
    call << QString();
    return bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

QString describe(SendOutcome outcome)
{
    switch (outcome) {
    case SendOutcome::delivered:
        return {};
    case SendOutcome::noListener:
        return QStringLiteral("dovrel: Dovrel is not running; the request was not received");
    case SendOutcome::noBus:
        return QStringLiteral("dovrel: no session bus; the request cannot reach a running Dovrel");
    }
    return {};
}

} // namespace RemoteRequests

RequestReceiver::RequestReceiver(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus))
{}

RequestReceiver::ListenOutcome RequestReceiver::listen()
{
    if (!m_bus.isConnected() || !m_bus.interface()) {
        return ListenOutcome::noBus;
    }
    const auto reply = m_bus.interface()->registerService(RemoteRequests::serviceName,
                                                          QDBusConnectionInterface::DontQueueService,
                                                          QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        return ListenOutcome::noBus;
    }
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        return ListenOutcome::alreadyRunning;
    }
    m_bus.connect(QString(), RemoteRequests::objectPath, RemoteRequests::interfaceName,
                  RemoteRequests::mountAll, this, SLOT(onMountAll()));
    m_bus.connect(QString(), RemoteRequests::objectPath, RemoteRequests::interfaceName, RemoteRequests::check,
                  this, SLOT(onCheck()));
    return ListenOutcome::listening;
}

void RequestReceiver::onMountAll()
{
    Q_EMIT mountAllRequested();
}

void RequestReceiver::onCheck()
{
    Q_EMIT checkRequested();
}
