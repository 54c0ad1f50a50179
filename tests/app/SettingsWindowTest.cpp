#include "app/AppDelegate.h"
#include "core/AppSignals.h"
#include "app/MenuController.h"
#include "core/DovrelLog.h"
#include "config/Config.h"
#include "mount/MountEngine.h"
#include "platform/Paths.h"
#include "platform/linux/IniSettingsStore.h"
#include "support/FakeSettings.h"
#include "support/IdleEngine.h"
#include "support/PrivateHome.h"
#include "support/QtPrinters.h"
#include "ui/Desktop.h"
#include "ui/settings/Panes.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/settings/Widgets.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolButton>

namespace {

const MountSpec kMedia(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Media"));
const MountSpec kDocs(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Docs"));

QStringList buttonTexts(const QWidget* widget)
{
    QStringList texts;
    for (const QPushButton* button : widget->findChildren<QPushButton*>()) {
        texts.append(button->text());
    }
    return texts;
}

class SettingsUi : public ::testing::Test
{
protected:
    SettingsUi()
    {
        m_settings.emplace(QVariantMap{{SettingsKey::mounts, MountSpec::encodeList({kMedia, kDocs})}});
        m_engine = std::make_unique<MountEngine>(LiveMountBackend::make(), &m_log);
    }

    PrivateHome m_home;
    QTemporaryDir m_dir;
    DovrelLog m_log{m_dir.filePath(QStringLiteral("Dovrel.log"))};
    std::optional<FakeSettings> m_settings;
    std::unique_ptr<MountEngine> m_engine;
};

} // namespace

TEST(SettingsCategory, TitlesGroupsAndLookup)
{
    QStringList layout;
    for (const SettingsGroup& group : SettingsCategories::groups()) {
        QStringList titles;
        for (const SettingsCategory category : group.items) {
            titles.append(SettingsCategories::title(category));
        }
        layout.append(group.title + QLatin1Char(':') + titles.join(QLatin1Char(',')));
    }
    EXPECT_EQ(layout,
              (QStringList{QStringLiteral(":Status"), QStringLiteral("Connections:Servers,Shares,Browse"),
                           QStringLiteral("Sync:Offline Sync"), QStringLiteral("General:Behavior"),
                           QStringLiteral("Help:Setup Guide,Logs,About")}));
    EXPECT_EQ(SettingsCategories::fromTitle(QStringLiteral("Offline Sync")), SettingsCategory::sync);
    EXPECT_EQ(SettingsCategories::fromTitle(QStringLiteral("Settings")), std::nullopt);
    EXPECT_EQ(SettingsCategories::symbolName(SettingsCategory::connection), QStringLiteral("server.rack"));
}

TEST_F(SettingsUi, WindowSelectsByNotificationAndTogglesSidebar)
{
    SettingsWindow window(m_engine.get(), &m_log, QStringLiteral("1.2"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Dovrel Settings"));
    EXPECT_EQ(window.size(), QSize(820, 600));
    EXPECT_EQ(window.minimumSize(), QSize(680, 420));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::Tool)) << "no task-bar entry of its own";
    EXPECT_EQ(window.selection(), SettingsCategory::status);
    EXPECT_NE(qobject_cast<StatusPane*>(window.currentPane()), nullptr);

    Q_EMIT AppSignals::instance().selectCategory(QStringLiteral("Offline Sync"));
    EXPECT_EQ(window.selection(), SettingsCategory::sync);
    Q_EMIT AppSignals::instance().selectCategory(QStringLiteral("Settings"));
    Q_EMIT AppSignals::instance().selectCategory(QVariant(42));
    EXPECT_EQ(window.selection(), SettingsCategory::sync) << "only a text naming a category selects";
    Q_EMIT AppSignals::instance().selectCategory(QStringLiteral("About"));
    EXPECT_NE(qobject_cast<AboutPane*>(window.currentPane()), nullptr);

    EXPECT_EQ(window.sidebarToggle()->toolTip(), QStringLiteral("Hide sidebar"));
    window.toggleSidebar();
    EXPECT_FALSE(window.isSidebarShown());
    EXPECT_EQ(window.sidebarToggle()->toolTip(), QStringLiteral("Show sidebar"));
}

TEST_F(SettingsUi, StatusPaneRowsAndPill)
{
    StatusPane pane(m_engine.get());
    const auto pill = pane.findChild<StatusPill*>();
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->text(), QStringLiteral("Checking…"));
    EXPECT_EQ(pill->tint(), StatusPane::pillColor(EngineStatus::partial)) << "yellow before the first cycle";
    EXPECT_EQ(buttonTexts(pane.findChild<QWidget*>(kMedia.id())), QStringList{QStringLiteral("Mount")});

    EngineModel* model = m_engine->model();
    model->setShareStatuses({{kMedia.id(), ShareStatus::mounted(QStringLiteral("/v/Media"))},
                             {kDocs.id(), ShareStatus::backoff(QDateTime::currentDateTime())}});
    model->setStatus(EngineStatus::paused);
    model->setLastCheck(QDateTime::currentDateTime());
    EXPECT_EQ(buttonTexts(pane.findChild<QWidget*>(kMedia.id())),
              (QStringList{QStringLiteral("Reveal"), QStringLiteral("Eject")}));
    EXPECT_EQ(buttonTexts(pane.findChild<QWidget*>(kDocs.id())), QStringList{QStringLiteral("Mount")});
    EXPECT_EQ(pill->text(), QStringLiteral("Auto-mount paused"));
    EXPECT_EQ(StatusPane::pillColor(EngineStatus::paused), StatusPane::pillColor(EngineStatus::unreachable));
    EXPECT_NE(StatusPane::pillColor(EngineStatus::allMounted), StatusPane::pillColor(EngineStatus::partial));
    bool lastChecked = false;
    for (const QLabel* label : pane.findChildren<QLabel*>()) {
        lastChecked |= label->text().startsWith(QStringLiteral("Last checked "));
    }
    EXPECT_TRUE(lastChecked);

    Config::setMounts({});
    model->setShareStatuses({});
    bool emptyText = false;
    for (const QLabel* label : pane.findChildren<QLabel*>()) {
        emptyText |=
            label->text() == QStringLiteral("No mounts configured. Add them in the Shares or Browse tab.");
    }
    EXPECT_TRUE(emptyText);
    model->setStatus(EngineStatus::allMounted);
    EXPECT_EQ(pill->text(), QStringLiteral("No shares yet")) << "nothing to mount is not all mounted";
    // The first share mounts while the engine says "all mounted" throughout.
    Config::setMounts({kMedia});
    model->setShareStatuses({{kMedia.id(), ShareStatus::mounted(QStringLiteral("/v/Media"))}});
    EXPECT_EQ(pill->text(), QStringLiteral("All shares mounted"));
}

TEST_F(SettingsUi, AShareWithNoSavedPasswordOffersALoginAndGuestAccess)
{
    MountEngine engine(IdleMountBackend::make(), &m_log);
    StatusPane pane(&engine);
    engine.model()->setShareStatuses({{kMedia.id(), ShareStatus::mounted(QStringLiteral("/v/Media"))},
                                      {kDocs.id(), ShareStatus::noCredential(QStringLiteral("nas"))}});
    QWidget* docs = pane.findChild<QWidget*>(kDocs.id());
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(buttonTexts(docs), (QStringList{QStringLiteral("Log In\u2026"), QStringLiteral("Use Guest Access"),
                                              QStringLiteral("Mount")}));
    // A saved password the server refuses (a changed one), failing or backing off: Log In… too.
    const struct
    {
        ShareStatus status;
        QStringList buttons;
    } refusals[] = {
        {ShareStatus::loginRefused(QStringLiteral("Mount failed: the server refused the user name or password")),
         {QStringLiteral("Log In\u2026"), QStringLiteral("Use Guest Access"), QStringLiteral("Mount")}},
        {ShareStatus::backoff(QDateTime::currentDateTime().addSecs(600), true),
         {QStringLiteral("Log In\u2026"), QStringLiteral("Use Guest Access"), QStringLiteral("Mount")}},
        {ShareStatus::backoff(QDateTime::currentDateTime().addSecs(600)), {QStringLiteral("Mount")}},
        {ShareStatus::error(QStringLiteral("Mount failed: no such share")), {QStringLiteral("Mount")}},
    };
    for (const auto& refusal : refusals) {
        engine.model()->setShareStatuses({{kMedia.id(), ShareStatus::mounted(QStringLiteral("/v/Media"))},
                                          {kDocs.id(), refusal.status}});
        flush();
        EXPECT_EQ(buttonTexts(pane.findChild<QWidget*>(kDocs.id())), refusal.buttons) << refusal.status.label().toStdString();
    }
    engine.model()->setShareStatuses({{kMedia.id(), ShareStatus::mounted(QStringLiteral("/v/Media"))},
                                      {kDocs.id(), ShareStatus::noCredential(QStringLiteral("nas"))}});
    flush();
    docs = pane.findChild<QWidget*>(kDocs.id());

    docs->findChild<QPushButton*>(QStringLiteral("useGuest"))->click();
    engine.drain();
    const QList<MountSpec> mounts = Config::mounts();
    ASSERT_EQ(mounts.size(), 2);
    EXPECT_FALSE(mounts[0].guest);
    EXPECT_TRUE(mounts[1].guest) << "Docs now mounts as a guest, its identity unchanged";
    EXPECT_EQ(mounts[1].id(), kDocs.id());
    m_log.drain();
    flush();
    EXPECT_EQ(m_log.recent().filter(QStringLiteral("Docs now mounts as a guest (no password)")).size(), 1)
        << m_log.recent().join(QLatin1Char('\n')).toStdString();
    // A guest mount the server turns away: logging in is the way left.
    engine.model()->setShareStatuses(
        {{kMedia.id(), ShareStatus::mounted(QStringLiteral("/v/Media"))},
         {kDocs.id(), ShareStatus::loginRefused(QStringLiteral("Mount failed: the server refused guest access"))}});
    flush();
    EXPECT_EQ(buttonTexts(pane.findChild<QWidget*>(kDocs.id())),
              (QStringList{QStringLiteral("Log In\u2026"), QStringLiteral("Mount")}));
}

TEST_F(SettingsUi, StatusPaneRedrawsOnlyWhatAChangeTouched)
{
    StatusPane pane(m_engine.get());
    pane.show();
    EngineModel* model = m_engine->model();
    const QHash<QString, ShareStatus> statuses{{kMedia.id(), ShareStatus::mounted(QStringLiteral("/v/Media"))},
                                               {kDocs.id(), ShareStatus::mounted(QStringLiteral("/v/Docs"))}};
    const QDateTime first(QDate(2026, 12, 13), QTime(8, 0, 1));
    const auto cycle = [&](const QHash<QString, ShareStatus>& shares, EngineStatus status, const QDateTime& at) {
        model->setStatus(status);
        model->setShareStatuses(shares);
        model->setLastCheck(at);
        QCoreApplication::processEvents();
    };
    const auto lastChecked = [&pane] {
        for (const QLabel* label : pane.findChildren<QLabel*>()) {
            if (label->text().startsWith(QStringLiteral("Last checked "))) {
                return label->text();
            }
        }
        return QString();
    };
    cycle(statuses, EngineStatus::allMounted, first);
    const QPointer<QWidget> media = pane.findChild<QWidget*>(kMedia.id());
    const QPointer<QWidget> docs = pane.findChild<QWidget*>(kDocs.id());
    ASSERT_TRUE(media && docs);
    const int widgets = int(pane.findChildren<QWidget*>().size());

    // A check that found everything as before: the rows stay as they are; the caption moves.
    cycle(statuses, EngineStatus::allMounted, first.addSecs(25));
    EXPECT_EQ(pane.findChild<QWidget*>(kMedia.id()), media.data());
    EXPECT_EQ(pane.findChild<QWidget*>(kDocs.id()), docs.data());
    EXPECT_EQ(pane.findChildren<QWidget*>().size(), widgets) << "nothing was made anew";
    EXPECT_EQ(lastChecked(), QStringLiteral("Last checked ") + Desktop::timeWithSeconds(first.addSecs(25)));

    // One share changes: its row alone is made anew, in its place.
    QHash<QString, ShareStatus> changed = statuses;
    changed[kDocs.id()] = ShareStatus::error(QStringLiteral("nas unreachable"));
    cycle(changed, EngineStatus::partial, first.addSecs(50));
    EXPECT_EQ(pane.findChild<QWidget*>(kMedia.id()), media.data());
    EXPECT_TRUE(docs.isNull());
    QWidget* newDocs = pane.findChild<QWidget*>(kDocs.id());
    ASSERT_NE(newDocs, nullptr);
    EXPECT_EQ(buttonTexts(newDocs), QStringList{QStringLiteral("Mount")});
    EXPECT_GT(newDocs->y(), media->y()) << "in its place, below the first row";
    EXPECT_EQ(pane.findChild<StatusPill*>()->text(), QStringLiteral("Some shares not mounted"));

    // A mount added elsewhere is listed once the engine reports it.
    const MountSpec photos(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Photos"));
    Config::setMounts({kMedia, kDocs, photos});
    changed[photos.id()] = ShareStatus::unmounted();
    cycle(changed, EngineStatus::partial, first.addSecs(75));
    EXPECT_NE(pane.findChild<QWidget*>(photos.id()), nullptr);
}

TEST_F(SettingsUi, BehaviorSliderStoresWholeStepsAndLoginErrorsShow)
{
    BehaviorPane pane(m_engine.get());
    QSlider* slider = pane.intervalSlider();
    for (const auto& [position, stored] :
         {std::pair{slider->minimum(), 10.0}, std::pair{slider->maximum(), 120.0},
          std::pair{slider->minimum() + 3, 25.0}}) {
        slider->setValue(position);
        EXPECT_EQ(m_settings->store->stored().value(SettingsKey::checkInterval).toDouble(), stored);
    }
    // A drag shows each step and stores only where it is let go.
    slider->setSliderDown(true);
    slider->setValue(slider->maximum());
    EXPECT_EQ(m_settings->store->stored().value(SettingsKey::checkInterval).toDouble(), 25.0) << "not while dragging";
    const QLabel* shown = pane.findChild<QLabel*>(QStringLiteral("intervalValue"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), QStringLiteral("120s")) << "each step is shown";
    slider->setSliderDown(false);
    EXPECT_EQ(m_settings->store->stored().value(SettingsKey::checkInterval).toDouble(), 120.0);

    EXPECT_EQ(BehaviorPane::recoveryText(2.9, 3, 90),
              QStringLiteral(
                  "A mounted share that stops answering a directory listing within 2s on two consecutive "
                  "checks (the second straight after the first) is treated as stale, unmounted (politely "
                  "first, or at once by force when its server cannot be reached), and remounted as soon as "
                  "the server answers. A single slow check never triggers this. After 3 mount attempts the "
                  "server refused (a login, a permission, a share it does not have) Dovrel backs off for 1 "
                  "minute so a changed password can’t cause repeated prompts."));

    // Automatic sync waits on metered connections until the switch says otherwise.
    EXPECT_TRUE(pane.pauseOnMeteredSwitch()->isChecked());
    pane.pauseOnMeteredSwitch()->setChecked(false);
    EXPECT_EQ(m_settings->store->stored().value(SyncKey::pauseOnMetered), QVariant(false));
    EXPECT_FALSE(Config::syncPauseOnMetered());

    // The autostart folder cannot be made: the error shows and the switch shows the real state.
    QFile blocker(m_home.configHome() + QStringLiteral("/autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    pane.loginSwitch()->setChecked(true);
    EXPECT_FALSE(pane.loginSwitch()->isChecked());
    EXPECT_FALSE(pane.loginError()->isHidden());
    EXPECT_FALSE(pane.loginError()->text().isEmpty());
}

TEST_F(SettingsUi, LogColoursAndEmptyList)
{
    // Each line is coloured by what its maker said it was, never by its words: a share whose name
    // reads like trouble mounts like any other, and a failure whatever its verb is one.
    const std::pair<const char*, LogKind> lines[] = {
        {"mounted Failed Backups at /v/Failed Backups", LogKind::success},
        {"Docs at /v/Docs missed the 6s probe; will confirm next cycle", LogKind::problem},
        {"a.txt deleted locally but changed on server since — keeping server copy", LogKind::conflict},
        {"ejected /v/Could not delete", LogKind::removal},
        {"Dovrel started (2 mount(s) configured)", LogKind::note},
    };
    for (const auto& [line, kind] : lines) {
        m_log.log(QString::fromUtf8(line), kind);
    }
    m_log.drain();
    QCoreApplication::processEvents();
    LogsPane pane(&m_log);
    ASSERT_EQ(pane.list()->count(), int(std::size(lines)));
    for (int i = 0; i < int(std::size(lines)); ++i) {
        EXPECT_EQ(pane.list()->item(i)->foreground().color(), LogsPane::colorOf(lines[i].second)) << lines[i].first;
    }
    EXPECT_NE(LogsPane::colorOf(LogKind::success), LogsPane::colorOf(LogKind::problem));
    m_log.clear();
    m_log.drain();
    QCoreApplication::processEvents(); // the change arrives; the list follows on the next turn
    QCoreApplication::processEvents();
    ASSERT_EQ(pane.list()->count(), 1);
    EXPECT_EQ(pane.list()->item(0)->text(), QStringLiteral("No activity yet."));
}

TEST_F(SettingsUi, NewLogLinesAreAddedToTheListNotTheListMadeAgain)
{
    for (int i = 0; i < 3; ++i) {
        m_log.log(QStringLiteral("line %1").arg(i));
    }
    m_log.drain();
    QCoreApplication::processEvents();
    LogsPane pane(&m_log);
    ASSERT_EQ(pane.list()->count(), 3);
    pane.list()->item(0)->setData(Qt::UserRole + 7, QStringLiteral("shown before"));
    // A burst: many lines, one update of the list.
    for (int i = 3; i < 300; ++i) {
        m_log.log(QStringLiteral("line %1").arg(i));
    }
    m_log.drain();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QStringList recent = m_log.recent();
    ASSERT_EQ(pane.list()->count(), recent.size());
    for (int row = 0; row < recent.size(); ++row) {
        EXPECT_EQ(pane.list()->item(row)->text(), recent.at(row)) << row;
    }
    ASSERT_EQ(recent.size(), 300);
    EXPECT_EQ(pane.list()->item(0)->data(Qt::UserRole + 7).toString(), QStringLiteral("shown before"))
        << "the rows already shown stay";
}

TEST_F(SettingsUi, LogLinesReadWholeAndRevealWithoutAFileManagerSaysSo)
{
    const QString longLine = QStringLiteral("mount of Media failed (2): ") + QString(300, QLatin1Char('x'));
    m_log.log(longLine);
    m_log.drain();
    QCoreApplication::processEvents();
    LogsPane pane(&m_log);
    EXPECT_TRUE(pane.list()->wordWrap());
    QTextDocument tip;
    tip.setHtml(pane.list()->item(0)->toolTip());
    EXPECT_EQ(tip.toPlainText().mid(20), longLine) << "the whole line, after its time stamp";

    // Neither a file manager on the bus nor a program to open folders.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "");
    pane.findChild<QPushButton*>(QStringLiteral("reveal"))->click();
    qputenv("PATH", path);
    const QLabel* error = pane.findChild<QLabel*>(QStringLiteral("revealError"));
    EXPECT_FALSE(error->isHidden());
    EXPECT_EQ(error->text(), QStringLiteral("No file manager is set to open folders; install one (and xdg-utils) or open ") +
                                 m_log.filePath() + QStringLiteral(" yourself"));
}

TEST_F(SettingsUi, EveryPageOpensAtItsTopAndSizesToItsContent)
{
    SettingsWindow window(m_engine.get(), &m_log, QStringLiteral("1.0"));
    window.resize(window.minimumSize());
    window.show();
    window.select(SettingsCategory::setup);
    QCoreApplication::processEvents();
    QScrollBar* guide = window.pageOf(SettingsCategory::setup)->verticalScrollBar();
    ASSERT_GT(guide->maximum(), 0) << "the guide is taller than the smallest window";
    guide->setValue(guide->maximum());

    window.select(SettingsCategory::about);
    QCoreApplication::processEvents();
    const QScrollBar* about = window.pageOf(SettingsCategory::about)->verticalScrollBar();
    EXPECT_EQ(about->value(), 0);
    EXPECT_EQ(about->maximum(), 0) << "no scrolling into empty space below a short page";
    window.select(SettingsCategory::setup);
    QCoreApplication::processEvents();
    EXPECT_EQ(guide->value(), 0) << "opens at its top again";
}

TEST_F(SettingsUi, KeyboardShortcutsAndTheSidebarArrows)
{
    SettingsWindow window(m_engine.get(), &m_log, QStringLiteral("1.0"));
    window.show();
    QApplication::setActiveWindow(&window);
    QCoreApplication::processEvents();
    // Ctrl+R checks now, as in the tray menu: a cycle ends with a new last check. (No mount
    // service here: the window's own engine has nothing configured to look at.)
    m_settings.emplace();
    QSignalSpy checked(m_engine->model(), &EngineModel::lastCheckChanged);
    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(checked.wait(3000));

    QList<QToolButton*> sidebar = window.findChildren<QToolButton*>();
    const auto buttonFor = [&](const QString& title) {
        for (QToolButton* b : sidebar) {
            if (b->text() == title) {
                return b;
            }
        }
        return static_cast<QToolButton*>(nullptr);
    };
    QToolButton* status = buttonFor(QStringLiteral("Status"));
    ASSERT_NE(status, nullptr);
    EXPECT_NE(status->focusPolicy() & Qt::TabFocus, 0) << "Tab reaches the sidebar";
    QTest::keyClick(status, Qt::Key_Down);
    EXPECT_EQ(window.selection(), SettingsCategory::connection);
    QTest::keyClick(buttonFor(QStringLiteral("Servers")), Qt::Key_Down);
    EXPECT_EQ(window.selection(), SettingsCategory::shares) << "in the sidebar's order";
    QTest::keyClick(buttonFor(QStringLiteral("Shares")), Qt::Key_Up);
    EXPECT_EQ(window.selection(), SettingsCategory::connection);
}

TEST_F(SettingsUi, NothingIsClippedAtTheSmallestSize)
{
    // A job card on the Offline Sync page, with a long folder, is measured too.
    const MountSpec media(NetProtocol::smb, QStringLiteral("nas.example.org"), QStringLiteral("Media/Photos/Archive"));
    SyncJob job = SyncJob::create(media.id(), QStringLiteral("Archive of every photo"),
                                  m_home.path() + QStringLiteral("/DovrelSync/Archive of every photo we ever took"),
                                  SyncDirection::twoWay);
    job.mirrorDeletes = true;
    Config::setMounts({media});
    Config::setSyncJobs({job});
    SettingsWindow window(m_engine.get(), &m_log, QStringLiteral("1.0"));
    window.resize(window.minimumSize());
    window.show();
    QCoreApplication::processEvents();
    // Every sidebar control lies whole inside the window, none squeezed below its own height.
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&window) || button->parentWidget()->objectName() != QStringLiteral("Sidebar")) {
            continue;
        }
        const QRect inWindow(button->mapTo(&window, QPoint(0, 0)), button->size());
        EXPECT_TRUE(window.rect().contains(inWindow)) << button->text().toStdString();
        EXPECT_GE(button->height(), button->minimumSizeHint().height()) << button->text().toStdString();
    }
    // The Status pane's buttons and the Logs card keep their size; the page scrolls instead.
    for (const SettingsCategory category : SettingsCategories::allCases()) {
        window.select(category);
        QCoreApplication::processEvents();
        for (const QAbstractButton* button : window.currentPane()->findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(window.currentPane())) {
                continue;
            }
            EXPECT_GE(button->width(), button->minimumSizeHint().width()) << button->text().toStdString();
            const QRect inViewport(button->mapTo(window.pageOf(category)->viewport(), QPoint(0, 0)), button->size());
            EXPECT_LE(inViewport.right(), window.pageOf(category)->viewport()->width())
                << SettingsCategories::title(category).toStdString() << ": " << button->text().toStdString();
        }
        // Nothing pushed past the right edge, where no scrollbar reaches it.
        EXPECT_LE(window.currentPane()->minimumSizeHint().width(), window.pageOf(category)->viewport()->width())
            << SettingsCategories::title(category).toStdString();
    }
}

