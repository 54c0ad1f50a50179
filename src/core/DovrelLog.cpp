#include "DovrelLog.h"

#include "platform/Paths.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>
#include <QThread>

namespace {

const QString kTimestampFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

} // namespace

DovrelLog& DovrelLog::shared()
{
    // Never destroyed: lines may still be logged while static objects are torn down.
    static DovrelLog* const instance = [] {
        auto* log = new DovrelLog(fileURL());
        if (QCoreApplication* app = QCoreApplication::instance()) {
            log->moveToThread(app->thread());
        }
        return log;
    }();
    return *instance;
}

QString DovrelLog::fileURL()
{
    return Paths::logFile();
}

DovrelLog::DovrelLog(const QString& filePath, QObject* parent)
    : QObject(parent), m_filePath(filePath), m_oldFilePath(Paths::oldLogFile(filePath)),
      m_queue(QStringLiteral("com.vemsta.dovrel.log"))
{
    // Read now, so the tail is published before any line logged from here on.
    const QStringList tail = loadTail();
    QMetaObject::invokeMethod(
        this, [this, tail] { setRecent(tail); }, Qt::QueuedConnection);
}

DovrelLog::~DovrelLog() = default;

QString DovrelLog::oneLine(const QString& message)
{
    // A name from outside (a share, a file, a server's reply) can hold a line break: written
    // as it is, it would start a line of its own that looks like one of ours.
    QString line;
    line.reserve(message.size());
    for (const QChar c : message) {
        const char16_t code = c.unicode();
        if (code == u'\n') {
            line += QStringLiteral("\\n");
        } else if (code == u'\r') {
            line += QStringLiteral("\\r");
        } else if (code < 0x20 || code == 0x7f || code == 0x85 || code == 0x2028 || code == 0x2029) {
            line += QStringLiteral("\\u%1").arg(int(code), 4, 16, QLatin1Char('0'));
        } else {
            line += c;
        }
    }
    return line;
}

void DovrelLog::log(const QString& message, LogKind kind)
{
    const QString line =
        QLocale::c().toString(QDateTime::currentDateTime(), kTimestampFormat) + QLatin1Char(' ') + oneLine(message);
    m_queue.post([this, line] { append(line); });
    QMetaObject::invokeMethod(
        this, [this, line, kind] { appendRecent(line, kind); }, Qt::QueuedConnection);
}

void DovrelLog::clear()
{
    m_queue.post([this] { removeFiles(); });
    QMetaObject::invokeMethod(
        this, [this] { setRecent({}); }, Qt::QueuedConnection);
}

namespace {
constexpr qint64 kTailWindow = 64 * 1024;
constexpr qint64 kMaxTailWindow = 16 * 1024 * 1024;
} // namespace

QStringList DovrelLog::loadTail() const
{
    return lastLines(m_filePath, tailLines);
}

QStringList DovrelLog::lastLines(const QString& path, int count)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return lastLines(file, file.size(), count);
}

QStringList DovrelLog::lastLines(QFile& file, qint64 size, int count)
{
    // Read from the end, a window that doubles until it holds enough lines.
    QByteArray bytes;
    for (qint64 window = kTailWindow;; window *= 2) {
        const qint64 from = std::max<qint64>(0, size - window);
        if (!file.seek(from)) {
            return {};
        }
        bytes = file.read(size - from);
        if (from == 0) {
            break;
        }
        const auto lines = bytes.split('\n');
        const auto filled = std::count_if(lines.cbegin(), lines.cend(), [](const QByteArray& l) { return !l.isEmpty(); });
        if (filled > count || window >= kMaxTailWindow) {
            bytes.remove(0, bytes.indexOf('\n') + 1); // the first line began before the window
            break;
        }
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return {};
    }
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() > count) {
        lines = lines.mid(lines.size() - count);
    }
    return lines;
}

void DovrelLog::append(const QString& line) const
{
    // Every failure here is deliberately ignored: the log must never stop the program, and
    // the line still reaches `recent`.
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    const QFileInfo info(m_filePath);
    if (info.exists() && info.size() > maxBytes) {
        QFile::remove(m_oldFilePath);
        QFile::rename(m_filePath, m_oldFilePath);
    }
    QFile file(m_filePath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write((line + QLatin1Char('\n')).toUtf8());
        file.close();
    }
}

void DovrelLog::removeFiles() const
{
    QFile::remove(m_filePath);
    QFile::remove(m_oldFilePath);
}

void DovrelLog::appendRecent(const QString& line, LogKind kind)
{
    m_recent.append(line);
    m_recentKinds.append(kind);
    if (m_recent.size() > maxRecent) {
        m_recent.remove(0, m_recent.size() - maxRecent);
        m_recentKinds.remove(0, m_recentKinds.size() - maxRecent);
    }
    Q_EMIT recentChanged(m_recent);
}

void DovrelLog::setRecent(const QStringList& lines)
{
    m_recent = lines;
    m_recentKinds = QList<LogKind>(lines.size(), LogKind::note);
    Q_EMIT recentChanged(m_recent);
}
