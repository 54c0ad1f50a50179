#include "core/DovrelLog.h"
#include "ui/Icons.h"
#include "app/MenuController.h"
#include "ui/Desktop.h"
#include "config/Config.h"
#include "mount/MountEngine.h"
#include "support/FakeSettings.h"
#include "support/PrivateHome.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QTest>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QPainter>
#include <QPointer>
#include <QTemporaryDir>

namespace {

// The menu as text: one entry per item, "-" for separators, "[x]" for disabled items, and
// a submenu's items in braces.
QStringList describe(const QMenu* menu)
{
    QStringList items;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            items.append(QStringLiteral("-"));
            continue;
        }
        QString text = action->text();
        if (!action->isEnabled()) {
            text = QLatin1Char('[') + text + QLatin1Char(']');
        }
        if (!action->shortcut().isEmpty()) {
            text += QLatin1Char(' ') + action->shortcut().toString();
        }
        if (action->menu()) {
            text +=
                QStringLiteral(" {") + describe(action->menu()).join(QStringLiteral(", ")) + QLatin1Char('}');
        }
        items.append(text);
    }
    return items;
}

class MenuControllerTest : public ::testing::Test
{
protected:
    void configure(const QList<MountSpec>& mounts)
    {
        m_settings.emplace(QVariantMap{{SettingsKey::mounts, MountSpec::encodeList(mounts)}});
        m_engine = std::make_unique<MountEngine>(LiveMountBackend::make(), &m_log);
        m_menu = std::make_unique<MenuController>(m_engine.get());
    }

    EngineModel* model() { return m_engine->model(); }

    PrivateHome m_home;
    QTemporaryDir m_dir;
    DovrelLog m_log{m_dir.filePath(QStringLiteral("Dovrel.log"))};
    std::optional<FakeSettings> m_settings;
    std::unique_ptr<MountEngine> m_engine;
    std::unique_ptr<MenuController> m_menu;
};

const MountSpec kMedia(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Media"));
const MountSpec kDav(NetProtocol::webdav, QStringLiteral("cloud"), QStringLiteral("files"));

} // namespace

TEST_F(MenuControllerTest, WithoutMountsOrUpdater)
{
    configure({});
    EXPECT_EQ(describe(m_menu->menu()),
              (QStringList{QStringLiteral("[Dovrel — Checking…]"), QStringLiteral("-"),
                           QStringLiteral("[No mounts configured]"), QStringLiteral("-"),
                           QStringLiteral("Mount All Now Ctrl+M"), QStringLiteral("Check Now Ctrl+R"),
                           QStringLiteral("-"), QStringLiteral("[File Transfer…] Ctrl+T"),
                           QStringLiteral("[Settings…] Ctrl+,"), QStringLiteral("[About Dovrel]"),
                           QStringLiteral("-"), QStringLiteral("Quit Dovrel Ctrl+Q")}));
    EXPECT_EQ(m_menu->trayIcon()->toolTip(), QStringLiteral("Dovrel"));
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_TRUE(m_menu->trayIcon()->isVisible()) << "shown before any tray exists, so a tray that comes later embeds it";
}

TEST_F(MenuControllerTest, RowsFollowTheShareStatuses)
{
    configure({kMedia, kDav});
    // Nothing reported yet: both rows are not mounted and offer "Mount Now".
    EXPECT_EQ(describe(m_menu->menu()).mid(2, 2),
              (QStringList{QStringLiteral("Media (SMB) — not mounted {Mount Now}"),
                           QStringLiteral("files (WebDAV (HTTPS)) — not mounted {Mount Now}")}));

    model()->setShareStatuses({{kMedia.id(), ShareStatus::mounted(QStringLiteral("/v/Media"))},
                               {kDav.id(), ShareStatus::backoff(QDateTime::currentDateTime())}});
    model()->setLastCheck(QDateTime(QDate(2026, 12, 12), QTime(9, 5, 7)));
    model()->setStatus(EngineStatus::partial);
    const QStringList items = describe(m_menu->menu());
    EXPECT_EQ(items.value(0), QStringLiteral("[Dovrel — Some shares not mounted]"));
    EXPECT_EQ(items.value(2), QStringLiteral("Media (SMB) — mounted {Show in File Manager, Eject}"));
    EXPECT_EQ(items.value(3), QStringLiteral("files (WebDAV (HTTPS)) — paused {Mount Now}"));
    EXPECT_TRUE(items.value(7).startsWith(QStringLiteral("[Last check: ")))
        << items.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(items.value(7).contains(QStringLiteral("05:07"))) << "medium time: with seconds";
}

