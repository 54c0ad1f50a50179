#include "SecretCredentialStore.h"

#include "platform/DetachedWork.h"
#include "platform/linux/GlibSessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include <libsecret/secret.h>

#include <functional>
#include <memory>

/// Receives the Secret Service's signals; a QObject because QtDBus delivers to slots.
class KeyringChangeReceiver : public QObject
{
    Q_OBJECT

public:
    KeyringChangeReceiver(std::function<void()> onChange, QObject* parent)
        : QObject(parent), m_onChange(std::move(onChange))
    {
    }

public Q_SLOTS:
    // Any signal's message: nothing in it is read.
    void itemChanged(const QDBusMessage&) { m_onChange(); }

private:
    std::function<void()> m_onChange;
};

namespace {

using CancellablePtr = std::shared_ptr<GCancellable>;

KeyringAnswer search(const QString& server, const std::optional<QString>& protocol, GCancellable* cancellable)
{
    const QByteArray serverText = server.toUtf8();
    const QByteArray protocolText = protocol.value_or(QString()).toUtf8();
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("server"), const_cast<char*>(serverText.constData()));
    if (protocol) {
        g_hash_table_insert(attributes, const_cast<char*>("protocol"),
                            const_cast<char*>(protocolText.constData()));
    }
    // Make sure the shared connection libsecret uses does not end the process with the bus.
    if (GDBusConnection* bus = GlibSessionBus::get()) {
        g_object_unref(bus);
    }
    GError* error = nullptr;
    // No SECRET_SEARCH_UNLOCK and no SECRET_SEARCH_LOAD_SECRETS: presence only, never a prompt.
    GList* items = secret_service_search_sync(nullptr, SECRET_SCHEMA_COMPAT_NETWORK, attributes,
                                              SECRET_SEARCH_NONE, cancellable, &error);
    g_hash_table_unref(attributes);
    const bool found = items != nullptr;
    // Only items in locked collections: GVfs would ask the keyring to unlock them, which prompts.
    bool allLocked = found;
    for (GList* item = items; item; item = item->next) {
        allLocked = allLocked && secret_item_get_locked(static_cast<SecretItem*>(item->data));
    }
    g_list_free_full(items, g_object_unref);
    if (error) {
        g_error_free(error);
        return found ? (allLocked ? KeyringAnswer::locked : KeyringAnswer::found) : KeyringAnswer::unavailable;
    }
    return found ? (allLocked ? KeyringAnswer::locked : KeyringAnswer::found) : KeyringAnswer::absent;
}

void keepProcessAliveWithBus()
{
    // Make sure the shared connection libsecret uses does not end the process with the bus.
    if (GDBusConnection* bus = GlibSessionBus::get()) {
        g_object_unref(bus);
    }
}

/// The schema of our own secrets: its name is the service, so items of other programs that
/// happen to use the same attribute names never match.
struct OwnSchema
{
    QByteArray name;
    SecretSchema schema{};

    explicit OwnSchema(const QString& service)
        : name(service.toUtf8())
    {
        schema.name = name.constData();
        schema.flags = SECRET_SCHEMA_NONE;
        schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    }
};

/// Runs a keyring call on a thread of its own with a cancellable fired at the deadline.
template <typename T>
std::optional<T> bounded(std::function<T(GCancellable*)> call, std::chrono::milliseconds timeout)
{
    const CancellablePtr cancellable(g_cancellable_new(), g_object_unref);
    const std::optional<T> answer =
        runDetached<T>([call = std::move(call), cancellable] { return call(cancellable.get()); }, timeout);
    if (!answer) {
        g_cancellable_cancel(cancellable.get());
    }
    return answer;
}

} // namespace

StoredSecret SecretCredentialStore::readSecret(const QString& service, const QString& account,
                                               std::chrono::milliseconds timeout)
{
    const std::optional<StoredSecret> read = bounded<StoredSecret>(
        [service, account](GCancellable* cancellable) {
            keepProcessAliveWithBus();
            const OwnSchema own(service);
            GError* error = nullptr;
            gchar* secret = secret_password_lookup_sync(&own.schema, cancellable, &error, "service",
                                                        own.name.constData(), "account",
                                                        account.toUtf8().constData(), nullptr);
            if (error) {
                g_error_free(error);
                secret_password_free(secret);
                return StoredSecret{KeyringAnswer::unavailable, {}};
            }
            if (!secret) {
                return StoredSecret{};
            }
            const QByteArray bytes(secret);
            secret_password_free(secret);
            return StoredSecret{KeyringAnswer::found, QString::fromUtf8(bytes)};
        },
        timeout);
    return read.value_or(StoredSecret{KeyringAnswer::unavailable, {}});
}

bool SecretCredentialStore::storeSecret(const QString& service, const QString& account, const QString& label,
                                        const QString& secret, std::chrono::milliseconds timeout)
{
    return bounded<bool>(
               [service, account, label, secret](GCancellable* cancellable) {
                   keepProcessAliveWithBus();
                   const OwnSchema own(service);
                   GError* error = nullptr;
                   const gboolean stored = secret_password_store_sync(
                       &own.schema, SECRET_COLLECTION_DEFAULT, label.toUtf8().constData(),
                       secret.toUtf8().constData(), cancellable, &error, "service", own.name.constData(),
                       "account", account.toUtf8().constData(), nullptr);
                   if (error) {
                       g_error_free(error);
                       return false;
                   }
                   return stored == TRUE;
               },
               timeout)
        .value_or(false);
}

bool SecretCredentialStore::deleteSecret(const QString& service, const QString& account,
                                         std::chrono::milliseconds timeout)
{
    return bounded<bool>(
               [service, account](GCancellable* cancellable) {
                   keepProcessAliveWithBus();
                   const OwnSchema own(service);
                   GError* error = nullptr;
                   // False without an error only means there was nothing to delete.
                   secret_password_clear_sync(&own.schema, cancellable, &error, "service", own.name.constData(),
                                              "account", account.toUtf8().constData(), nullptr);
                   if (error) {
                       g_error_free(error);
                       return false;
                   }
                   return true;
               },
               timeout)
        .value_or(false);
}

KeyringAnswer SecretCredentialStore::lookupNetworkPassword(const QString& server,
                                                           const std::optional<QString>& protocol,
                                                           std::chrono::milliseconds timeout)
{
    const CancellablePtr cancellable(g_cancellable_new(), g_object_unref);
    const std::optional<KeyringAnswer> answer = runDetached<KeyringAnswer>(
        [server, protocol, cancellable] { return search(server, protocol, cancellable.get()); }, timeout);
    if (!answer) {
        g_cancellable_cancel(cancellable.get()); // the abandoned search ends now, not in 25 s
        return KeyringAnswer::unavailable;
    }
    return *answer;
}

bool SecretCredentialStore::watchChanges(QObject* context, std::function<void()> onChange)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    auto* receiver = new KeyringChangeReceiver(std::move(onChange), context);
    // Any collection: their paths vary.
    // Only from the keyring daemon (whoever owns its well-known name): another program's signal
    // of the same name is not the keyring's word.
    const QString service = QStringLiteral("org.freedesktop.secrets");
    const QString collection = QStringLiteral("org.freedesktop.Secret.Collection");
    const bool created = bus.connect(service, QString(), collection, QStringLiteral("ItemCreated"), receiver,
                                     SLOT(itemChanged(QDBusMessage)));
    const bool changed = bus.connect(service, QString(), collection, QStringLiteral("ItemChanged"), receiver,
                                     SLOT(itemChanged(QDBusMessage)));
    return created || changed;
}

#include "SecretCredentialStore.moc"
