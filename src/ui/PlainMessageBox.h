#pragma once

#include <QMessageBox>

/// The only message box the windows use: its text and its informative text are shown as they
/// are, never as markup (both often carry a server's answer, a file name or a feed's error).
class PlainMessageBox : public QMessageBox
{
    Q_OBJECT

public:
    explicit PlainMessageBox(QWidget* parent = nullptr);
    PlainMessageBox(Icon icon, const QString& title, const QString& text, StandardButtons buttons = NoButton,
                    QWidget* parent = nullptr);

    /// Qt makes the informative line's label on first use and leaves it to guess its format.
    void setInformativeText(const QString& text);

private:
    using QMessageBox::setTextFormat;
    void keepPlain();
};
