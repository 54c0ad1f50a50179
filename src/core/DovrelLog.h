#pragma once

#include "platform/SerialQueue.h"

#include <QObject>
#include <QString>
#include <QStringList>

/// What a line of the activity log says happened, given by whoever logs it (the window colours
/// it by this, never by its words).
enum class LogKind {
    note,     ///< what is going on: a check, a start, a request
    success,  ///< something the user wanted came about: mounted, added, a run done
    removal,  ///< something went: ejected, unmounted, removed, deleted
    conflict, ///< a version was kept aside
    problem,  ///< a failure, a refusal, a warning
};

/// The activity log: one time-stamped line per event, appended to a text file that rotates
/// into one older generation, and the newest lines kept in memory for the user interface.
///
/// `log` and `clear` may be called from any thread and never block on the disk; file work runs
/// in call order on the log's own serial queue. `recent` lives on the main thread: it is read
/// there and changes there, announced by `recentChanged`.
class QFile;
class DovrelLog : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 maxBytes = 524288; ///< above this size the file rotates
    static constexpr int maxRecent = 400;      ///< most lines kept in `recent`
    static constexpr int tailLines = 200;      ///< lines taken from the file at start

    /// The application's log at `fileURL()`, created on first use and never destroyed. Create
    /// the application object first, so the log belongs to the main thread.
    static DovrelLog& shared();
    /// The location of the application's log file.
    static QString fileURL();
    /// The last `count` non-empty lines of the log file at `path`, read from its end (a log from
    /// elsewhere may be huge); none when it cannot be read or is not UTF-8.
    static QStringList lastLines(const QString& path, int count);
    /// The same of an open log file, as far as its first `size` bytes.
    static QStringList lastLines(QFile& file, qint64 size, int count);

    /// A log writing to `filePath`; the application uses `shared()`.
    explicit DovrelLog(const QString& filePath, QObject* parent = nullptr);
    ~DovrelLog() override;

    QString filePath() const { return m_filePath; }
    QString oldFilePath() const { return m_oldFilePath; }

    /// Records "yyyy-MM-dd HH:mm:ss message" (local time). Returns at once.
    /// The message as one line: line breaks and other control characters written as escapes.
    static QString oneLine(const QString& message);
    void log(const QString& message, LogKind kind = LogKind::note);
    /// Deletes both files and empties `recent`. Returns at once.
    void clear();

    QStringList recent() const { return m_recent; }
    /// The kind of each line of `recent`, in the same order. Lines read back from the file at
    /// start are notes: the file holds only the text.
    QList<LogKind> recentKinds() const { return m_recentKinds; }

    /// Waits until every file operation requested so far has finished. For tests and quitting.
    void drain() const { m_queue.drain(); }

Q_SIGNALS:
    void recentChanged(const QStringList& recent);

private:
    QStringList loadTail() const;
    void append(const QString& line) const; // on the log queue
    void removeFiles() const;               // on the log queue
    void appendRecent(const QString& line, LogKind kind);
    void setRecent(const QStringList& lines);

    QString m_filePath;
    QString m_oldFilePath;
    SerialQueue m_queue;
    QStringList m_recent;
    QList<LogKind> m_recentKinds;
};
