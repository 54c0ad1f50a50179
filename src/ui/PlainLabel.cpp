#include "PlainLabel.h"

#include <QTextDocument>

PlainLabel::PlainLabel(QWidget* parent) : PlainLabel(QString(), parent) {}

PlainLabel::PlainLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    QLabel::setTextFormat(Qt::PlainText);
    setText(text);
}

QString plainToolTip(const QString& text)
{
    if (text.isEmpty()) {
        return text; // an empty tooltip is "no tooltip"
    }
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}
