#include "SSHStore.h"

#include "platform/CloudStore.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/SettingsStore.h"
#include "sftp/SSHSecret.h"

namespace {

std::unique_ptr<SSHStore>& sharedSlot()
{
    static std::unique_ptr<SSHStore> instance;
    return instance;
}

} // namespace

SSHStore& SSHStore::shared()
{
    std::unique_ptr<SSHStore>& slot = sharedSlot();
    if (!slot) {
        slot = create();
    }
    return *slot;
}

void SSHStore::resetShared()
{
    sharedSlot().reset();
}

std::unique_ptr<SSHStore> SSHStore::create()
{
    return std::unique_ptr<SSHStore>(new SSHStore());
}

QString SSHStore::cloudFolder()
{
    const QString configured = Platform::settings().value(cloudFolderKey).toString().trimmed();
    return configured.isEmpty() ? Paths::dataHome() + QStringLiteral("/Dovrel/cloud") : configured;
}

SSHStore::SSHStore()
    : m_cloud(std::make_unique<CloudStore>(cloudFolder()))
{
    std::optional<QByteArray> blob = m_cloud->blob(key);
    if (!blob) {
        const QVariant local = Platform::settings().value(key);
        if (local.isValid()) {
            blob = local.toByteArray();
        }
    }
    if (blob) {
        m_connections = SSHConnection::decodeList(*blob).value_or(QList<SSHConnection>());
    }
    connect(m_cloud.get(), &CloudStore::changedExternally, this, &SSHStore::cloudChanged);
    m_cloud->synchronize();
}

SSHStore::~SSHStore() = default;

void SSHStore::assign(const QList<SSHConnection>& list)
{
    m_connections = list;
    Q_EMIT connectionsChanged();
}

std::optional<QString> SSHStore::change(const std::function<void(QList<SSHConnection>&)>& edit)
{
    const FileLock lock(QStringLiteral("ssh-connections"));
    // The stored list as it is now (another process or computer may have changed it), the
    // synced copy first.
    std::optional<QByteArray> blob = m_cloud->blob(key);
    if (!blob && Platform::settings().contains(key)) {
        blob = Platform::settings().value(key).toByteArray();
    }
    QList<SSHConnection> list;
    if (blob) {
        const std::optional<QList<SSHConnection>> stored = SSHConnection::decodeList(*blob);
        if (!stored) {
            return QStringLiteral("the saved SFTP connections cannot be read; nothing was changed");
        }
        list = *stored;
    }
    edit(list);
    const std::optional<QByteArray> encoded = SSHConnection::encodeList(list);
    if (!encoded) {
        return QStringLiteral("the SFTP connections cannot be saved; nothing was changed");
    }
    if (!m_cloud->setBlob(key, *encoded)) {
        return QStringLiteral("the synced copy was not changed (%1); nothing was saved").arg(m_cloud->problem());
    }
    if (!Platform::settings().setValue(key, *encoded)) {
        assign(list);
        return QStringLiteral("the settings file could not be written; the change is only in the synced copy");
    }
    assign(list);
    m_cloud->synchronize();
    return std::nullopt;
}

std::optional<QString> SSHStore::save(const QList<SSHConnection>& list)
{
    return change([&](QList<SSHConnection>& stored) { stored = list; });
}

std::optional<QString> SSHStore::upsert(const SSHConnection& connection)
{
    return change([&](QList<SSHConnection>& list) {
        auto found = std::find_if(list.begin(), list.end(), [&connection](const SSHConnection& c) { return c.id == connection.id; });
        if (found != list.end()) {
            *found = connection;
        } else {
            list.append(connection);
        }
    });
}

std::optional<QString> SSHStore::remove(const QString& id)
{
    const std::optional<QString> error =
        change([&](QList<SSHConnection>& list) { list.removeIf([&](const SSHConnection& c) { return c.id == id; }); });
    if (!error) {
        SSHSecret::remove(id);
    }
    return error;
}

std::optional<SSHConnection> SSHStore::find(const QString& idOrName, QString* problem) const
{
    for (const SSHConnection& c : m_connections) {
        if (c.id.compare(idOrName, Qt::CaseInsensitive) == 0) {
            return c;
        }
    }
    QList<SSHConnection> named;
    for (const SSHConnection& c : m_connections) {
        if (c.name == idOrName) {
            named.append(c);
        }
    }
    if (named.size() == 1) {
        return named.first();
    }
    if (problem) {
        // A command meant for one server must never reach another one of the same name.
        *problem = named.isEmpty()
                       ? QStringLiteral("no SFTP connection is called \"%1\" (see dovrelctl sftp list)").arg(idOrName)
                       : QStringLiteral("%1 SFTP connections are called \"%2\"; name one by its id (see dovrelctl "
                                        "sftp list)")
                             .arg(named.size())
                             .arg(idOrName);
    }
    return std::nullopt;
}

void SSHStore::cloudChanged()
{
    const std::optional<QByteArray> blob = m_cloud->blob(key);
    if (!blob) {
        return;
    }
    const std::optional<QList<SSHConnection>> list = SSHConnection::decodeList(*blob);
    if (!list) {
        return;
    }
    assign(*list);
    Platform::settings().setValue(key, *blob);
}
