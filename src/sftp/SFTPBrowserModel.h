#pragma once

#include "sftp/SFTPCalls.h"
#include "sftp/SFTPService.h"
#include "sftp/SSHConnection.h"

#include <QObject>

#include <functional>
#include <optional>

/// What the remote browser of one connection shows: the current remote folder, its entries,
/// the last error and the state of the last transfer. Lives on the main thread; every remote
/// call runs on a worker (`SFTPService::start`) and its result is applied here when it ends,
/// in the order they end. Nothing is queued; every call is registered in `calls()`, through
/// which its owner stops them (a closed window, a quit).
class SFTPBrowserModel : public QObject
{
    Q_OBJECT
public:
    /// The remote work, replaceable in tests; by default `SFTPService`'s operations.
    struct Remote
    {
        std::function<SFTPListing(const SSHConnection&, const QString&, const SFTPCancel*)> list = SFTPService::list;
        std::function<std::optional<SFTPError>(const SSHConnection&, const QString&, const QString&,
                                               const SFTPProgress&, qint64, const SFTPCancel*)>
            download = SFTPService::download;
        std::function<std::optional<SFTPError>(const SSHConnection&, const QString&, const QString&,
                                               const SFTPProgress&, const SFTPCancel*)>
            upload = SFTPService::upload;
        std::function<std::optional<SFTPError>(const SSHConnection&, const QString&, bool, const SFTPCancel*)> remove =
            SFTPService::remove;
        std::function<std::optional<SFTPError>(const SSHConnection&, const QString&, const SFTPCancel*)> makeDirectory =
            SFTPService::makeDirectory;
        std::function<std::optional<SFTPError>(const SSHConnection&, const QString&, const QString&, const SFTPCancel*)>
            rename = SFTPService::rename;
    };

    /// Transfers smaller than this show no byte count.
    static constexpr qint64 kProgressFrom = 4 * 1024 * 1024;

    explicit SFTPBrowserModel(SSHConnection connection, QObject* parent = nullptr);
    SFTPBrowserModel(SSHConnection connection, Remote remote, QObject* parent = nullptr);

    const SSHConnection& connection() const { return m_connection; }
    QString path() const { return m_path; }
    const QList<RemoteFile>& files() const { return m_files; }
    bool loading() const { return m_loading; }
    std::optional<QString> error() const { return m_error; }
    std::optional<QString> status() const { return m_status; }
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

    /// `path` joined with a name: the name alone at ".", else path + "/" + name.
    QString join(const QString& name) const;
    /// The parent of a path, as "up a folder" goes; nullopt where there is none.
    static std::optional<QString> parentOf(const QString& path);

    void refresh();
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
    void run(std::function<R(const SFTPCancel*)> work, std::function<void(R)> done);
    SFTPProgress progressFor(const QString& verb, const QString& name);
    /// Shows why nothing is done with an entry whose name the listing could not give exactly.
    bool refuseInexact(const RemoteFile& file);
    /// Runs a change of the current folder; its error is shown, or the folder is listed again.
    void changeFolder(std::function<std::optional<SFTPError>(const SFTPCancel*)> work);

    SSHConnection m_connection;
    Remote m_remote;
    QString m_path;
    QList<RemoteFile> m_files;
    bool m_loading = false;
    std::optional<QString> m_error;
    std::optional<QString> m_status;
    std::optional<QString> m_selection;
    QString m_raw;
    int m_running = 0;
    std::shared_ptr<SFTPCalls> m_calls = std::make_shared<SFTPCalls>();
};
