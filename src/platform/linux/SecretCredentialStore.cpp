#include "SecretCredentialStore.h"

#include "platform/DetachedWork.h"
#include "platform/linux/GlibSessionBus.h"

#include <libsecret/secret.h>

#include <memory>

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
    g_list_free_full(items, g_object_unref);
    if (error) {
        g_error_free(error);
        return found ? KeyringAnswer::found : KeyringAnswer::unavailable;
    }
    return found ? KeyringAnswer::found : KeyringAnswer::absent;
}

} // namespace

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
