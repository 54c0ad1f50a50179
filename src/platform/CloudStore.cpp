#include "CloudStore.h"

#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

// The synced copy is small; anything larger is not ours.
constexpr qint64 kMaxBytes = 4 << 20;

QByteArray readAll(const QString& path)
{
    return RegularFile::read(path, kMaxBytes).bytes;
}

QJsonObject parse(const QByteArray& bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    return document.isObject() ? document.object() : QJsonObject();
}

} // namespace

CloudStore::CloudStore(QString folder, QObject* parent)
    : QObject(parent)
    , m_folder(std::move(folder))
{
    m_lastSeen = readAll(file());
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &CloudStore::fileEvent);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &CloudStore::fileEvent);
    watch();
}

QString CloudStore::file() const
{
    return m_folder + QStringLiteral("/cloud-store.json");
}

std::optional<QByteArray> CloudStore::blob(const QString& key) const
{
    const QJsonObject object = parse(readAll(file()));
    const QJsonValue value = object.value(key);
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString().toUtf8();
}

bool CloudStore::setBlob(const QString& key, const QByteArray& blob)
{
    if (!QDir().mkpath(m_folder)) {
        return false;
    }
    // Only a regular file this version can read is ever replaced: a link (which another
    // computer can aim at any of the user's files), a FIFO, an oversized or undecodable file
    // stays as it is, and with it every key this write would otherwise have dropped.
    const RegularFile::Content current = RegularFile::read(file(), kMaxBytes);
    if (current.outcome == RegularFile::Outcome::refused) {
        m_problem = current.problem;
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(current.bytes);
    if (current.outcome == RegularFile::Outcome::read && !current.bytes.trimmed().isEmpty() && !document.isObject()) {
        m_problem = file() + QStringLiteral(" is not a JSON object");
        return false;
    }
    QJsonObject object = document.object();
    object.insert(key, QString::fromUtf8(blob));
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    QSaveFile out(file());
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        m_problem = file() + QStringLiteral(" could not be written");
        return false;
    }
    m_problem.clear();
    m_lastSeen = bytes;
    watch();
    return true;
}

void CloudStore::synchronize()
{
    fileEvent();
}

void CloudStore::watch()
{
    // The file is replaced, not rewritten, by us and by most synchronisation tools: a watch on
    // the old file ends with it, so the folder is watched too and the file added back.
    if (QDir(m_folder).exists() && !m_watcher.directories().contains(m_folder)) {
        m_watcher.addPath(m_folder);
    }
    if (QFile::exists(file()) && !m_watcher.files().contains(file())) {
        m_watcher.addPath(file());
    }
}

void CloudStore::fileEvent()
{
    watch();
    const QByteArray now = readAll(file());
    if (now == m_lastSeen) {
        return;
    }
    m_lastSeen = now;
    Q_EMIT changedExternally();
}
