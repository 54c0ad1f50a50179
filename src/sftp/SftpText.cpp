#include "SftpText.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace SFTPService {

QString decode(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    return decoder.hasError() ? QString() : text;
}

QString printable(const QString& text)
{
    static const QRegularExpression escapes(QStringLiteral("\\x1b\\[[0-9;?]*[A-Za-z]|\\x1b[^\\[]?"));
    QString clean = text;
    clean.remove(escapes);
    // Nor the invisible characters that change how the rest reads ("\u202Etxt.exe" shown as
    // "exe.txt"): bidirectional overrides, isolates and marks, and the like.
    const auto reorders = [](char16_t c) {
        return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
               c == 0x061C || c == 0x200B || c == 0x2028 || c == 0x2029 || c == 0xFEFF;
    };
    QString out;
    for (const QChar c : clean) {
        if ((c == QLatin1Char('\t') || c.category() != QChar::Other_Control) && !reorders(c.unicode())) {
            out += c;
        }
    }
    return out;
}

QStringList nonEmptyLines(const QString& output)
{
    QString text = output;
    text.remove(QLatin1Char('\r'));
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString lastComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) {
        trimmed.chop(1);
    }
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

QString cleanRemotePath(const QString& path)
{
    QStringList kept;
    for (const QString& part : path.split(QLatin1Char('/'))) {
        if (!part.isEmpty() && part != QLatin1String(".")) {
            kept << part;
        }
    }
    const QString joined = kept.join(QLatin1Char('/'));
    if (path.startsWith(QLatin1Char('/'))) {
        return QLatin1Char('/') + joined;
    }
    return joined.isEmpty() ? QStringLiteral(".") : joined;
}

} // namespace SFTPService
