// Names from outside (servers, shares, files, announced services, the log, a feed) put into every
// window as markup that would read a watched local file: no label or tooltip may interpret them.

#include "app/UpdateChecker.h"
#include "browse/ShareBrowser.h"
#include "config/Config.h"
#include "core/DovrelLog.h"
#include "discover/NetworkDiscovery.h"
#include "mount/MountEngine.h"
#include "platform/fake/FakeCredentialStore.h"
#include "sftp/SSHStore.h"
#include "sftp/SftpRemote.h"
#include "support/FakeSettings.h"
#include "support/IdleEngine.h"
#include "support/PrivateHome.h"
#include "ui/Desktop.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/settings/Widgets.h"
#include "ui/transfer/ConnectionEditor.h"
#include "ui/transfer/RemoteBrowser.h"
#include "ui/transfer/TransferWindow.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

/// Whether rich text would load something or take a link: an image or an anchor.
bool loadsOrLinks(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat() || format.isAnchor()) {
                return true;
            }
        }
    }
    return false;
}

/// A server whose every listing is `listing` and on which every other call succeeds.
class ListingServer : public SftpRemote
{
public:
    SFTPListing listing;

    SFTPListing list(const SSHConnection&, const QString&, const SFTPCancel*) override { return listing; }
    std::optional<SFTPError> download(const SSHConnection&, const QString&, const QString&,
                                      const SFTPProgress&, qint64, const SFTPCancel*) override
    {
        return std::nullopt;
    }
    std::optional<SFTPError> upload(const SSHConnection&, const QString&, const QString&, const SFTPProgress&,
                                    const SFTPCancel*) override
    {
        return std::nullopt;
    }
    std::optional<SFTPError> remove(const SSHConnection&, const QString&, bool, const SFTPCancel*) override
    {
        return std::nullopt;
    }
    std::optional<SFTPError> makeDirectory(const SSHConnection&, const QString&, const SFTPCancel*) override
    {
        return std::nullopt;
    }
    std::optional<SFTPError> rename(const SSHConnection&, const QString&, const QString&,
                                    const SFTPCancel*) override
    {
        return std::nullopt;
    }
};

class OutsideText : public ::testing::Test
{
protected:
    OutsideText()
    {
        QFile picture(m_watched);
        picture.open(QIODevice::WriteOnly);
        picture.write("not a picture");
        picture.close();
        m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(m_inotify, QFile::encodeName(m_watched).constData(), IN_OPEN | IN_ACCESS);
        m_discovery.browsingStarted();
        m_discovery.initialListingDone();
    }

