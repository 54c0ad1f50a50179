#include "SecretCredentialStore.h"

#include "platform/linux/GlibSessionBus.h"

#include <libsecret/secret.h>

bool SecretCredentialStore::hasNetworkPassword(const QString& server, const std::optional<QString>& protocol)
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
                                              SECRET_SEARCH_NONE, nullptr, &error);
    g_hash_table_unref(attributes);
    const bool found = items != nullptr;
    g_list_free_full(items, g_object_unref);
    if (error) {
        g_error_free(error);
    }
    return found;
}
