#include "SFTPBrowserModel.h"

#include "config/Config.h"
#include "sftp/ServiceRemote.h"
#include "sftp/TransferRetry.h"
#include "platform/DetachedWork.h"

#include <QFileInfo>
#include <QLocale>
#include <QPointer>

#include <algorithm>

SFTPBrowserModel::SFTPBrowserModel(SSHConnection connection, QObject* parent)
    : SFTPBrowserModel(std::move(connection), nullptr, parent)
{
}

SFTPBrowserModel::SFTPBrowserModel(SSHConnection connection, std::shared_ptr<SftpRemote> remote,
                                   QObject* parent)
    : QObject(parent)
    , m_connection(std::move(connection))
    , m_remote(remote ? std::move(remote) : std::make_shared<ServiceRemote>())
    , m_path(m_connection.remotePath.isEmpty() ? QStringLiteral(".") : m_connection.remotePath)
{
}

void SFTPBrowserModel::setSelection(std::optional<QString> name)
{
    m_selection = std::move(name);
    Q_EMIT changed();
}

QString SFTPBrowserModel::join(const QString& name) const
{
    return m_path == QLatin1String(".") ? name : m_path + QLatin1Char('/') + name;
}

std::optional<QString> SFTPBrowserModel::parentOf(const QString& path)
{
    if (path == QLatin1String(".") || path == QLatin1String("/") || path.isEmpty()) {
        return std::nullopt;
    }
    const bool absolute = path.startsWith(QLatin1Char('/'));
    QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!pieces.isEmpty()) {
        pieces.removeLast();
    }
    if (pieces.isEmpty()) {
        return absolute ? QStringLiteral("/") : QStringLiteral(".");
    }
    return (absolute ? QStringLiteral("/") : QString()) + pieces.join(QLatin1Char('/'));
}

SFTPBrowserModel::~SFTPBrowserModel()
{
    for (const std::shared_ptr<SFTPCancel>& call : m_ownCalls) {
        if (!call->requested()) {
            call->request();
        }
    }
}

QString SFTPBrowserModel::Transfer::text() const
{
    if (stopping) {
        return QStringLiteral("Stopping ") + name + QStringLiteral("\u2026");
    }
    QString shown = (upload ? QStringLiteral("Uploading ") : QStringLiteral("Downloading ")) + name;
    if (resume > 0) {
        shown += QStringLiteral(" \u2014 ") + TransferRetry::resumingText(resume, resumes);
    } else if (done > 0) {
        shown += QStringLiteral(" \u2014 ") + progressText(done, total);
    }
    return shown;
}

template <typename R>
std::shared_ptr<SFTPCancel> SFTPBrowserModel::run(std::function<R(const SFTPCancel*)> work, std::function<void(R)> done)
{
    ++m_running;
    const std::shared_ptr<SFTPCalls> calls = m_calls;
    const std::shared_ptr<SFTPCancel> cancel = calls->begin();
    m_ownCalls.push_back(cancel);
    runThenPostBack<R>(
        this, [work = std::move(work), cancel] { return work(cancel.get()); },
        [this, cancel, done = std::move(done)](R result) {
            --m_running;
            m_ownCalls.erase(std::remove(m_ownCalls.begin(), m_ownCalls.end(), cancel), m_ownCalls.end());
            done(std::move(result));
            Q_EMIT changed();
            Q_EMIT finished();
        },
        {.ended = [calls, cancel] { calls->end(cancel); }, .unclaimed = {}});
    return cancel;
}

void SFTPBrowserModel::refresh()
{
    m_loading = true;
    m_error.reset();
    Q_EMIT changed();
    // Only the latest listing is shown: one of a folder left meanwhile would show the wrong
    // entries under the new path.
    const quint64 listing = ++m_listing;
    run<SFTPListing>([remote = m_remote, connection = m_connection, path = m_path](const SFTPCancel* cancel) {
                         return remote->list(connection, path, cancel);
                     },
                     [this, listing](SFTPListing result) {
                         if (listing != m_listing) {
                             return;
                         }
                         m_loading = false;
                         if (result.error && result.error->kind == SFTPError::Kind::cancelled) {
                             return; // stopped with its window: nothing went wrong with the folder
                         }
                         if (result.error) {
                             // What was listed before is not what the folder holds now.
                             m_error = result.error->description();
                             m_listingFailed = true;
                             m_files.clear();
                             m_raw.clear();
                             return;
                         }
                         m_listingFailed = false;
                         m_files = result.files;
                         m_raw = result.raw;
                         if (!result.path.isEmpty()) {
                             m_path = result.path;
                         }
                     });
}

