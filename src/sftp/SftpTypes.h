#pragma once

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <type_traits>

/// One entry of a remote folder listing.
struct RemoteFile
{
    QString name; ///< exactly as the listing gave it
    bool isDirectory = false;
    bool isSymlink = false;
    qint64 size = 0;
    QString detail; ///< the ten-character permission string
    /// False when the listing cannot tell which name the server holds (sftp wrote a byte of it
    /// as an escape, a line break split its line, or another entry reads the same): such an
    /// entry is shown as listed and no action is taken on it.
    bool exact = true;

    bool operator==(const RemoteFile&) const = default;
};

/// What every action on an entry whose name is not exact says.
inline const QString kInexactNameMessage =
    QStringLiteral("This name cannot be handled over SFTP; rename it on the server.");

/// Why a remote operation failed.
struct SFTPError
{
    enum class Kind { failed, auth, timeout, cancelled };
    Kind kind = Kind::failed;
    QString message; ///< for `failed`, and what a stopped call left (`cancelled`)

    static SFTPError failed(QString message) { return {Kind::failed, std::move(message)}; }
    static SFTPError auth() { return {Kind::auth, {}}; }
    static SFTPError timeout() { return {Kind::timeout, {}}; }
    static SFTPError cancelled(QString message = {}) { return {Kind::cancelled, std::move(message)}; }
    QString description() const;
    bool operator==(const SFTPError&) const = default;
};

/// Asks a running remote call to stop: its client and every process below it end, and what it
/// had made so far is removed (a partial download; an upload's hidden part, when the server
/// still answers). Shared by the caller and the worker; `request` may be called from a signal
/// handler.
class SFTPCancel
{
public:
    void request() { m_requests.fetch_add(1, std::memory_order_relaxed); }
    bool requested() const { return m_requests.load(std::memory_order_relaxed) > 0; }
    /// Asked again: the clean-up after the stop is given up as well.
    bool insisted() const { return m_requests.load(std::memory_order_relaxed) > 1; }

private:
    static_assert(std::atomic<int>::is_always_lock_free, "requested from signal handlers");
    std::atomic<int> m_requests{0};
};

/// What a remote operation gives back: an error, or the client's whole output.
struct SFTPOutcome
{
    /// Whether a failure was the connection's rather than the server's answer.
    enum class Reach {
        answered,    ///< the server answered (done, or its error); also a refused login or host key
        dropped,     ///< the connection went while the commands ran: dropped, stalled, client killed
        unreachable, ///< no connection was had: refused, no answer, timed out before the login ended
    };

    std::optional<SFTPError> error;
    QString output;         ///< everything the client printed, for messages and the raw response
    QString standardOutput; ///< what sftp itself printed (commands echoed, listings), lines ending in "\n"
    Reach reach = Reach::answered;
    bool ok() const { return !error; }
};

struct SFTPListing
{
    std::optional<SFTPError> error;
    QList<RemoteFile> files;
    QString raw;
    /// The folder listed, as the server's `pwd` names it (an absolute path); empty when its
    /// answer cannot be read exactly.
    QString path = {};
};

/// What a transfer reports from its worker thread while it runs.
struct SFTPProgress
{
    /// Bytes done of the total (0 when the total is not known), while the file moves.
    std::function<void(qint64 done, qint64 total)> bytes;
    /// The connection was lost: the transfer waits, then resumes for the `resume`th time of `of`
    /// (`TransferRetry::resumingText` says so).
    std::function<void(int resume, int of)> resuming;

    SFTPProgress() = default;
    /// Bytes only: any callable taking (done, total).
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, SFTPProgress> &&
                                                      std::is_invocable_v<F&, qint64, qint64>>>
    SFTPProgress(F&& onBytes) // NOLINT(google-explicit-constructor): stands in for the callable
        : bytes(std::forward<F>(onBytes))
    {}
    void operator()(qint64 done, qint64 total) const
    {
        if (bytes) {
            bytes(done, total);
        }
    }
    explicit operator bool() const { return bool(bytes); }
};
/// "12.5 MiB of 100 MiB", or only the bytes done when the total is not known.
QString progressText(qint64 done, qint64 total);
