#include "PlainMessageBox.h"

#include <QLabel>

PlainMessageBox::PlainMessageBox(QWidget* parent) : QMessageBox(parent)
{
    keepPlain();
}

PlainMessageBox::PlainMessageBox(Icon icon, const QString& title, const QString& text, StandardButtons buttons,
                                 QWidget* parent)
    : QMessageBox(icon, title, QString(), buttons, parent)
{
    keepPlain();
    setText(text);
}

void PlainMessageBox::setInformativeText(const QString& text)
{
    // A harmless text first makes the label, so that it is plain before the real text reaches it.
    QMessageBox::setInformativeText(QStringLiteral(" "));
    keepPlain();
    QMessageBox::setInformativeText(text);
}

void PlainMessageBox::keepPlain()
{
    QMessageBox::setTextFormat(Qt::PlainText);
    for (QLabel* label : findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
    }
}