void SFTPBrowserModel::reconnect(const SSHConnection& connection)
{
    if (connection.host != m_connection.host || connection.port != m_connection.port ||
        connection.username != m_connection.username || connection.remotePath != m_connection.remotePath) {
        m_path = connection.remotePath.isEmpty() ? QStringLiteral(".") : connection.remotePath;
        m_files.clear();
        m_raw.clear();
    }
    m_connection = connection;
    m_status.reset(); // a new start: what was done before is no longer the news
    refresh();
}

quint64 SFTPBrowserModel::beginTransfer(bool upload, const QString& name, qint64 total)
{
    Transfer transfer;
    transfer.id = ++m_lastTransferId;
    transfer.upload = upload;
    transfer.name = name;
    transfer.total = std::max<qint64>(total, 0);
    m_transfers.append(transfer);
    // A new action: what the last one did is no longer the news.
    m_status.reset();
    m_error.reset();
    Q_EMIT changed();
    return transfer.id;
}

void SFTPBrowserModel::endTransfer(quint64 id)
{
    m_transferTokens.remove(id);
    m_transfers.removeIf([id](const Transfer& t) { return t.id == id; });
}

void SFTPBrowserModel::cancelTransfer(quint64 id)
{
    const std::shared_ptr<SFTPCancel> token = m_transferTokens.value(id);
    for (Transfer& transfer : m_transfers) {
        if (transfer.id == id && token && !transfer.stopping) {
            transfer.stopping = true;
            token->request();
            Q_EMIT changed();
        }
    }
}

void SFTPBrowserModel::transferEnded(const std::optional<SFTPError>& error, const QString& done)
{
    if (!error) {
        m_status = done;
    } else if (error->kind == SFTPError::Kind::cancelled) {
        m_status = error->description();
    } else {
        m_error = error->description();
        m_status.reset();
    }
}

bool SFTPBrowserModel::refuseInexact(const RemoteFile& file)
{
    if (file.exact) {
        return false;
    }
    m_error = kInexactNameMessage;
    Q_EMIT changed();
    return true;
}

void SFTPBrowserModel::open(const RemoteFile& file)
{
    if (!file.isDirectory || refuseInexact(file)) {
        return;
    }
    m_path = join(file.name);
    refresh();
}

void SFTPBrowserModel::navigate(const QString& to)
{
    const QString trimmed = Config::trimBlanks(to);
    m_path = trimmed.isEmpty() ? QStringLiteral(".") : trimmed;
    refresh();
}

void SFTPBrowserModel::goUp()
{
    const std::optional<QString> parent = parentOf(m_path);
    if (!parent) {
        return;
    }
    m_path = *parent;
    refresh();
}

SFTPProgress SFTPBrowserModel::progressFor(quint64 id)
{
    // Reported from the worker; shown here. The last report may arrive after the result: a
    // report only updates its transfer while that still runs.
    QPointer<SFTPBrowserModel> self(this);
    const auto update = [self, id](std::function<bool(Transfer&)> change) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, id, change = std::move(change)] {
                if (!self) {
                    return;
                }
                for (Transfer& transfer : self->m_transfers) {
                    if (transfer.id == id && change(transfer)) {
                        Q_EMIT self->changed();
                    }
                }
            },
            Qt::QueuedConnection);
    };
    SFTPProgress progress;
    progress.bytes = [update](qint64 done, qint64 total) {
        update([done, total](Transfer& transfer) {
            if (transfer.done == done && (total <= 0 || transfer.total == total)) {
                return false;
            }
            if (transfer.done != done) {
                transfer.resume = 0; // data moves again
            }
            transfer.done = done;
            transfer.total = total > 0 ? total : transfer.total;
            return true;
        });
    };
    // Until data moves again, the transfer says why it stopped.
    progress.resuming = [update](int resume, int of) {
        update([resume, of](Transfer& transfer) {
            transfer.resume = resume;
            transfer.resumes = of;
            return true;
        });
    };
    return progress;
}

