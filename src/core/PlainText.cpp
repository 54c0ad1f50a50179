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

} // namespace PlainText
