#include "SFTPBrowserModel.h"

#include "config/Config.h"

#include <QFileInfo>
#include <QLocale>
#include <QPointer>

#include <algorithm>

SFTPBrowserModel::SFTPBrowserModel(SSHConnection connection, QObject* parent)
    : SFTPBrowserModel(std::move(connection), Remote{}, parent)
{
}

SFTPBrowserModel::SFTPBrowserModel(SSHConnection connection, Remote remote, QObject* parent)
    : QObject(parent)
    , m_connection(std::move(connection))
    , m_remote(std::move(remote))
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

template <typename R>
void SFTPBrowserModel::run(std::function<R(const SFTPCancel*)> work, std::function<void(R)> done)
{
    ++m_running;
    const std::shared_ptr<SFTPCalls> calls = m_calls;
    const std::shared_ptr<SFTPCancel> cancel = calls->begin();
    SFTPService::start<R>(
        this, [work = std::move(work), cancel] { return work(cancel.get()); },
        [this, done = std::move(done)](R result) {
            --m_running;
            done(std::move(result));
            Q_EMIT changed();
            Q_EMIT finished();
        },
        [calls, cancel] { calls->end(cancel); });
}

void SFTPBrowserModel::refresh()
{
    m_loading = true;
    m_error.reset();
    Q_EMIT changed();
    run<SFTPListing>([remote = m_remote, connection = m_connection,
                      path = m_path](const SFTPCancel* cancel) { return remote.list(connection, path, cancel); },
                     [this](SFTPListing listing) {
                         if (listing.error && listing.error->kind == SFTPError::Kind::cancelled) {
                             // Stopped with its window: nothing went wrong with the folder.
                         } else if (listing.error) {
                             m_error = listing.error->description();
                         } else {
                             m_files = listing.files;
                             m_raw = listing.raw;
                         }
                         m_loading = false;
                     });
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

SFTPProgress SFTPBrowserModel::progressFor(const QString& verb, const QString& name)
{
    // Reported from the worker; shown here. The last report may arrive after the result, so
    // a report only replaces the text it belongs to.
    QPointer<SFTPBrowserModel> self(this);
    const QString prefix = verb + QLatin1Char(' ') + name + QStringLiteral("\u2026");
    return [self, prefix](qint64 done, qint64 total) {
        if (total < kProgressFrom && done < kProgressFrom) {
            return;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, prefix, done, total] {
                if (!self || !self->m_status || !self->m_status->startsWith(prefix)) {
                    return;
                }
                self->m_status = prefix + QLatin1Char(' ') + progressText(done, total);
                Q_EMIT self->changed();
            },
            Qt::QueuedConnection);
    };
}

void SFTPBrowserModel::download(const RemoteFile& file, const QString& toDir)
{
    if (refuseInexact(file)) {
        return;
    }
    m_status = QStringLiteral("Downloading ") + file.name + QStringLiteral("\u2026");
    m_error.reset();
    Q_EMIT changed();
    run<std::optional<SFTPError>>(
        [remote = m_remote, connection = m_connection, path = join(file.name), toDir, size = file.size,
         progress = progressFor(QStringLiteral("Downloading"), file.name)](const SFTPCancel* cancel) {
            return remote.download(connection, path, toDir, progress, size, cancel);
        },
        [this, name = file.name](std::optional<SFTPError> error) {
            if (error) {
                m_error = error->description();
                m_status.reset();
            } else {
                m_status = QStringLiteral("Downloaded ") + name;
            }
        });
}

void SFTPBrowserModel::upload(const QString& localPath)
{
    const QString name = QFileInfo(localPath).fileName();
    m_status = QStringLiteral("Uploading ") + name + QStringLiteral("\u2026");
    m_error.reset();
    Q_EMIT changed();
    run<std::optional<SFTPError>>(
        [remote = m_remote, connection = m_connection, localPath, path = m_path,
         progress = progressFor(QStringLiteral("Uploading"), name)](const SFTPCancel* cancel) {
            return remote.upload(connection, localPath, path, progress, cancel);
        },
        [this, name](std::optional<SFTPError> error) {
            if (error) {
                m_error = error->description();
                m_status.reset();
            } else {
                m_status = QStringLiteral("Uploaded ") + name;
                refresh();
            }
        });
}

void SFTPBrowserModel::changeFolder(std::function<std::optional<SFTPError>(const SFTPCancel*)> work)
{
    run<std::optional<SFTPError>>(std::move(work), [this](std::optional<SFTPError> error) {
        if (error) {
            m_error = error->description();
        } else {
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
        return remote.remove(connection, path, directory, cancel);
    });
}

void SFTPBrowserModel::makeFolder(const QString& name)
{
    if (name.isEmpty()) {
        return;
    }
    changeFolder([remote = m_remote, connection = m_connection, path = join(name)](const SFTPCancel* cancel) {
        return remote.makeDirectory(connection, path, cancel);
    });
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
        return remote.rename(connection, from, to, cancel);
    });
}
