#pragma once

// Mounting through GIO without ever asking anybody: shared by the GVfs mounting service and
// the share lister (which links GIO alone, so this stays header-only and Qt-free).

#include <gio/gio.h>

namespace QuietMount {

namespace detail {

struct Call
{
    bool done = false;
    GError* error = nullptr;
};

inline void answerAborted(GMountOperation* operation)
{
    g_mount_operation_reply(operation, G_MOUNT_OPERATION_ABORTED);
}

inline void onAskPassword(GMountOperation* operation, gchar*, gchar*, gchar*, GAskPasswordFlags, gpointer)
{
    answerAborted(operation);
}

inline void onAskQuestion(GMountOperation* operation, gchar*, GStrv, gpointer)
{
    answerAborted(operation);
}

inline void onMounted(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* call = static_cast<Call*>(data);
    g_file_mount_enclosing_volume_finish(G_FILE(source), result, &call->error);
    call->done = true;
}

inline gboolean cancelAtDeadline(gpointer cancellable)
{
    g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
    return G_SOURCE_REMOVE;
}

// Connects GLib signal handlers without a C-style cast in our own code.
template <typename Handler> void connectSignal(gpointer instance, const char* signal, Handler handler)
{
    g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), nullptr, nullptr,
                          GConnectFlags(0));
}

} // namespace detail

/// Mounts the volume that encloses `file`, running `context` until GIO answers. Every password
/// or question request is answered with "aborted", so no dialog ever appears: only a credential
/// GVfs finds in the keyring can mount. The attempt is cancelled after `timeoutMs`. Returns
/// GIO's error (the caller frees it), or null when the volume was mounted; "already mounted"
/// comes back as its error G_IO_ERROR_ALREADY_MOUNTED.
inline GError* mountEnclosingVolume(GFile* file, GMainContext* context, guint timeoutMs)
{
    GCancellable* cancellable = g_cancellable_new();
    GMountOperation* operation = g_mount_operation_new();
    detail::connectSignal(operation, "ask-password", &detail::onAskPassword);
    detail::connectSignal(operation, "ask-question", &detail::onAskQuestion);
    GSource* deadline = g_timeout_source_new(timeoutMs > 0 ? timeoutMs : 1);
    g_source_set_callback(deadline, &detail::cancelAtDeadline, cancellable, nullptr);
    g_source_attach(deadline, context);

    detail::Call call;
    g_file_mount_enclosing_volume(file, G_MOUNT_MOUNT_NONE, operation, cancellable, &detail::onMounted, &call);
    while (!call.done) {
        g_main_context_iteration(context, TRUE);
    }
    g_source_destroy(deadline);
    g_source_unref(deadline);
    g_object_unref(operation);
    g_object_unref(cancellable);
    return call.error;
}

} // namespace QuietMount
