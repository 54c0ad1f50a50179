#include "DiscoverCommand.h"

#include "core/PlainText.h"
#include "ctl/ListCommand.h"
#include "discover/NetworkDiscovery.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

const char* const kDiscoverUsage =
    "  discover [--wait SECONDS]\n"
    "                the SMB, WebDAV and SFTP servers announced on this network (through\n"
    "                Avahi), listening SECONDS for them (default 3); connect to the\n"
    "                address shown, which works where NAME.local does not resolve\n";

namespace {

constexpr double kDefaultWaitSeconds = 3;
constexpr double kLongestWaitSeconds = 3600;

// Names come from the network: no escape sequence in them reaches the terminal.
void out(const QString& text)
{
    const QByteArray bytes = PlainText::forTerminal(text).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

void note(const QString& message)
{
    std::fprintf(stderr, "dovrelctl: %s\n", PlainText::forTerminal(message).toLocal8Bit().constData());
}

int fail(const QString& message, int code = 1)
{
    note(message);
    return code;
}

// Said when the listening ended while Avahi was still answering: the list may be missing the
// servers whose answers were on their way.
QString stillArrivingNote(double listenedSeconds)
{
    const double longer =
        std::min(kLongestWaitSeconds, std::max(2 * kDefaultWaitSeconds, std::ceil(2 * listenedSeconds)));
    return QStringLiteral(
               "stopped listening after %1 s while answers were still arriving; run again with --wait %2 "
               "for a fuller list")
        .arg(QString::number(std::round(listenedSeconds * 10) / 10), QString::number(longer));
}

QJsonObject toJson(const DiscoveredServer& server)
{
    return QJsonObject{{QStringLiteral("name"), server.name},
                       {QStringLiteral("kind"), ServiceKinds::id(server.kind)},
                       {QStringLiteral("type"), ServiceKinds::serviceType(server.kind)},
                       {QStringLiteral("host"), server.hostName},
                       {QStringLiteral("address"), server.address},
                       {QStringLiteral("port"), int(server.port)},
                       {QStringLiteral("path"), server.path},
                       {QStringLiteral("user"), server.user}};
}

} // namespace

int discoverCommand(const QStringList& arguments, bool asJson)
{
    double wait = kDefaultWaitSeconds;
    QStringList rest = arguments;
    while (!rest.isEmpty()) {
        const QString option = rest.takeFirst();
        if (option != QLatin1String("--wait") || rest.isEmpty()) {
            return fail(QStringLiteral("unknown option for discover: ") + option, 2);
        }
        bool ok = false;
        const QString given = rest.takeFirst();
        wait = given.toDouble(&ok);
        if (!ok || !std::isfinite(wait) || wait < 0 || wait > kLongestWaitSeconds) {
            return fail(QStringLiteral("--wait takes a number of seconds from 0 to 3600, not \"") + given +
                            QLatin1Char('"'),
                        2);
        }
    }

    NetworkDiscovery discovery;
    // Listens for the whole wait (answers trickle in), unless there is no Avahi to listen to;
    // a wait that ends before Avahi answered at all goes on until it has.
    bool waited = false;
    const auto quitWhenDone = [&discovery, &waited] {
        const NetworkDiscovery::State state = discovery.state();
        if (state == NetworkDiscovery::State::unavailable || (waited && state != NetworkDiscovery::State::starting)) {
            QCoreApplication::quit();
        }
    };
    QObject::connect(&discovery, &NetworkDiscovery::changed, &discovery, quitWhenDone);
    QTimer::singleShot(int(std::lround(wait * 1000)), &discovery, [&waited, quitWhenDone] {
        waited = true;
        quitWhenDone();
    });
    QElapsedTimer listening;
    listening.start();
    discovery.start();
    QCoreApplication::exec();

    if (discovery.state() != NetworkDiscovery::State::browsing) {
        return fail(NetworkDiscovery::unavailableText());
    }
    if (discovery.answersStillArriving()) {
        note(stillArrivingNote(double(listening.elapsed()) / 1000));
    }
    const QList<DiscoveredServer> servers = discovery.servers();
    if (asJson) {
        QJsonArray array;
        for (const DiscoveredServer& server : servers) {
            array.append(toJson(server));
        }
        out(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
        return 0;
    }
    if (servers.isEmpty()) {
        out(QStringLiteral("No server announces itself on this network.\n"));
        return 0;
    }
    QList<ListCommand::Row> rows;
    for (const DiscoveredServer& server : servers) {
        rows.append({server.name, ServiceKinds::label(server.kind), server.hostName, server.address,
                     QString::number(server.port), server.path.isEmpty() ? QString() : QLatin1Char('/') + server.path});
    }
    out(ListCommand::table({QStringLiteral("NAME"), QStringLiteral("KIND"), QStringLiteral("HOST"),
                            QStringLiteral("ADDRESS"), QStringLiteral("PORT"), QStringLiteral("PATH")},
                           rows));
    return 0;
}
