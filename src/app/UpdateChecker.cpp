#include "UpdateChecker.h"

#include "ui/PlainMessageBox.h"
#include "config/Config.h"
#include "core/DovrelLog.h"
#include "core/UpdateFeed.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPushButton>

UpdateChecker::UpdateChecker(QUrl feed, QString currentVersion, QObject* parent)
    : QObject(parent)
    , m_feed(std::move(feed))
    , m_current(std::move(currentVersion))
{
    present = [this](const Outcome& outcome, bool quiet) { showOutcome(outcome, quiet); };
    m_daily.setInterval(kDailyMs);
    connect(&m_daily, &QTimer::timeout, this, &UpdateChecker::checkQuietly);
}

QUrl UpdateChecker::configuredFeed()
{
    QString text = Config::updateFeedURL();
    if (text.isEmpty()) {
        text = QStringLiteral(DOVREL_UPDATE_FEED_URL);
    }
    const QUrl url(text);
    return UpdateFeed::acceptableFeedUrl(url) ? url : QUrl();
}

void UpdateChecker::checkForUpdates()
{
    check(false);
}

void UpdateChecker::checkQuietly()
{
    check(true);
}

void UpdateChecker::startDailyChecks()
{
    QTimer::singleShot(kFirstQuietCheckMs, this, &UpdateChecker::checkQuietly);
    m_daily.start();
}

void UpdateChecker::check(bool quiet)
{
    QNetworkRequest request(m_feed);
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Dovrel/") + m_current);
    // Redirects are followed only where they stay as safe (never from https to http).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = m_network.get(request);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxFeedBytes) {
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, quiet] {
        reply->deleteLater();
        Outcome outcome;
        if (reply->error() != QNetworkReply::NoError) {
            outcome.error = reply->errorString();
        } else {
            QString reason;
            const std::optional<FeedRelease> release = UpdateFeed::newest(reply->read(kMaxFeedBytes), &reason);
            if (!release) {
                outcome.error = reason;
            } else if (UpdateFeed::compareVersions(release->version, m_current) > 0) {
                outcome = {Outcome::Kind::newer, release->version, release->downloadPage, {}};
            } else {
                outcome.kind = Outcome::Kind::upToDate;
            }
        }
        if (outcome.kind == Outcome::Kind::failed) {
            DovrelLog::shared().log(QStringLiteral("update check failed: ") + outcome.error, LogKind::problem);
        } else if (outcome.kind == Outcome::Kind::newer) {
            DovrelLog::shared().log(QStringLiteral("update check: Dovrel ") + outcome.version + QStringLiteral(" is available"));
        }
        Q_EMIT checked(outcome);
        if (present && (!quiet || outcome.kind == Outcome::Kind::newer)) {
            present(outcome, quiet);
        }
    });
}

void UpdateChecker::showOutcome(const Outcome& outcome, bool)
{
    auto* box = new PlainMessageBox(); // the version and the error come from the feed's server
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Software Update"));
    switch (outcome.kind) {
    case Outcome::Kind::upToDate:
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("You're up to date."));
        box->setInformativeText(QStringLiteral("Dovrel %1 is the newest version.").arg(m_current));
        break;
    case Outcome::Kind::newer: {
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("Dovrel %1 is available.").arg(outcome.version));
        box->setInformativeText(QStringLiteral("You have %1. The download page tells you how to install it.").arg(m_current));
        QPushButton* open = box->addButton(QStringLiteral("Download Page"), QMessageBox::AcceptRole);
        box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
        const QUrl page = outcome.page;
        connect(open, &QPushButton::clicked, box, [page] { QDesktopServices::openUrl(page); });
        break;
    }
    case Outcome::Kind::failed:
        box->setIcon(QMessageBox::Warning);
        box->setText(QStringLiteral("Could not check for updates."));
        box->setInformativeText(outcome.error);
        break;
    }
    box->show();
    box->raise();
}