TEST_F(SettingsUi, AboutShowsTheVersionEvenWhenEmpty)
{
    AboutPane empty{QString()};
    EXPECT_EQ(empty.findChild<QLabel*>(QStringLiteral("version"))->text(), QStringLiteral("Version "));
    AboutPane versioned{QStringLiteral("0.1.0")};
    EXPECT_EQ(versioned.findChild<QLabel*>(QStringLiteral("version"))->text(),
              QStringLiteral("Version 0.1.0"));
}

TEST(AppDelegateWindows, SettingsOpenOnServersWithoutCredentialAndStayOneWindow)
{
    for (const bool configured : {false, true}) {
        SCOPED_TRACE(configured ? "a mount configured" : "a first start");
        PrivateHome home;
        // No session bus: nothing of this test reaches the desktop's services.
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + home.path().toUtf8() + "/no-bus");
        if (configured) {
            IniSettingsStore(Paths::settingsFile()).setValue(SettingsKey::mounts, MountSpec::encodeList({kMedia}));
        }
        AppDelegate delegate;
        ASSERT_EQ(delegate.applicationDidFinishLaunching(), AppDelegate::LaunchOutcome::running);
        if (!configured) {
            // Nothing to mount yet: the first steps on Status, at once.
            ASSERT_NE(delegate.settingsWindow(), nullptr);
            EXPECT_EQ(delegate.settingsWindow()->selection(), SettingsCategory::status);
            continue;
        }
        EXPECT_EQ(delegate.settingsWindow(), nullptr) << "the keyring is asked off the main thread";
        // No keyring can be reached here either: nobody can tell that a password is saved.
        QDeadlineTimer deadline(15000);
        while (!delegate.settingsWindow() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        SettingsWindow* window = delegate.settingsWindow();
        ASSERT_NE(window, nullptr) << "no saved password for the default server: the window opens";
        EXPECT_EQ(window->selection(), SettingsCategory::connection);
    }
    PrivateHome home;
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + home.path().toUtf8() + "/no-bus");
    AppDelegate delegate;
    ASSERT_EQ(delegate.applicationDidFinishLaunching(), AppDelegate::LaunchOutcome::running);
    SettingsWindow* window = delegate.settingsWindow();
    ASSERT_NE(window, nullptr);
    window->select(SettingsCategory::connection);

    delegate.showSettings();
    EXPECT_EQ(delegate.settingsWindow(), window) << "one window, reused";
    EXPECT_EQ(window->selection(), SettingsCategory::connection) << "no category: the last one stays";
    delegate.menuController()->openAbout();
    EXPECT_EQ(delegate.settingsWindow(), window);
    EXPECT_EQ(window->selection(), SettingsCategory::about);
}

