#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <functional>

/// "Check for Updates…": reads the appcast feed at the configured address and tells the user
/// whether a newer version exists, with a button that opens its download page. A quiet check
/// runs once a day and only speaks when there is something newer. Nothing is downloaded or run.
/// Main thread.
class UpdateChecker : public QObject
{
    Q_OBJECT
public:
    struct Outcome
    {
        enum class Kind { upToDate, newer, failed };
        Kind kind = Kind::failed;
        QString version; ///< the newer version
        QUrl page;       ///< its download page
        QString error;
    };

    static constexpr int kTransferTimeoutMs = 15000;
    static constexpr qint64 kMaxFeedBytes = 1024 * 1024;
    static constexpr int kDailyMs = 24 * 60 * 60 * 1000;
    static constexpr int kFirstQuietCheckMs = 2 * 60 * 1000;

    UpdateChecker(QUrl feed, QString currentVersion, QObject* parent = nullptr);

    /// The feed address: the settings key `updateFeedURL`, else the one built in; invalid when
    /// neither is set or it is neither https nor http on this computer.
    static QUrl configuredFeed();

    /// Shows the outcome; message boxes unless a test replaces it. `quiet` checks show only a
    /// newer version.
    std::function<void(const Outcome&, bool quiet)> present;

    Q_INVOKABLE void checkForUpdates();
    void checkQuietly();
    void startDailyChecks();

Q_SIGNALS:
    void checked(const UpdateChecker::Outcome& outcome);

private:
    void check(bool quiet);
    void showOutcome(const Outcome& outcome, bool quiet);

    QUrl m_feed;
    QString m_current;
    QNetworkAccessManager m_network;
    QTimer m_daily;
};
