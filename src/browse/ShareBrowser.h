#pragma once

#include "core/DovrelLog.h"
#include "platform/SerialQueue.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

class DovrelLog;

/// One listed share.
struct SMBShare
{
    QString name;
    QString comment;

    QString id() const { return name; }
    friend bool operator==(const SMBShare&, const SMBShare&) = default;
};

/// A host as typed in the browser: a name or address, optionally followed by ":PORT" (an
/// IPv6 address then in brackets), so a server on another port can be browsed.
struct BrowseHost
{
    QString host;
    std::optional<quint16> port;

    /// None when the text names no host.
    static std::optional<BrowseHost> parse(const QString& text);
};

/// Lists an SMB server's shares with the keyring credential and walks a share's folders level
/// by level, mounting the share for that when it is not mounted yet, and remembering the
/// mounts it made so `cleanup` can take them away again. Never unmounts a share that the
/// engine or the user mounted, nor one that became a configured mount meanwhile.
///
/// Every operation is called on the main thread and returns at once; the share lister, the
/// mounts and the listings run on the browser's own serial queue, and the published state
/// changes on the main thread only, each change announced by `changed`.
class ShareBrowser : public QObject
{
    Q_OBJECT

public:
    /// How long the share lister may run before it is ended.
    static constexpr int toolTimeoutMs = 12000;
    /// `dovrel-smb-view` beside the running program.
    static QString defaultToolPath();

    explicit ShareBrowser(const QString& toolPath = defaultToolPath(), DovrelLog* log = nullptr,
                          QObject* parent = nullptr);
    ~ShareBrowser() override;

    const QList<SMBShare>& shares() const { return m_shares; }
    bool loadingShares() const { return m_loadingShares; }
    const std::optional<QString>& shareError() const { return m_shareError; }
    /// Whether the last listing failed because the server wants a user name and password that
    /// the keyring does not hold (or refused the ones it holds): a login can list it.
    bool sharesNeedLogin() const { return m_sharesNeedLogin; }
    const std::optional<QString>& openShare() const { return m_openShare; }
    const QStringList& pathStack() const { return m_pathStack; }
    const QStringList& folders() const { return m_folders; }
    bool loadingFolders() const { return m_loadingFolders; }
    const std::optional<QString>& folderError() const { return m_folderError; }
    /// Whether the open share failed to open because it wants a user name and password that
    /// the keyring does not hold, and does not let guests in.
    bool folderNeedsLogin() const { return m_folderNeedsLogin; }
    /// The open share and the folders below it, joined with "/"; empty with no share open.
    QString currentPath() const;
    /// Whether the share on that server opened for a guest only (no saved password was taken):
    /// a mount of it needs guest access.
    bool opensAsGuest(const QString& host, const QString& share) const;

    void loadShares(const QString& host);
    /// Finds out, off the main thread, whether a share is to be mounted as a guest: when the
    /// keyring holds no password for its server and the share opens for a guest, it is (and is
    /// left open, to be taken in by its mount). `done` runs on the main thread with the answer,
    /// or, where the server neither let a guest in nor refused one (it did not answer), with the
    /// reason it cannot be told.
    void findGuestAccess(const QString& host, const QString& share,
                         std::function<void(bool guest, const QString& unknown)> done);
    /// What came of listing a server's shares with a user name and password typed by the user.
    struct LoginOutcome
    {
        bool loggedIn = false; ///< listed, and the password is in the keyring
        QString message;       ///< what happened, in words for the user
    };
    /// Lists the shares of the server at `host` logging in with `user` and `password`: GVfs
    /// saves the password in the keyring as a file manager's "Remember forever" does, and the
    /// keyring is asked afterwards whether it did. The password reaches the share lister on its
    /// standard input only, and is wiped here before this returns. Blocks (at most about
    /// `toolTimeoutMs` and the keyring's own time-out): call it off the main thread. Changes
    /// nothing shown; list the shares again once it worked. Needs no browser: it may outlive one.
    static LoginOutcome logIn(const QString& toolPath, const QString& host, const QString& user,
                              QByteArray& password);
    QString toolPath() const { return m_toolPath; }
    void openShareForBrowsing(const QString& host, const QString& share);
    void descend(const QString& host, const QString& folder);
    void goUp(const QString& host);
    /// Forgets the open share; unmounts nothing.
    void closeBrowsing();
    /// Unmounts the browser's own mounts in the background.
    void cleanup();
    /// Waits until the work queued so far has run; for tests and command-line use.
    void drain() const { m_queue.drain(); }

    /// The share lister's output: the disk shares whose names do not end in "$", sorted by
    /// name ignoring case.
    static QList<SMBShare> parseShares(const QString& output);

Q_SIGNALS:
    void changed();

private:
    struct ViewResult
    {
        bool ok = false;
        QList<SMBShare> shares;
        QString message;
        bool needsLogin = false;
        bool notAsked = false; ///< listed with a login that was never asked for
    };
    /// Runs the share lister; with a `login` ("USER\nPASSWORD"), it is written to the lister's
    /// standard input and wiped.
    static ViewResult runShareLister(const QString& toolPath, const QString& host, QByteArray* login = nullptr);
    void loadFolders(const QString& host);
    void onMain(std::function<void()> apply);
    void log(const QString& message, LogKind kind) const;

    QString m_toolPath;
    DovrelLog* m_log;
    QList<SMBShare> m_shares;
    bool m_loadingShares = false;
    std::optional<QString> m_shareError;
    bool m_sharesNeedLogin = false;
    std::optional<QString> m_openShare;
    QStringList m_pathStack;
    QStringList m_folders;
    bool m_loadingFolders = false;
    std::optional<QString> m_folderError;
    bool m_folderNeedsLogin = false;
    std::mutex m_browseMountedMutex; // added to on the queue, taken on the main thread
    // Each browse mount with the host it was made on: a later listing of another server must
    // not make its clean-up look for the share there.
    QSet<QPair<QString, QString>> m_browseMounted;
    QSet<QString> m_guestShares; ///< "host|share", lower case, as opened here; main thread
    // Last, so it is destroyed first: queued work ends before the state it uses.
    SerialQueue m_queue;
};
