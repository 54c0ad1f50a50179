#include "FileList.h"

#include <QHashFunctions>

#include <algorithm>

namespace {

// The index is kept at most half full: a look-up then probes about two slots.
constexpr size_t kMinSlots = 16;

size_t slotsFor(size_t entries)
{
    size_t slots = kMinSlots;
    while (slots < entries * 2) {
        slots *= 2;
    }
    return slots;
}

size_t hashOf(QByteArrayView path)
{
    return qHash(path, 0);
}

} // namespace

FileList::FileList(std::initializer_list<std::pair<QString, double>> files)
{
    for (const auto& [path, mtime] : files) {
        insert(path, mtime);
    }
}

qsizetype FileList::find(QByteArrayView path) const
{
    if (m_index.empty()) {
        return -1;
    }
    const size_t mask = m_index.size() - 1;
    for (size_t slot = hashOf(path) & mask;; slot = (slot + 1) & mask) {
        const quint32 at = m_index[slot];
        if (at == 0) {
            return -1;
        }
        if (pathAt(qsizetype(at - 1)) == path) {
            return qsizetype(at - 1);
        }
    }
}

std::optional<double> FileList::mtime(QByteArrayView path) const
{
    const qsizetype at = find(path);
    return at < 0 ? std::nullopt : std::optional(m_entries[size_t(at)].mtime);
}

void FileList::insert(QByteArrayView path, double mtime)
{
    if (const qsizetype at = find(path); at >= 0) {
        m_entries[size_t(at)].mtime = mtime;
        return;
    }
    // A path is at most PATH_MAX long, far below an entry's 16 MB, and the paths of a tree far
    // below its terabyte.
    Q_ASSERT(path.size() < (qsizetype(1) << 24) && m_names.size() + path.size() < (qsizetype(1) << 40));
    Entry entry{};
    entry.offset = quint64(m_names.size());
    entry.length = quint64(path.size());
    entry.mtime = mtime;
    m_names.append(path);
    m_entries.push_back(entry);
    if (m_entries.size() * 2 > m_index.size()) {
        rebuildIndex();
        return;
    }
    const size_t mask = m_index.size() - 1;
    size_t slot = hashOf(path) & mask;
    while (m_index[slot] != 0) {
        slot = (slot + 1) & mask;
    }
    m_index[slot] = quint32(m_entries.size());
}

void FileList::insert(const FileList& other)
{
    if (&other == this) {
        return; // every file is there already (and its paths would move while they are added)
    }
    for (qsizetype i = 0; i < other.size(); ++i) {
        insert(other.pathAt(i), other.mtimeAt(i));
    }
}

void FileList::rebuildIndex(size_t room)
{
    std::vector<quint32>().swap(m_index); // the old one goes before the new one is made
    room = std::max(room, m_entries.size());
    if (room == 0) {
        return;
    }
    m_index.assign(slotsFor(room), 0);
    const size_t mask = m_index.size() - 1;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        size_t slot = hashOf(pathAt(qsizetype(i))) & mask;
        while (m_index[slot] != 0) {
            slot = (slot + 1) & mask;
        }
        m_index[slot] = quint32(i + 1);
    }
}

void FileList::reserve(qsizetype files, qsizetype pathBytes)
{
    m_entries.reserve(size_t(files));
    m_names.reserve(pathBytes);
    if (slotsFor(size_t(files)) > m_index.size()) {
        rebuildIndex(size_t(files));
    }
}

void FileList::squeeze()
{
    m_names.squeeze();
    m_entries.shrink_to_fit();
}

QStringList FileList::paths() const
{
    QStringList all;
    all.reserve(size());
    for (qsizetype i = 0; i < size(); ++i) {
        all.append(textAt(i));
    }
    return all;
}

qsizetype FileList::bytes() const
{
    return m_names.capacity() + qsizetype(m_entries.capacity() * sizeof(Entry)) +
           qsizetype(m_index.capacity() * sizeof(quint32));
}

bool operator==(const FileList& a, const FileList& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        const std::optional<double> there = b.mtime(a.pathAt(i));
        if (!there || *there != a.mtimeAt(i)) {
            return false;
        }
    }
    return true;
}