    ~OutsideText() override
    {
        close(m_inotify);
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox*>(window)) {
                delete window;
            }
        }
    }

    /// Markup naming the watched file, spelled with a slash or, for a file name, without one.
    QString hostile(const QString& tag) const
    {
        return QStringLiteral("%1<img src=%2><a href=x>link</a>").arg(tag, m_watched);
    }
    QString hostileFileName(const QString& tag) const
    {
        return QStringLiteral("%1<img src=%2>").arg(tag, QString(m_watched).replace(QLatin1Char('/'), QStringLiteral("&#47;")));
    }

    void announce(const QString& name, const QString& type, quint16 port)
    {
        const ServiceInstance instance{2, 0, name, type, QStringLiteral("local")};
        m_discovery.instanceAppeared(instance);
        m_discovery.instanceResolved(instance, ResolvedService{QStringLiteral("nas.local"), QStringLiteral("10.0.0.5"), 0, port,
                                                               {"path=/<img src=x>", "u=<b>me</b>"}});
    }

    /// Draws every window, shows every tooltip as a hover would, and checks that no label
    /// guesses its format, no tooltip is markup that loads or links, and the watched file was
    /// never opened.
    void expectNothingInterpreted(const char* where)
    {
        SCOPED_TRACE(where);
        QStringList tips;
        int labels = 0;
        for (QWidget* widget : QApplication::allWidgets()) {
            // The tooltip's own label is Qt's: what it shows is checked below, as each tooltip.
            const bool tipLabel = widget->inherits("QTipLabel");
            if (auto* label = qobject_cast<QLabel*>(widget); label && !tipLabel && !label->text().isEmpty()) {
                ++labels;
                EXPECT_EQ(label->textFormat(), Qt::PlainText)
                    << widget->metaObject()->className() << " " << widget->objectName().toStdString() << ": "
                    << label->text().toStdString();
            }
            tips << widget->toolTip();
            for (const QAction* action : widget->actions()) {
                tips << action->toolTip();
            }
            if (auto* view = qobject_cast<QAbstractItemView*>(widget); view && view->model()) {
                const QAbstractItemModel* model = view->model();
                QList<QModelIndex> pending{QModelIndex()};
                while (!pending.isEmpty()) {
                    const QModelIndex parent = pending.takeLast();
                    for (int row = 0; row < model->rowCount(parent); ++row) {
                        for (int column = 0; column < model->columnCount(parent); ++column) {
                            const QModelIndex index = model->index(row, column, parent);
                            tips << index.data(Qt::ToolTipRole).toString();
                            pending << index;
                        }
                    }
                }
            }
        }
        EXPECT_GT(labels, 0);
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible()) {
                window->grab();
            }
        }
        for (const QString& tip : std::as_const(tips)) {
            if (tip.isEmpty()) {
                continue;
            }
            EXPECT_FALSE(Qt::mightBeRichText(tip) && loadsOrLinks(tip)) << tip.toStdString();
            QToolTip::showText(QPoint(20, 20), tip);
            QCoreApplication::processEvents();
        }
        QToolTip::hideText();
        QCoreApplication::processEvents();
        char events[4096];
        EXPECT_LE(read(m_inotify, events, sizeof events), 0) << "the watched file was opened";
    }

    QTemporaryDir m_dir;
    PrivateHome m_home;
    const QString m_watched = m_dir.filePath(QStringLiteral("watched.png"));
    int m_inotify = -1;
    DovrelLog m_log{m_dir.filePath(QStringLiteral("Dovrel.log"))};
    std::optional<FakeSettings> m_settings{std::in_place};
    NetworkDiscovery m_discovery;
};

} // namespace

TEST_F(OutsideText, TheSettingsWindowShowsEveryOutsideNameAsItIs)
{
    const MountSpec share(NetProtocol::smb, QStringLiteral("nas"), hostileFileName(QStringLiteral("share")));
    ServerConnection server = ServerConnection::create(hostile(QStringLiteral("server")), QStringLiteral("nas"),
                                                       NetProtocol::smb);
    const SyncJob job = SyncJob::create(share.id(), hostile(QStringLiteral("job")), m_dir.filePath(QStringLiteral("here")),
                                        SyncDirection::twoWay);
    m_settings.emplace(QVariantMap{{SettingsKey::mounts, MountSpec::encodeList({share})},
                                   {SettingsKey::servers, ServerConnection::encodeList({server})},
                                   {SyncKey::jobs, SyncJob::encodeList({job})}});
    MountEngine engine(IdleMountBackend::make(), &m_log);
    engine.model()->setShareStatuses({{share.id(), ShareStatus::error(hostile(QStringLiteral("error")))}});
    m_log.log(hostile(QStringLiteral("log")));
    m_log.drain();
    announce(hostile(QStringLiteral("announced")), QStringLiteral("_smb._tcp"), 445);
    announce(hostile(QStringLiteral("dav")), QStringLiteral("_webdavs._tcp"), 443);

    const QString lister = m_dir.filePath(QStringLiteral("lister"));
    QFile script(lister);
    script.open(QIODevice::WriteOnly);
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s  Disk  %s\\n' '%1' '%2'\n")
                     .arg(hostileFileName(QStringLiteral("listed")), hostile(QStringLiteral("comment")))
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    SettingsWindow window(&engine, &m_log, hostile(QStringLiteral("version")), nullptr, lister);
    window.setDiscovery(&m_discovery);
    window.show();
    for (const SettingsGroup& group : SettingsCategories::groups()) {
        for (const SettingsCategory category : group.items) {
            window.select(category);
            flush();
            if (category == SettingsCategory::browse) {
                if (auto* list = window.currentPane()->findChild<QPushButton*>(QStringLiteral("list"))) {
                    list->click();
                    window.shareBrowser()->drain();
                    flush();
                }
            }
            for (QToolButton* menuButton : window.currentPane()->findChildren<QToolButton*>()) {
                if (menuButton->menu()) {
                    Q_EMIT menuButton->menu()->aboutToShow();
                }
            }
            expectNothingInterpreted(SettingsCategories::title(category).toUtf8().constData());
        }
    }
}

