#include "mount/EngineModel.h"
#include "mount/EngineStatus.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QSignalSpy>

namespace {

// Sets the user's locale for one test.
class LocaleScope
{
public:
    explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(m_previous); }

private:
    QLocale m_previous;
};

} // namespace

TEST(EngineStatus, LabelsAndSymbols)
{
    const struct
    {
        EngineStatus status;
        const char16_t* label;
        const char* symbol;
    } rows[] = {
        {EngineStatus::paused, u"Auto-mount paused", "externaldrive.badge.minus"},
        {EngineStatus::unreachable, u"NAS unreachable", "externaldrive.badge.xmark"},
        {EngineStatus::noCredential, u"No keyring credential", "externaldrive.badge.questionmark"},
        {EngineStatus::allMounted, u"All shares mounted", "externaldrive.fill.badge.checkmark"},
        {EngineStatus::partial, u"Some shares not mounted", "externaldrive.badge.exclamationmark"},
        {EngineStatus::working, u"Checking\u2026", "externaldrive.badge.timelapse"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(EngineStatuses::label(row.status), QString::fromUtf16(row.label));
        EXPECT_EQ(EngineStatuses::symbolName(row.status), QLatin1String(row.symbol));
    }
}

TEST(ShareStatus, LabelsAndGoodness)
{
    const struct
    {
        ShareStatus status;
        const char16_t* label;
        bool good;
    } rows[] = {
        {ShareStatus::mounted(QStringLiteral("/run/user/1000/Dovrel/Volumes/Media")),
         u"Mounted at /run/user/1000/Dovrel/Volumes/Media", true},
        {ShareStatus::staleSuspected(QStringLiteral("/v/Media")), u"Not responding \u2014 confirming\u2026",
         false},
        {ShareStatus::noCredential(QStringLiteral("nas.local")),
         u"No saved password for nas.local", false},
        {ShareStatus::unmounted(), u"Not mounted", false},
        {ShareStatus(), u"Not mounted", false},
        {ShareStatus::mounting(), u"Mounting\u2026", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.status.label(), QString::fromUtf16(row.label));
        EXPECT_EQ(row.status.isGood(), row.good);
    }
    EXPECT_EQ(ShareStatus::mounted(QStringLiteral("/a")), ShareStatus::mounted(QStringLiteral("/a")));
    EXPECT_NE(ShareStatus::mounted(QStringLiteral("/a")), ShareStatus::mounted(QStringLiteral("/b")));
    EXPECT_NE(ShareStatus::mounted(QStringLiteral("/a")), ShareStatus::staleSuspected(QStringLiteral("/a")));
    EXPECT_EQ(ShareStatus::unmounted(), ShareStatus());
}

TEST(ShareStatus, BackoffShowsShortTimeOfDayWithoutDate)
{
    const QDateTime today(QDate(2026, 12, 12), QTime(14, 5, 40));
    const QDateTime afterMidnight(QDate(2026, 12, 13), QTime(0, 30));
    {
        LocaleScope british(QLocale(QLocale::English, QLocale::UnitedKingdom));
        EXPECT_EQ(ShareStatus::backoff(today).label(), QStringLiteral("Backing off until 14:05"));
        EXPECT_EQ(ShareStatus::backoff(afterMidnight).label(), QStringLiteral("Backing off until 00:30"));
    }
    {
        LocaleScope american(QLocale(QLocale::English, QLocale::UnitedStates));
        const QString label = ShareStatus::backoff(today).label();
        EXPECT_TRUE(label.startsWith(QStringLiteral("Backing off until 2:05"))) << label.toStdString();
        EXPECT_TRUE(label.endsWith(QStringLiteral("PM"))) << label.toStdString();
        EXPECT_FALSE(label.contains(QStringLiteral("12"))) << "no date: " << label.toStdString();
    }
    // A time in another zone is shown in local time.
    EXPECT_EQ(ShareStatus::backoff(today.toUTC()).label(), ShareStatus::backoff(today).label());
    EXPECT_FALSE(ShareStatus::backoff(today).isGood());
    EXPECT_NE(ShareStatus::backoff(today), ShareStatus::backoff(afterMidnight));
}

TEST(EngineModel, StartsWorkingAndAnnouncesOnlyChangesButEveryCheck)
{
    EngineModel model;
    EXPECT_EQ(model.status(), EngineStatus::working);
    EXPECT_TRUE(model.shareStatuses().isEmpty());
    EXPECT_FALSE(model.lastCheck().isValid());

    QSignalSpy statusSpy(&model, &EngineModel::statusChanged);
    QSignalSpy sharesSpy(&model, &EngineModel::shareStatusesChanged);
    QSignalSpy checkSpy(&model, &EngineModel::lastCheckChanged);
    const QHash<QString, ShareStatus> mounted{
        {QStringLiteral("smb|nas|media"), ShareStatus::mounted(QStringLiteral("/v/Media"))}};
    const QDateTime now = QDateTime::currentDateTime();
    // Two checks that found the same: the second changes nothing but the last check.
    for (int check = 0; check < 2; ++check) {
        model.setShareStatuses(mounted);
        model.setLastCheck(now);
        model.setStatus(EngineStatus::allMounted);
    }
    EXPECT_EQ(statusSpy.count(), 1);
    EXPECT_EQ(sharesSpy.count(), 1);
    EXPECT_EQ(checkSpy.count(), 2) << "every completed check is announced, even at the same time stamp";
    EXPECT_EQ(model.status(), EngineStatus::allMounted);
    EXPECT_EQ(model.shareStatuses().value(QStringLiteral("smb|nas|media")).path(), QStringLiteral("/v/Media"));
    EXPECT_EQ(model.lastCheck(), now);

    // A change of one share's status, even of its payload only, is announced.
    model.setShareStatuses({{QStringLiteral("smb|nas|media"), ShareStatus::mounted(QStringLiteral("/v/Media-1"))}});
    model.setStatus(EngineStatus::partial);
    EXPECT_EQ(sharesSpy.count(), 2);
    EXPECT_EQ(statusSpy.count(), 2);
}
