#include "ListingJson.h"

namespace SFTPService {

namespace {

constexpr qsizetype kPiece = 64 * 1024;

void appendString(QByteArray& out, const QString& text)
{
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\') {
            out.append('\\').append(char(u));
        } else if (u == u'\n') {
            out.append("\\n");
        } else if (u == u'\r') {
            out.append("\\r");
        } else if (u == u'\t') {
            out.append("\\t");
        } else if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) {
            out.append("\\u00").append(hex[(u >> 4) & 0xf]).append(hex[u & 0xf]);
        } else if (u < 0x80) {
            out.append(char(u));
        } else {
            // The rest as UTF-8, a character (or a surrogate pair) at a time.
            const qsizetype length =
                c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
            out.append(QStringView(text).mid(i, length).toUtf8());
            i += length - 1;
        }
    }
    out.append('"');
}

} // namespace

void writeListingJson(const QList<RemoteFile>& files, const std::function<void(const QByteArray&)>& write)
{
    QByteArray piece;
    piece.reserve(kPiece + 1024);
    piece.append('[');
    bool first = true;
    for (const RemoteFile& f : files) {
        if (!first) {
            piece.append(',');
        }
        first = false;
        piece.append("{\"detail\":");
        appendString(piece, f.detail);
        piece.append(",\"exact\":").append(f.exact ? "true" : "false");
        piece.append(",\"isDirectory\":").append(f.isDirectory ? "true" : "false");
        piece.append(",\"isSymlink\":").append(f.isSymlink ? "true" : "false");
        piece.append(",\"name\":");
        appendString(piece, f.name);
        piece.append(",\"size\":").append(QByteArray::number(f.size)).append('}');
        if (piece.size() >= kPiece) {
            write(piece);
            piece.clear();
        }
    }
    piece.append("]\n");
    write(piece);
}

} // namespace SFTPService
