#pragma once

#include "sftp/SFTPCalls.h"
#include "sftp/SSHConnection.h"
#include "sftp/SftpRemote.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

/// What the remote browser of one connection shows: the current remote folder (by the
/// server's absolute path once listed), its entries, the last error, the running transfers and
/// what was done last. Lives on the main thread; every remote call runs on a worker
/// (`runThenPostBack`) and its result is applied here when it ends, in the order they end
/// (of listings, only the latest started is shown). Nothing is queued; every call is
/// registered in `calls()`, through which its owner stops them (a closed window, a quit), and
/// one transfer is stopped with `cancelTransfer`. The remote work is done by an `SftpRemote`
/// shared with the workers, so it lives until the last call has returned.
class SFTPBrowserModel : public QObject
{
    Q_OBJECT
public:
    /// One upload or download while it runs.
    struct Transfer
    {
        quint64 id = 0;
        bool upload = false;
        QString name;
        qint64 done = 0;  ///< bytes moved so far
        qint64 total = 0; ///< bytes in all; 0 when not known
        bool stopping = false; ///< cancelled; its client is ending and cleaning up
        /// Its connection was lost: it waits, then resumes for the `resume`th time of
        /// `resumes`, until data moves again (0 otherwise).
        int resume = 0;
        int resumes = 0;
        /// "Downloading NAME", with the bytes done once there are any ("… 12 MiB of 100 MiB"),
        /// "… Connection lost — resuming (attempt 2 of 3)" while it waits to resume, or
        /// "Stopping NAME…".
        QString text() const;
        bool operator==(const Transfer&) const = default;
    };

    explicit SFTPBrowserModel(SSHConnection connection, QObject* parent = nullptr);
    /// `remote` does the remote work; none: the system's sftp client (`ServiceRemote`).
    SFTPBrowserModel(SSHConnection connection, std::shared_ptr<SftpRemote> remote, QObject* parent = nullptr);
    /// Stops the calls this model still runs: a browser that goes leaves no transfer running
    /// unseen (each cleans up as a cancelled one does).
    ~SFTPBrowserModel() override;

    const SSHConnection& connection() const { return m_connection; }
    QString path() const { return m_path; }
    const QList<RemoteFile>& files() const { return m_files; }
    bool loading() const { return m_loading; }
    std::optional<QString> error() const { return m_error; }
    /// Whether `error` is the failure of the last listing: the folder's entries are then not
    /// known (`files` is empty), and the browser shows the failure in their place.
    bool listingFailed() const { return m_listingFailed; }
    /// What was done last: "Downloaded a.txt", "Deleted old.txt", "Renamed a to b", or what a
    /// cancelled transfer left.
    std::optional<QString> status() const { return m_status; }
    /// The uploads and downloads running now, in the order they started.
    const QList<Transfer>& transfers() const { return m_transfers; }
    /// Stops one running transfer, as `dovrelctl` stops one at Ctrl+C: its client and every
    /// process below it end and what it made so far is removed (a partial download; an upload's
    /// hidden part, when the server still answers). The result says what was left.
    void cancelTransfer(quint64 id);
    std::optional<QString> selection() const { return m_selection; }
    void setSelection(std::optional<QString> name);
    QString rawResponse() const { return m_raw; }
    /// How many remote calls are running.
    int running() const { return m_running; }
    /// Where this model's remote calls are registered; an owner of several browsers gives them
    /// one, before any call starts.
    const std::shared_ptr<SFTPCalls>& calls() const { return m_calls; }
    void shareCalls(std::shared_ptr<SFTPCalls> calls) { m_calls = std::move(calls); }
    /// Stops every running call of this model: a transfer's client ends and what it had made
    /// so far is removed.
    void cancelAll() { m_calls->cancelAll(); }

    /// `path` joined with a name: the name alone at ".", else path + "/" + name. After a
    /// listing `path` is the absolute path the server gave for it.
    QString join(const QString& name) const;
    /// The parent of a path, as "up a folder" goes; nullopt where there is none.
    static std::optional<QString> parentOf(const QString& path);

    void refresh();
    /// Connects again, with `connection` from now on (an edit was saved: a changed password,
    /// host or start folder). A changed server or start folder starts over at its start folder.
    void reconnect(const SSHConnection& connection);
    void open(const RemoteFile& file);
    void navigate(const QString& to);
    void goUp();
    void download(const RemoteFile& file, const QString& toDir);
    void upload(const QString& localPath);
    void remove(const RemoteFile& file);
    void makeFolder(const QString& name);
    void rename(const RemoteFile& file, const QString& newName);

Q_SIGNALS:
    void changed();
    /// A remote call ended (the model has already applied its result).
    void finished();

private:
    template <typename R>
    std::shared_ptr<SFTPCancel> run(std::function<R(const SFTPCancel*)> work, std::function<void(R)> done);
    /// Adds a running transfer; its reports update it until it ends.
    quint64 beginTransfer(bool upload, const QString& name, qint64 total);
    void endTransfer(quint64 id);
    SFTPProgress progressFor(quint64 id);
    /// The outcome of an upload or a download: `done` on success; a cancelled one says what it
    /// left as the status, any other failure is the error.
    void transferEnded(const std::optional<SFTPError>& error, const QString& done);
    /// Shows why nothing is done with an entry whose name the listing could not give exactly.
    bool refuseInexact(const RemoteFile& file);
    /// Runs a change of the current folder; its error is shown, or `done` becomes the status
    /// and the folder is listed again.
    void changeFolder(std::function<std::optional<SFTPError>(const SFTPCancel*)> work, const QString& done);

    SSHConnection m_connection;
    /// Never null; each call's worker holds it too, so it outlives every call that runs.
    std::shared_ptr<SftpRemote> m_remote;
    QString m_path;
    QList<RemoteFile> m_files;
    bool m_loading = false;
    std::optional<QString> m_error;
    bool m_listingFailed = false;
    std::optional<QString> m_status;
    QList<Transfer> m_transfers;
    QHash<quint64, std::shared_ptr<SFTPCancel>> m_transferTokens;
    quint64 m_lastTransferId = 0;
    /// Each listing's number: only the latest one started is shown.
    quint64 m_listing = 0;
    /// The calls this model runs, stopped when it goes.
    std::vector<std::shared_ptr<SFTPCancel>> m_ownCalls;
    std::optional<QString> m_selection;
    QString m_raw;
    int m_running = 0;
    std::shared_ptr<SFTPCalls> m_calls = std::make_shared<SFTPCalls>();
};