TEST(Desktop, SaysWhyNothingOpenedAnAddressOrAFolder)
{
    QTemporaryDir bin;
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", bin.path().toUtf8());
    std::optional<QString> reason;
    const auto waitForEnd = [&] {
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired() && !reason) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    };
    // No xdg-open at all.
    Desktop::openAddress(QUrl(QStringLiteral("smb://nas.local/")), [&](const QString& r) { reason = r; });
    EXPECT_EQ(reason, QStringLiteral("No application is set to open smb:// addresses; install a file manager or "
                                     "open smb://nas.local/ yourself"));
    // A WebDAV share's address goes to the file manager in its own scheme, never to a web browser.
    Desktop::openAddress(QUrl(QStringLiteral("https://nas.local:8443/dav")), [&](const QString& r) { reason = r; });
    EXPECT_EQ(reason, QStringLiteral("No application is set to open davs:// addresses; install a file manager or "
                                     "open davs://nas.local:8443/dav yourself"));
    // An xdg-open that finds no application for it (its exit status 4).
    const auto fakeOpener = [&](const QByteArray& script) {
        QFile opener(bin.filePath(QStringLiteral("xdg-open")));
        opener.open(QIODevice::WriteOnly | QIODevice::Truncate);
        opener.write("#!/bin/sh\n" + script + "\n");
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    fakeOpener("exit 4");
    reason.reset();
    Desktop::showFolder(bin.path(), [&](const QString& r) { reason = r; });
    waitForEnd();
    EXPECT_EQ(reason, QStringLiteral("No file manager is set to open folders; install one (and xdg-utils) or open ") +
                          bin.path() + QStringLiteral(" yourself"));
    // One that opens it says nothing.
    fakeOpener("exit 0");
    reason.reset();
    Desktop::openAddress(QUrl(QStringLiteral("davs://nas.local/")), [&](const QString& r) { reason = r; });
    QDeadlineTimer settle(1000);
    while (!settle.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(reason, std::nullopt);
    qputenv("PATH", savedPath);
}

namespace {

/// The widgets Tab visits in `window`, in order, from the first one after the focus widget
/// around to it again.
QList<QWidget*> tabStops(QWidget* window)
{
    QList<QWidget*> stops;
    for (int i = 0; i < 100; ++i) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        if (!focus || stops.contains(focus)) {
            break;
        }
        stops.append(focus);
    }
    return stops;
}

QString describe(const QWidget* widget)
{
    QString text;
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        text = button->text();
    }
    return QStringLiteral("%1 \"%2\" %3")
        .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName(), text);
}