TEST_F(OutsideText, TheTransferWindowShowsEveryOutsideNameAsItIs)
{
    PlatformServices services = Platform::installed();
    services.credentials = std::make_shared<FakeCredentialStore>();
    ScopedPlatform keyring(services);
    QTemporaryDir cloud;
    Platform::settings().setValue(SSHStore::cloudFolderKey, cloud.path());
    std::unique_ptr<SSHStore> store = SSHStore::create();
    const QString fileName = hostileFileName(QStringLiteral("file"));
    TransferWindow window(*store);
    window.setDiscovery(&m_discovery);
    window.makeBrowser = [&](const SSHConnection& c, QWidget* owner) {
        auto server = std::make_shared<ListingServer>();
        server->listing = SFTPListing{std::nullopt,
                                      {{fileName, false, false, 5, hostile(QStringLiteral("detail"))},
                                       {hostileFileName(QStringLiteral("inexact")), false, false, 5,
                                        QStringLiteral("-rw-r--r--"), false}},
                                      hostile(QStringLiteral("transcript")), QStringLiteral("/home/me")};
        return new RemoteBrowser(c, owner, server);
    };
    window.show();
    announce(hostile(QStringLiteral("sftp")), QStringLiteral("_sftp-ssh._tcp"), 22);
    window.addConnection();
    ConnectionEditor* editor = window.editor();
    ASSERT_NE(editor, nullptr);
    QToolButton* pick = editor->findChild<QToolButton*>(QStringLiteral("fromNetwork"));
    ASSERT_NE(pick, nullptr);
    Q_EMIT pick->menu()->aboutToShow();
    ASSERT_FALSE(pick->menu()->actions().isEmpty());
    pick->menu()->actions().first()->trigger();
    flush();
    expectNothingInterpreted("the connection editor, filled from the network");

    QSignalSpy keyringDone(editor, &ConnectionEditor::keyringDone);
    editor->setMethod(SSHAuthKind::agent);
    editor->saveButton()->click();
    RemoteBrowser* browser = window.browser();
    ASSERT_NE(browser, nullptr);
    QSignalSpy finished(&browser->model(), &SFTPBrowserModel::finished);
    while (browser->model().running() > 0 || browser->model().loading()) {
        ASSERT_TRUE(finished.wait(5000));
    }
    browser->listing()->topLevelItem(0)->setSelected(true);
    browser->chooseDownloadFolder = [this] { return m_dir.path(); };
    browser->downloadSelected();
    while (browser->model().running() > 0 || browser->model().loading()) {
        ASSERT_TRUE(finished.wait(5000));
    }
    EXPECT_EQ(browser->statusLine(), QStringLiteral("Downloaded ") + fileName);
    flush();
    expectNothingInterpreted("the remote browser after a download");
}

TEST_F(OutsideText, MessageBoxesShowTheirReasonsAsTheyAre)
{
    QWidget parent;
    parent.show();
    Style::showNotSaved(&parent, QStringLiteral("Not saved"), hostile(QStringLiteral("reason")));
    Desktop::reportOpenFailure(&parent, hostile(QStringLiteral("open")));
    UpdateChecker checker(QUrl(), hostile(QStringLiteral("current")));
    checker.present({UpdateChecker::Outcome::Kind::failed, hostile(QStringLiteral("version")), {},
                     hostile(QStringLiteral("feed"))},
                    false);
    checker.present({UpdateChecker::Outcome::Kind::newer, hostile(QStringLiteral("version")), {}, {}}, false);
    flush();
    expectNothingInterpreted("message boxes");
}
