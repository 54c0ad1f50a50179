#include "PlainText.h"

namespace PlainText {

QString withoutControls(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\r' || u == u'\t') {
            out.append(QLatin1Char(' '));
        } else if (u >= 0x20 && (u < 0x7f || u > 0x9f)) {
            out.append(c);
        }
    }
    return out;
}

QString forTerminal(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\t' || (u >= 0x20 && (u < 0x7f || u > 0x9f))) {
            out.append(c);
        }
    }
    return out;
}

QString forDisplay(const QString& text)
{
    QString out = withoutControls(text);
    out.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200B || u == 0x200E ||
               u == 0x200F || u == 0x2028 || u == 0x2029 || u == 0xFEFF;
    });
    return out;
}

} // namespace PlainText
