#include "UpdateFeed.h"

#include "core/PlainText.h"

#include <QHostAddress>
#include <QStringList>
#include <QXmlStreamReader>

namespace UpdateFeed {

int compareVersions(const QString& a, const QString& b)
{
    const QStringList left = a.trimmed().split(QLatin1Char('.'));
    const QStringList right = b.trimmed().split(QLatin1Char('.'));
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qlonglong l = i < left.size() ? left.at(i).toLongLong() : 0;
        const qlonglong r = i < right.size() ? right.at(i).toLongLong() : 0;
        if (l != r) {
            return l < r ? -1 : 1;
        }
    }
    return 0;
}

namespace {

constexpr qsizetype kMaxVersionLength = 64;


bool webPage(const QUrl& url)
{
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) &&
           !url.host().isEmpty();
}

} // namespace

std::optional<FeedRelease> newest(const QByteArray& feed, QString* error)
{
    QXmlStreamReader xml(feed);
    std::optional<FeedRelease> best;
    FeedRelease current;
    QUrl enclosure;
    bool inItem = false;
    bool sawRss = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QString name = xml.qualifiedName().toString();
            if (name == QLatin1String("rss")) {
                sawRss = true;
            } else if (name == QLatin1String("item")) {
                inItem = true;
                current = {};
                enclosure = QUrl();
            } else if (inItem && name == QLatin1String("sparkle:shortVersionString")) {
                current.version = xml.readElementText().trimmed();
            } else if (inItem && name == QLatin1String("sparkle:version") && current.version.isEmpty()) {
                current.version = xml.readElementText().trimmed();
            } else if (inItem && name == QLatin1String("link")) {
                current.downloadPage = QUrl(xml.readElementText().trimmed());
            } else if (inItem && name == QLatin1String("enclosure")) {
                const QXmlStreamAttributes attributes = xml.attributes();
                enclosure = QUrl(attributes.value(QLatin1String("url")).toString());
                if (current.version.isEmpty()) {
                    current.version = attributes.value(QLatin1String("sparkle:shortVersionString")).toString();
                }
                if (current.version.isEmpty()) {
                    current.version = attributes.value(QLatin1String("sparkle:version")).toString();
                }
            }
        } else if (xml.isEndElement() && xml.qualifiedName() == QLatin1String("item")) {
            inItem = false;
            // The feed's text is shown and logged, never obeyed: one plain line.
            current.version = PlainText::withoutControls(current.version).trimmed().left(kMaxVersionLength);
            if (!webPage(current.downloadPage)) {
                current.downloadPage = enclosure;
            }
            if (!current.version.isEmpty() && webPage(current.downloadPage) &&
                (!best || compareVersions(current.version, best->version) > 0)) {
                best = current;
            }
        }
    }
    QString reason;
    if (xml.hasError()) {
        reason = QStringLiteral("the update feed is not valid XML (%1)").arg(xml.errorString());
    } else if (!sawRss) {
        reason = QStringLiteral("the update feed is not an RSS feed");
    } else if (!best) {
        reason = QStringLiteral("the update feed names no release with a version and a web page");
    }
    if (!reason.isEmpty()) {
        if (error) {
            *error = reason;
        }
        return std::nullopt;
    }
    return best;
}

bool acceptableFeedUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    if (url.scheme() == QLatin1String("https")) {
        return true;
    }
    return url.scheme() == QLatin1String("http") &&
           (url.host() == QLatin1String("localhost") || QHostAddress(url.host()).isLoopback());
}

} // namespace UpdateFeed
