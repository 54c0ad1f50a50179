#pragma once

#include <QLabel>
#include <QString>

/// The only label the windows use. Its text is always shown as it is, never as markup: names
/// of servers, shares, files and announced services pass through labels, and a label left to
/// guess its format would load `<img src=…>` from the local disk (or from /dev/zero until the
/// process runs out of memory). `setTextFormat` is hidden so that no caller turns it back.
class PlainLabel : public QLabel
{
    Q_OBJECT

public:
    explicit PlainLabel(QWidget* parent = nullptr);
    explicit PlainLabel(const QString& text, QWidget* parent = nullptr);

private:
    using QLabel::setTextFormat;
};

/// A tooltip that shows `text` as it is. Qt decides by itself whether a tooltip is rich text and
/// has no plain mode, so the text is escaped into a small rich-text paragraph of its own (line
/// breaks kept): every tooltip that can carry a name from outside is set through this.
QString plainToolTip(const QString& text);