SidebarButton* sidebarButton(const SettingsWindow& window, const QString& text)
{
    for (SidebarButton* button : window.findChildren<SidebarButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

} // namespace

TEST_F(SettingsUi, TabVisitsOnlyVisibleControlsEachShowingItHasTheFocus)
{
    SettingsWindow window(m_engine.get(), &m_log, QStringLiteral("1.0"));
    window.show();
    QApplication::setActiveWindow(&window);
    QCoreApplication::processEvents();
    for (const SettingsCategory category : SettingsCategories::allCases()) {
        window.select(category);
        QCoreApplication::processEvents();
        const std::string page = SettingsCategories::title(category).toStdString();
        const QList<QWidget*> stops = tabStops(&window);
        ASSERT_FALSE(stops.isEmpty()) << page;
        QList<SidebarButton*> sidebar;
        for (QWidget* stop : stops) {
            EXPECT_TRUE(stop->isVisible() && stop->isEnabled()) << page << ": " << describe(stop).toStdString();
            EXPECT_FALSE(stop->visibleRegion().isEmpty()) << page << ": " << describe(stop).toStdString();
            if (auto* button = qobject_cast<SidebarButton*>(stop)) {
                sidebar.append(button);
            }
            if (auto* area = qobject_cast<QScrollArea*>(stop)) {
                EXPECT_GT(area->verticalScrollBar()->maximum(), 0) << page << ": a page is a stop only to scroll it";
            }
        }
        // The sidebar is one stop, its chosen row, and "File Transfer…".
        ASSERT_EQ(sidebar.size(), 2) << page;
        EXPECT_TRUE(sidebar.contains(sidebarButton(window, SettingsCategories::title(category)))) << page;
        EXPECT_TRUE(sidebar.contains(window.findChild<SidebarButton*>(QStringLiteral("fileTransfer")))) << page;

        // Each stop looks different while it has the focus.
        for (qsizetype i = 0; i < stops.size(); ++i) {
            QWidget* stop = stops.at(i);
            stop->setFocus(Qt::TabFocusReason);
            QCoreApplication::processEvents();
            ASSERT_TRUE(stop->hasFocus()) << page << ": " << describe(stop).toStdString();
            const QImage focused = stop->grab().toImage();
            stops.at((i + 1) % stops.size())->setFocus(Qt::TabFocusReason);
            QCoreApplication::processEvents();
            const QImage unfocused = stop->grab().toImage();
            EXPECT_NE(focused, unfocused) << page << ": no focus mark on " << describe(stop).toStdString();
        }
    }
    // A page taller than the window is a stop (its keys scroll it); one that fits is not.
    window.select(SettingsCategory::setup);
    QCoreApplication::processEvents();
    EXPECT_TRUE(tabStops(&window).contains(window.pageOf(SettingsCategory::setup)));
    window.select(SettingsCategory::about);
    QCoreApplication::processEvents();
    EXPECT_FALSE(tabStops(&window).contains(window.pageOf(SettingsCategory::about)));
    // A hidden sidebar is not visited.
    window.toggleSidebar();
    QCoreApplication::processEvents();
    for (QWidget* stop : tabStops(&window)) {
        EXPECT_EQ(qobject_cast<SidebarButton*>(stop), nullptr) << describe(stop).toStdString();
    }
}

TEST_F(SettingsUi, ArrowsAfterAClickMoveAlongTheSidebar)
{
    SettingsWindow window(m_engine.get(), &m_log, QStringLiteral("1.0"));
    window.show();
    QApplication::setActiveWindow(&window);
    window.select(SettingsCategory::connection);
    QCoreApplication::processEvents();
    // The focus is in the page (its first button), then a category is chosen with the mouse.
    QPushButton* add = window.currentPane()->findChild<QPushButton*>(QStringLiteral("addServer"));
    ASSERT_NE(add, nullptr);
    add->setFocus(Qt::MouseFocusReason);
    SidebarButton* shares = sidebarButton(window, QStringLiteral("Shares"));
    QTest::mouseClick(shares, Qt::LeftButton);
    EXPECT_EQ(window.selection(), SettingsCategory::shares);
    EXPECT_TRUE(shares->isChecked());
    EXPECT_EQ(QApplication::focusWidget(), shares) << "a click takes the focus to the sidebar";
    QTest::mouseClick(shares, Qt::LeftButton);
    EXPECT_TRUE(shares->isChecked()) << "a second click keeps it chosen";

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(window.selection(), SettingsCategory::browse);
    EXPECT_EQ(QApplication::focusWidget(), sidebarButton(window, QStringLiteral("Browse")));
    EXPECT_TRUE(sidebarButton(window, QStringLiteral("Browse"))->showsFocus()) << "moved by a key, the focus shows";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    EXPECT_EQ(window.selection(), SettingsCategory::about);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(window.selection(), SettingsCategory::about) << "stays at the end";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
    EXPECT_EQ(window.selection(), SettingsCategory::status);
    EXPECT_EQ(QApplication::focusWidget(), sidebarButton(window, QStringLiteral("Status")));
}

TEST_F(SettingsUi, TheSidebarDrawsItsOwnFocusRing)
{
    SettingsWindow window(m_engine.get(), &m_log, QStringLiteral("1.0"));
    window.show();
    QApplication::setActiveWindow(&window);
    QCoreApplication::processEvents();
    for (const QString& title : {QStringLiteral("Status"), QStringLiteral("Logs"), QStringLiteral("File Transfer…")}) {
        SidebarButton* button = sidebarButton(window, title);
        ASSERT_NE(button, nullptr);
        window.sidebarToggle()->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        const QImage without = button->grab().toImage();
        window.setAttribute(Qt::WA_KeyboardFocusChange, false); // as after a click alone
        button->setFocus(Qt::MouseFocusReason);
        QCoreApplication::processEvents();
        EXPECT_FALSE(button->showsFocus());
        EXPECT_EQ(button->grab().toImage(), without) << title.toStdString() << ": no ring after a click alone";
        QTest::keyClick(&window, Qt::Key_Tab, Qt::ShiftModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), button) << title.toStdString();
        EXPECT_TRUE(button->showsFocus());
        const QImage with = button->grab().toImage();
        EXPECT_NE(with, without) << title.toStdString() << ": a ring once Tab moved the focus";
        // The ring is in the accent colour on a plain row, light inside the chosen row's fill.
        const QColor expected = button->isChecked() ? button->palette().color(QPalette::HighlightedText)
                                                    : button->palette().color(QPalette::Highlight);
        const int y = with.height() / 2;
        bool ring = false;
        for (int x = 0; x < 6 && !ring; ++x) {
            ring = with.pixelColor(x * with.devicePixelRatio(), y) == expected;
        }
        EXPECT_TRUE(ring) << title.toStdString();
        if (title == QLatin1String("Status")) {
            window.select(SettingsCategory::logs); // the next round: a chosen row
        }
    }
}
