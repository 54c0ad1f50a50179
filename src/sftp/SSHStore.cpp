#include "SSHStore.h"

#include "platform/CloudStore.h"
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

void SSHStore::save(const QList<SSHConnection>& list)
{
    assign(list);
    const std::optional<QByteArray> blob = SSHConnection::encodeList(list);
    if (!blob) {
        return;
    }
    Platform::settings().setValue(key, *blob);
    m_cloud->setBlob(key, *blob);
    m_cloud->synchronize();
}

void SSHStore::upsert(const SSHConnection& connection)
{
    QList<SSHConnection> list = m_connections;
    auto found = std::find_if(list.begin(), list.end(),
                              [&connection](const SSHConnection& c) { return c.id == connection.id; });
    if (found != list.end()) {
        *found = connection;
    } else {
        list.append(connection);
    }
    save(list);
}

void SSHStore::remove(const QString& id)
{
    QList<SSHConnection> list;
    for (const SSHConnection& c : m_connections) {
        if (c.id != id) {
            list.append(c);
        }
    }
    save(list);
    SSHSecret::remove(id);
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