void SFTPBrowserModel::download(const RemoteFile& file, const QString& toDir)
{
    if (refuseInexact(file)) {
        return;
    }
    const quint64 id = beginTransfer(false, file.name, file.size);
    m_transferTokens.insert(
        id, run<std::optional<SFTPError>>(
                [remote = m_remote, connection = m_connection, path = join(file.name), toDir, size = file.size,
                 progress = progressFor(id)](const SFTPCancel* cancel) {
                    return remote->download(connection, path, toDir, progress, size, cancel);
                },
                [this, id, name = file.name](std::optional<SFTPError> error) {
                    endTransfer(id);
                    transferEnded(error, QStringLiteral("Downloaded ") + name);
                }));
}

void SFTPBrowserModel::upload(const QString& localPath)
{
    const QString name = QFileInfo(localPath).fileName();
    // Its size comes with the first report: nothing local is asked here (a file on a share
    // that stopped answering would hang the window).
    const quint64 id = beginTransfer(true, name, 0);
    m_transferTokens.insert(
        id, run<std::optional<SFTPError>>(
                [remote = m_remote, connection = m_connection, localPath, path = m_path,
                 progress = progressFor(id)](const SFTPCancel* cancel) {
                    return remote->upload(connection, localPath, path, progress, cancel);
                },
                [this, id, name](std::optional<SFTPError> error) {
                    endTransfer(id);
                    transferEnded(error, QStringLiteral("Uploaded ") + name);
                    if (!error) {
                        refresh();
                    }
                }));
}

void SFTPBrowserModel::changeFolder(std::function<std::optional<SFTPError>(const SFTPCancel*)> work,
                                    const QString& done)
{
    // What the last action did is no longer the news.
    m_status.reset();
    m_error.reset();
    Q_EMIT changed();
    run<std::optional<SFTPError>>(std::move(work), [this, done](std::optional<SFTPError> error) {
        if (error && error->kind == SFTPError::Kind::cancelled) {
            return; // stopped with its window
        }
        if (error) {
            m_error = error->description();
        } else {
            m_status = done;
            refresh();
        }
    });
}

void SFTPBrowserModel::remove(const RemoteFile& file)
{
    if (refuseInexact(file)) {
        return;
    }
    changeFolder([remote = m_remote, connection = m_connection, path = join(file.name),
                  directory = file.isDirectory](const SFTPCancel* cancel) {
        return remote->remove(connection, path, directory, cancel);
    }, (file.isDirectory ? QStringLiteral("Deleted the folder ") : QStringLiteral("Deleted ")) + file.name);
}

void SFTPBrowserModel::makeFolder(const QString& name)
{
    if (name.isEmpty()) {
        return;
    }
    changeFolder([remote = m_remote, connection = m_connection, path = join(name)](const SFTPCancel* cancel) {
        return remote->makeDirectory(connection, path, cancel);
    }, QStringLiteral("Created the folder ") + name);
}

void SFTPBrowserModel::rename(const RemoteFile& file, const QString& newName)
{
    if (refuseInexact(file)) {
        return;
    }
    // The new name is taken as typed: a blank at either end is part of a name.
    const QString& target = newName;
    if (Config::trimBlanks(target).isEmpty() || target == file.name) {
        return;
    }
    if (target.contains(QLatin1Char('/'))) {
        m_error = QStringLiteral("A name cannot contain \u201c/\u201d.");
        Q_EMIT changed();
        return;
    }
    // The server's rename replaces an existing file of the new name: that file would be gone.
    if (std::any_of(m_files.cbegin(), m_files.cend(), [&target](const RemoteFile& f) { return f.name == target; })) {
        m_error = QStringLiteral("\u201c%1\u201d already exists here; choose another name.").arg(target);
        Q_EMIT changed();
        return;
    }
    changeFolder([remote = m_remote, connection = m_connection, from = join(file.name),
                  to = join(target)](const SFTPCancel* cancel) {
        return remote->rename(connection, from, to, cancel);
    }, QStringLiteral("Renamed %1 to %2").arg(file.name, target));
}
