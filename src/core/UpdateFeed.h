#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

/// The newest release an appcast feed names (RSS items, each with a version and a link).
struct FeedRelease
{
    QString version;
    QUrl downloadPage;
};

namespace UpdateFeed {

/// Compares dotted versions number by number: "1.10" is newer than "1.9" and "1.0" equals
/// "1.0.0". A part that is not a number counts as 0. Negative, zero or positive like strcmp.
int compareVersions(const QString& a, const QString& b);

/// The newest item of an appcast: its version from `sparkle:shortVersionString` or
/// `sparkle:version` (as an element or on the enclosure), its page from `link`, else the
/// enclosure's URL. Only http(s) pages count: a feed cannot make Dovrel open anything else.
/// Nullopt, with the reason in `error`, when the feed is not such a document.
std::optional<FeedRelease> newest(const QByteArray& feed, QString* error = nullptr);

/// Whether a feed may be read from this address: https, or http on this computer only.
bool acceptableFeedUrl(const QUrl& url);

} // namespace UpdateFeed
