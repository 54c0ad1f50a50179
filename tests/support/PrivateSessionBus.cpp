#include "PrivateSessionBus.h"

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QThread>

namespace {

int g_busCount = 0;

} // namespace

PrivateSessionBus::PrivateSessionBus()
    : m_connectionName(QStringLiteral("dovrel-test-bus-%1").arg(++g_busCount))
{
    const QString socket = m_dir.path() + QStringLiteral("/bus");
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                    QStringLiteral("--print-address=1"), QStringLiteral("--address=unix:path=") + socket});
    if (!m_daemon.waitForStarted(5000)) {
        return;
    }
    QDeadlineTimer deadline(10000);
    while (!m_daemon.canReadLine() && !deadline.hasExpired()) {
        m_daemon.waitForReadyRead(100);
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

PrivateSessionBus::~PrivateSessionBus()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(5000)) {
        m_daemon.kill();
        m_daemon.waitForFinished(2000);
    }
}

QDBusConnection PrivateSessionBus::connection() const
{
    return QDBusConnection::connectToBus(m_address, m_connectionName);
}

bool PrivateSessionBus::waitForName(const QString& name, int timeoutMs) const
{
    const QDBusConnection bus = connection();
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (bus.interface() && bus.interface()->isServiceRegistered(name).value()) {
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}
