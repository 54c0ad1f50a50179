// A stand-in for NetworkManager on a test's private system bus: it owns NetworkManager's bus
// name and publishes the one property Dovrel reads, `Metered` (NMMetered: 0 unknown, 1 yes,
// 2 no, 3 guess-yes, 4 guess-no) on /org/freedesktop/NetworkManager, and announces changes with
// org.freedesktop.DBus.Properties.PropertiesChanged as NetworkManager does.
//
//   nm-standin INITIAL      prints "ready" once it owns the name; then reads commands, one a
//                           line, and prints "ok" when each is done:
//     metered N             sets Metered to N and announces it
//     connectivity N        announces a change of another property only
//     quit                  gives up the name and ends

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QSocketNotifier>
#include <QVariantMap>

#include <cstdio>
#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kPath = QStringLiteral("/org/freedesktop/NetworkManager");

void say(const char* word)
{
    std::printf("%s\n", word);
    std::fflush(stdout);
}

} // namespace

class NetworkManagerAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint Metered READ metered)
    Q_PROPERTY(uint Connectivity READ connectivity)

public:
    NetworkManagerAdaptor(QObject* parent, uint metered) : QDBusAbstractAdaptor(parent), m_metered(metered) {}

    uint metered() const { return m_metered; }
    uint connectivity() const { return m_connectivity; }

    void setMetered(uint value)
    {
        m_metered = value;
        announce(QStringLiteral("Metered"), value);
    }

    void setConnectivity(uint value)
    {
        m_connectivity = value;
        announce(QStringLiteral("Connectivity"), value);
    }

private:
    static void announce(const QString& property, uint value)
    {
        QDBusMessage signal =
            QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                       QStringLiteral("PropertiesChanged"));
        signal << kService << QVariantMap{{property, QVariant::fromValue(value)}} << QStringList();
        QDBusConnection::systemBus().send(signal);
    }

    uint m_metered;
    uint m_connectivity = 4; // full
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: nm-standin INITIAL-METERED\n");
        return 2;
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "nm-standin: no system bus\n");
        return 1;
    }
    QObject manager;
    auto* adaptor = new NetworkManagerAdaptor(&manager, QString::fromLatin1(argv[1]).toUInt());
    if (!bus.registerObject(kPath, &manager, QDBusConnection::ExportAdaptors) || !bus.registerService(kService)) {
        std::fprintf(stderr, "nm-standin: cannot own %s: %s\n", qPrintable(kService),
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    say("ready");

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QCoreApplication::quit(); // the test went away
            return;
        }
        pending.append(buffer, got);
        qsizetype end = 0;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = pending.left(end).trimmed().split(' ');
            pending.remove(0, end + 1);
            if (words.value(0) == "metered" && words.size() == 2) {
                adaptor->setMetered(words[1].toUInt());
            } else if (words.value(0) == "connectivity" && words.size() == 2) {
                adaptor->setConnectivity(words[1].toUInt());
            } else if (words.value(0) == "quit") {
                bus.unregisterService(kService);
                say("ok");
                QCoreApplication::quit();
                return;
            }
            say("ok");
        }
    });
    return QCoreApplication::exec();
}

#include "NetworkManagerStandIn.moc"
