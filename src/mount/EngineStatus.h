#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

/// The overall state of mount keeping: the tray icon and the menu headline.
enum class EngineStatus { paused, unreachable, noCredential, allMounted, partial, working };

namespace EngineStatuses {
QString label(EngineStatus status);
/// Name of the icon that shows this state.
QString symbolName(EngineStatus status);
} // namespace EngineStatuses

/// The state of one configured mount as last published by the engine.
class ShareStatus
{
public:
    enum class Kind { mounted, staleSuspected, backoff, error, unmounted, mounting, ejected, noCredential };

    ShareStatus() = default; ///< unmounted

    static ShareStatus mounted(const QString& path);
    static ShareStatus staleSuspected(const QString& path);
    /// `refusedLogin`: the failures were the server refusing the saved password (a changed one).
    static ShareStatus backoff(const QDateTime& until, bool refusedLogin = false);
    /// Ejected by the user: left alone until `until`, or until the user mounts it.
    static ShareStatus ejected(const QDateTime& until);
    static ShareStatus error(const QString& message);
    /// A mount failed because the server refused the password the keyring holds, or none there
    /// was taken: a login saves one it takes.
    static ShareStatus loginRefused(const QString& message);
    /// Waits for a password for `host` to be saved in the keyring (or for guest access).
    static ShareStatus noCredential(const QString& host);
    static ShareStatus unmounted();
    static ShareStatus mounting();

    Kind kind() const { return m_kind; }
    /// The mount point of `mounted` and `staleSuspected`; empty otherwise.
    QString path() const
    {
        return m_kind == Kind::mounted || m_kind == Kind::staleSuspected ? m_text : QString();
    }
    /// The message of `error` and `noCredential`; empty otherwise.
    QString message() const
    {
        return m_kind == Kind::error ? m_text : m_kind == Kind::noCredential ? label() : QString();
    }
    /// The server of `noCredential`; empty otherwise.
    QString host() const { return m_kind == Kind::noCredential ? m_text : QString(); }
    /// The end of a `backoff` or of the rest after an eject; invalid otherwise.
    QDateTime until() const { return m_until; }

    QString label() const;
    bool isGood() const { return m_kind == Kind::mounted; }
    /// Whether a login would help: no password saved, or the saved one refused.
    bool wantsLogin() const { return m_kind == Kind::noCredential || m_refusedLogin; }

    friend bool operator==(const ShareStatus&, const ShareStatus&) = default;

private:
    ShareStatus(Kind kind, const QString& text, const QDateTime& until = {}, bool refusedLogin = false);

    Kind m_kind = Kind::unmounted;
    QString m_text;
    QDateTime m_until;
    bool m_refusedLogin = false;
};

Q_DECLARE_METATYPE(ShareStatus)
