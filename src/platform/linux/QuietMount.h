#pragma once

// Mounting through GIO without ever asking anybody: shared by the GVfs mounting service and
// the share lister (which links GIO alone, so this stays header-only and Qt-free).

#include <gio/gio.h>

#include <cstring>
#include <strings.h>

namespace QuietMount {

/// How a login question is answered.
enum class Login {
    savedOnly, ///< never: only a credential GVfs finds in the keyring can mount
    guest,     ///< anonymous access, once, where the server offers it
    given,     ///< the given user name and password, once, saved in the keyring for good
};

namespace detail {

struct Call
{
    bool done = false;
    GError* error = nullptr;
};

/// What a login question is answered with: nothing at all, or one offer, made once.
struct Answer
{
    Login kind = Login::savedOnly;
    const char* user = nullptr;
    const char* domain = nullptr;
    const char* password = nullptr;
    int asked = 0;
    bool anonymousOffered = false; ///< the server's question allowed anonymous access
};

inline void answerAborted(GMountOperation* operation)
{
    g_mount_operation_reply(operation, G_MOUNT_OPERATION_ABORTED);
}

// GVfs asks again after a refused answer: the same answer twice would only be refused again,
// so a second question is declined and the mount fails with the server's refusal.
inline void onAskPassword(GMountOperation* operation, gchar*, gchar*, gchar*, GAskPasswordFlags flags,
                          gpointer data)
{
    auto* answer = static_cast<Answer*>(data);
    const bool first = answer->asked++ == 0;
    if (flags & G_ASK_PASSWORD_ANONYMOUS_SUPPORTED) {
        answer->anonymousOffered = true;
    }
    if (!first || answer->kind == Login::savedOnly) {
        answerAborted(operation);
        return;
    }
    if (answer->kind == Login::guest) {
        if (!(flags & G_ASK_PASSWORD_ANONYMOUS_SUPPORTED)) {
            answerAborted(operation);
            return;
        }
        g_mount_operation_set_anonymous(operation, TRUE);
        g_mount_operation_reply(operation, G_MOUNT_OPERATION_HANDLED);
        return;
    }
    g_mount_operation_set_anonymous(operation, FALSE);
    g_mount_operation_set_username(operation, answer->user);
    if (answer->domain && *answer->domain) {
        g_mount_operation_set_domain(operation, answer->domain);
    }
    g_mount_operation_set_password(operation, answer->password);
    g_mount_operation_set_password_save(operation, G_PASSWORD_SAVE_PERMANENTLY);
    g_mount_operation_reply(operation, G_MOUNT_OPERATION_HANDLED);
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
template <typename Handler>
void connectSignal(gpointer instance, const char* signal, Handler handler, gpointer data = nullptr)
{
    g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data, nullptr,
                          GConnectFlags(0));
}

} // namespace detail

/// What a login question may be answered with. The strings must outlive the call.
struct LoginOffer
{
    Login kind = Login::savedOnly;
    const char* user = nullptr;
    const char* domain = nullptr;
    const char* password = nullptr;
};

/// What came of asking the server.
struct LoginSeen
{
    bool asked = false;            ///< the server asked for a login
    bool anonymousOffered = false; ///< and would have taken anonymous access
};

/// Mounts the volume that encloses `file`, running `context` until GIO answers. No dialog ever
/// appears: a login question is answered as `offer` says, at most once (by default never, so
/// only a credential GVfs finds in the keyring can mount), and every other question with
/// "aborted". The attempt is cancelled after `timeoutMs`. Returns GIO's error (the caller
/// frees it), or null when the volume was mounted; "already mounted" comes back as its error
/// G_IO_ERROR_ALREADY_MOUNTED. `seen`, when given, tells whether a login was asked for.
inline GError* mountEnclosingVolume(GFile* file, GMainContext* context, guint timeoutMs,
                                   const LoginOffer& offer = {}, LoginSeen* seen = nullptr)
{
    GCancellable* cancellable = g_cancellable_new();
    GMountOperation* operation = g_mount_operation_new();
    detail::Answer answer{offer.kind, offer.user, offer.domain, offer.password, 0, false};
    detail::connectSignal(operation, "ask-password", &detail::onAskPassword, &answer);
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
    // GVfs may still hold the operation: the answer it points to ends with this call.
    g_signal_handlers_disconnect_matched(operation, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &answer);
    // The operation's own copy of a given password is wiped before GLib frees it.
    if (const char* kept = g_mount_operation_get_password(operation)) {
        explicit_bzero(const_cast<char*>(kept), strlen(kept));
    }
    g_object_unref(operation);
    g_object_unref(cancellable);
    if (seen) {
        seen->asked = answer.asked > 0;
        seen->anonymousOffered = answer.anonymousOffered;
    }
    return call.error;
}

} // namespace QuietMount
