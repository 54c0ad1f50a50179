#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

/// The files of a synced tree: each path below the root ("Photos/2024/a.jpg", UTF-8) with its
/// modification time in seconds since 1970 (UTC), with fractions. Only files, never folders.
///
/// Kept compactly for trees of a million files: the paths one after another in one buffer, an
/// entry of 16 bytes each, and an index of 8 bytes or less per file (open addressing), about 40
/// bytes a file beside the path itself, where a hash of strings took about 150. The order of the
/// files is the order they were added in.
class FileList
{
public:
    FileList() = default;
    FileList(std::initializer_list<std::pair<QString, double>> files);

    qsizetype size() const { return qsizetype(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }

    /// Room for this many files whose paths take this many bytes in all.
    void reserve(qsizetype files, qsizetype pathBytes);
    /// Gives back what was reserved and not used.
    void squeeze();

    /// Adds the file, or sets its time when it is there already.
    void insert(QByteArrayView path, double mtime);
    void insert(const QString& path, double mtime) { insert(QByteArrayView(path.toUtf8()), mtime); }
    void insert(const FileList& other);

    bool contains(QByteArrayView path) const { return find(path) >= 0; }
    bool contains(const QString& path) const { return contains(QByteArrayView(path.toUtf8())); }
    std::optional<double> mtime(QByteArrayView path) const;

    /// The file at a position (0 to size() - 1).
    QByteArrayView pathAt(qsizetype i) const
    {
        const Entry& e = m_entries[size_t(i)];
        return QByteArrayView(m_names.constData() + e.offset, qsizetype(e.length));
    }
    QString textAt(qsizetype i) const { return QString::fromUtf8(pathAt(i)); }
    /// Every path, as text, in the order they were added.
    QStringList paths() const;
    double mtimeAt(qsizetype i) const { return m_entries[size_t(i)].mtime; }

    /// Keeps only the files at the positions `keep` says yes to.
    template <typename Keep> void keepIf(Keep keep)
    {
        size_t kept = 0;
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (keep(qsizetype(i))) {
                m_entries[kept++] = m_entries[i];
            }
        }
        m_entries.resize(kept);
        rebuildIndex();
    }

    /// The memory it holds now, in bytes.
    qsizetype bytes() const;

    friend bool operator==(const FileList& a, const FileList& b);

private:
    struct Entry
    {
        quint64 offset : 40;
        quint64 length : 24;
        double mtime;
    };
    static_assert(sizeof(Entry) == 16);

    qsizetype find(QByteArrayView path) const;
    /// Makes the index anew, with room for at least `room` files.
    void rebuildIndex(size_t room = 0);

    QByteArray m_names; ///< every path, one after another
    std::vector<Entry> m_entries;
    std::vector<quint32> m_index; ///< a position + 1 per slot, 0 for none; a power of two in size
};
