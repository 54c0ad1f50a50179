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
    QString out;
    for (const QChar c : clean) {
        if (c == QLatin1Char('\t') || c.category() != QChar::Other_Control) {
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