TEST_F(MenuControllerTest, ShortLabels)
{
    const std::pair<ShareStatus, const char16_t*> rows[] = {
        {ShareStatus::mounted(QStringLiteral("/v")), u"mounted"},
        {ShareStatus::staleSuspected(QStringLiteral("/v")), u"checking…"},
        {ShareStatus::backoff(QDateTime::currentDateTime()), u"paused"},
        // The Status pane's reason, shortened for a menu row.
        {ShareStatus::error(QStringLiteral("127.0.0.1 unreachable")), u"127.0.0.1 unreachable"},
        {ShareStatus::error(QStringLiteral("Mount failed: no SMB server answered at files.example.org:8445")),
         u"Mount failed: no SMB server answered at files.e…"},
        {ShareStatus::unmounted(), u"not mounted"},
        {ShareStatus::mounting(), u"mounting…"},
    };
    for (const auto& [status, label] : rows) {
        EXPECT_EQ(MenuController::shortLabel(status), QString::fromUtf16(label));
    }
}

TEST_F(MenuControllerTest, IconAndCallbacksFollowState)
{
    configure({kMedia});
    const qint64 working = m_menu->trayIcon()->icon().cacheKey();
    model()->setStatus(EngineStatus::allMounted);
    EXPECT_NE(m_menu->trayIcon()->icon().cacheKey(), working);
    EXPECT_FALSE(m_menu->trayIcon()->icon().isNull());

    int settingsOpened = 0;
    m_menu->openSettings = [&] {
        ++settingsOpened;
    };
    QObject updater;
    m_menu->updater = &updater;
    m_menu->rebuildMenu();
    const QStringList items = describe(m_menu->menu());
    EXPECT_TRUE(items.contains(QStringLiteral("Settings… Ctrl+,")));
    EXPECT_EQ(items.mid(items.size() - 3),
              (QStringList{QStringLiteral("Check for Updates…"), QStringLiteral("-"),
                           QStringLiteral("Quit Dovrel Ctrl+Q")}));
    for (QAction* action : m_menu->menu()->actions()) {
        if (action->text() == QStringLiteral("Settings…")) {
            action->trigger();
        }
    }
    EXPECT_EQ(settingsOpened, 1);

    // A left click opens the menu; the shortcuts it prints work while it is open.
    int transfersOpened = 0;
    m_menu->openTransfer = [&] { ++transfersOpened; };
    m_menu->rebuildMenu();
    Q_EMIT m_menu->trayIcon()->activated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(m_menu->menu()->isVisible());
    QTest::keyClick(m_menu->menu(), Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(transfersOpened, 1);
    EXPECT_FALSE(m_menu->menu()->isVisible());
    m_menu->showMenu();
    QTest::keyClick(m_menu->menu(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(settingsOpened, 2);
}

TEST(Icons, EverySymbolTheModelsNameIsDrawn)
{
    const QStringList names{QStringLiteral("checkmark.circle.fill"), QStringLiteral("circle.dashed")};
    for (const EngineStatus status :
         {EngineStatus::paused, EngineStatus::unreachable, EngineStatus::noCredential,
          EngineStatus::allMounted, EngineStatus::partial, EngineStatus::working}) {
        EXPECT_FALSE(Icons::symbol(EngineStatuses::symbolName(status)).isNull())
            << EngineStatuses::symbolName(status).toStdString();
    }
    for (const QString& name : names) {
        const QImage image =
            Icons::symbol(name, Qt::red).pixmap(24).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        QColor inkiest = Qt::transparent;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = QColor::fromRgba(image.pixel(x, y));
                if (pixel.alpha() > inkiest.alpha()) {
                    inkiest = pixel;
                }
            }
        }
        EXPECT_EQ(inkiest.alpha(), 255) << name.toStdString();
        EXPECT_EQ(inkiest.rgb(), QColor(Qt::red).rgb()) << "ink takes the template colour";
    }
    EXPECT_TRUE(Icons::symbol(QStringLiteral("no.such.symbol")).isNull());
}

TEST_F(MenuControllerTest, AnOpenMenuStaysOpenAcrossAModelChangeAndIsRebuiltWhenItCloses)
{
    configure({kMedia});
    QMenu* open = m_menu->menu();
    open->popup(QPoint(10, 10));
    QCoreApplication::processEvents();
    ASSERT_TRUE(open->isVisible());
    model()->setStatus(EngineStatus::allMounted);
    model()->setShareStatuses({{kMedia.id(), ShareStatus::mounted(QStringLiteral("/v/Media"))}});
    QCoreApplication::processEvents();
    EXPECT_EQ(m_menu->menu(), open) << "not replaced under the user's pointer";
    EXPECT_TRUE(open->isVisible());
    open->hide();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_NE(m_menu->menu(), nullptr);
    EXPECT_EQ(describe(m_menu->menu()).first(), QStringLiteral("[Dovrel \u2014 All shares mounted]"))
        << "rebuilt with the new state once closed: " << describe(m_menu->menu()).join(QStringLiteral(" / ")).toStdString();
}

TEST_F(MenuControllerTest, AMenuItsTrayHostNeverSaidClosedIsRebuiltAfterAMinute)
{
    // A StatusNotifierItem host shows the menu itself: the widget stays hidden and only the
    // menu's signals tell that it is open.
    configure({kMedia});
    qint64 now = 1000;
    m_menu->clockMs = [&now] { return now; };
    QMenu* open = m_menu->menu();
    Q_EMIT open->aboutToShow();
    model()->setShareStatuses({{kMedia.id(), ShareStatus::mounted(QStringLiteral("/v/Media"))}});
    QCoreApplication::processEvents();
    EXPECT_EQ(m_menu->menu(), open) << "open in the host: kept";

    now += 61000; // the host never sent its closing event
    model()->setStatus(EngineStatus::allMounted);
    QCoreApplication::processEvents();
    ASSERT_NE(m_menu->menu(), open) << "a menu stuck open would never show a new state";
    EXPECT_EQ(describe(m_menu->menu()).first(), QStringLiteral("[Dovrel \u2014 All shares mounted]"));
}

TEST(Icons, TrayIconReadsOnDarkAndLightPanels)
{
    // Pixels that stand out from the panel: the glyph must have enough of them on both.
    const auto visiblePixels = [](const QImage& icon, const QColor& panel) {
        QImage composed(icon.size(), QImage::Format_ARGB32);
        composed.fill(panel);
        QPainter(&composed).drawImage(0, 0, icon);
        int count = 0;
        for (int y = 0; y < composed.height(); ++y) {
            for (int x = 0; x < composed.width(); ++x) {
                count += std::abs(QColor(composed.pixel(x, y)).lightness() - panel.lightness()) > 100 ? 1 : 0;
            }
        }
        return count;
    };
    for (const EngineStatus status : {EngineStatus::allMounted, EngineStatus::unreachable, EngineStatus::working}) {
        const QImage icon = Icons::traySymbol(EngineStatuses::symbolName(status)).pixmap(22).toImage();
        for (const QColor panel : {QColor(0x20, 0x20, 0x20), QColor(0x2e, 0x34, 0x40), QColor(0xf0, 0xf0, 0xf0)}) {
            EXPECT_GT(visiblePixels(icon, panel), 22 * 22 / 10)
                << EngineStatuses::symbolName(status).toStdString() << " on " << panel.name().toStdString();
        }
    }
}

namespace {

QString lastCheckLine(QMenu* menu)
{
    for (const QAction* action : menu->actions()) {
        if (action->text().startsWith(QStringLiteral("Last check: "))) {
            return action->text();
        }
    }
    return {};
}

} // namespace

TEST_F(MenuControllerTest, TheLastCheckIsTheOneTheStatusPaneShows)
{
    configure({kMedia});
    const QDateTime first = QDateTime(QDate(2026, 12, 13), QTime(3, 59, 44));
    model()->setLastCheck(first);
    EXPECT_EQ(lastCheckLine(m_menu->menu()), QStringLiteral("Last check: ") + Desktop::timeWithSeconds(first));
    // A later check changes that line, even when nothing else changed.
    const QDateTime second = first.addSecs(25);
    model()->setLastCheck(second);
    EXPECT_EQ(lastCheckLine(m_menu->menu()), QStringLiteral("Last check: ") + Desktop::timeWithSeconds(second));
}

TEST_F(MenuControllerTest, ACheckThatChangedNothingKeepsTheMenuAndTheIcon)
{
    configure({kMedia, kDav});
    const QHash<QString, ShareStatus> statuses{{kMedia.id(), ShareStatus::mounted(QStringLiteral("/v/Media"))},
                                               {kDav.id(), ShareStatus::backoff(QDateTime(QDate(2026, 12, 13), QTime(9, 0)))}};
    const QDateTime first(QDate(2026, 12, 13), QTime(8, 0, 1));
    // One check cycle as the engine publishes it.
    const auto cycle = [&](const QHash<QString, ShareStatus>& shares, EngineStatus status, const QDateTime& at) {
        model()->setStatus(status);
        model()->setShareStatuses(shares);
        model()->setLastCheck(at);
        QCoreApplication::processEvents();
    };
    cycle(statuses, EngineStatus::partial, first);
    const QPointer<QMenu> menu = m_menu->menu();
    QList<QPointer<QAction>> actions;
    for (QAction* action : menu->actions()) {
        actions.append(action);
        if (action->menu()) {
            for (QAction* inner : action->menu()->actions()) {
                actions.append(inner);
            }
        }
    }
    const qint64 icon = m_menu->trayIcon()->icon().cacheKey();
    const QStringList before = describe(menu);

    // The same again, a check later: the same menu and items, only the "Last check" line moves.
    cycle(statuses, EngineStatus::partial, first.addSecs(25));
    ASSERT_EQ(m_menu->menu(), menu.data());
    QList<QPointer<QAction>> after;
    for (QAction* action : menu->actions()) {
        after.append(action);
        if (action->menu()) {
            for (QAction* inner : action->menu()->actions()) {
                after.append(inner);
            }
        }
    }
    EXPECT_EQ(after, actions) << "no item was made anew";
    EXPECT_EQ(m_menu->trayIcon()->icon().cacheKey(), icon) << "the icon was not drawn again";
    QStringList expected = before;
    expected[7] = QStringLiteral("[Last check: ") + Desktop::timeWithSeconds(first.addSecs(25)) + QLatin1Char(']');
    EXPECT_EQ(describe(menu), expected);

    // A row's state changes, its actions do not: that row's title changes in place; so does the
    // headline, and the icon follows the new state.
    QHash<QString, ShareStatus> failing = statuses;
    failing[kDav.id()] = ShareStatus::error(QStringLiteral("cloud unreachable"));
    cycle(failing, EngineStatus::unreachable, first.addSecs(50));
    ASSERT_EQ(m_menu->menu(), menu.data());
    EXPECT_TRUE(std::all_of(actions.cbegin(), actions.cend(), [](const QPointer<QAction>& a) { return !a.isNull(); }));
    EXPECT_EQ(describe(menu).value(0), QStringLiteral("[Dovrel \u2014 NAS unreachable]"));
    EXPECT_EQ(describe(menu).value(3), QStringLiteral("files (WebDAV (HTTPS)) \u2014 cloud unreachable {Mount Now}"));
    EXPECT_NE(m_menu->trayIcon()->icon().cacheKey(), icon);

    // A share that gets other actions (mounted: Show and Eject) rebuilds the menu.
    QHash<QString, ShareStatus> allMounted = statuses;
    allMounted[kDav.id()] = ShareStatus::mounted(QStringLiteral("/v/files"));
    cycle(allMounted, EngineStatus::allMounted, first.addSecs(75));
    EXPECT_NE(m_menu->menu(), menu.data());
    EXPECT_EQ(describe(m_menu->menu()).value(3),
              QStringLiteral("files (WebDAV (HTTPS)) \u2014 mounted {Show in File Manager, Eject}"));
}
