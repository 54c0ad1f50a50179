#pragma once

#include "ui/PlainLabel.h"

#include <functional>

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QString>
#include <QToolButton>

class QVBoxLayout;

// The building blocks every pane uses.

/// A rounded card with a title line above its content.
class GlassCard : public QFrame
{
    Q_OBJECT

public:
    explicit GlassCard(const QString& header, QWidget* parent = nullptr);
    QVBoxLayout* content() const { return m_content; }
    void setHeader(const QString& header)
    {
        m_title->setText(header);
        m_title->setVisible(!header.isEmpty());
    }

private:
    QLabel* m_title;
    QVBoxLayout* m_content;
};

/// One settings row: a title, an optional explanation under it, the control at the end.
class SettingRow : public QWidget
{
    Q_OBJECT

public:
    SettingRow(const QString& title, const QString& subtitle, QWidget* control, QWidget* parent = nullptr);
    /// The title, for rows whose title follows a choice elsewhere in the form.
    QLabel* titleLabel() const { return m_title; }

private:
    QLabel* m_title;
};

/// A small capsule with a short text on a tinted background.
class StatusPill : public PlainLabel
{
    Q_OBJECT

public:
    explicit StatusPill(QWidget* parent = nullptr);
    void show(const QString& text, const QColor& tint);
    QColor tint() const { return m_tint; }

private:
    QColor m_tint;
};

/// A row of the settings window's sidebar (a category, or "File Transfer…"): flat, its text
/// beside its symbol. The platform style draws no focus mark on such a button, so it draws its
/// own: a ring, whenever it has the focus while the keyboard is in use (as the platform's
/// styles mark focus: after Tab or an arrow key moved it, not after a click alone).
class SidebarButton : public QToolButton
{
    Q_OBJECT

public:
    explicit SidebarButton(const QString& text, const QString& symbol, QWidget* parent = nullptr);
    /// Whether it shows its focus ring now.
    bool showsFocus() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// A ring in the accent colour drawn over a widget whose platform style shows no focus of its
/// own (a frameless scrolling page, a list with no current row): shown while the widget has the
/// keyboard's focus (`Style::showsFocus`). It takes no room and no clicks; the widget owns it.
class FocusRing : public QWidget
{
    Q_OBJECT

public:
    /// Draws the ring over `target`.
    explicit FocusRing(QWidget* target);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();
    QWidget* m_target;
};

/// The scrolling page that holds a settings pane. It is a stop of the Tab order only while
/// there is something to scroll (then the arrow and page keys scroll it), and shows a
/// `FocusRing` while it has the keyboard's focus.
class PageArea : public QScrollArea
{
    Q_OBJECT

public:
    explicit PageArea(QWidget* parent = nullptr);

private:
    void followRange();
};

class QPushButton;
class QSlider;

namespace Style {
QColor accent();    ///< the one accent colour for selections and highlights
/// Whether `widget` is to show that it has the focus: it has it, and its window is in keyboard
/// use (Qt's mark of a focus moved by Tab, an arrow key or a shortcut), as the platform's own
/// styles decide.
bool showsFocus(const QWidget* widget);
QColor secondary(); ///< explanatory text
QLabel* caption(const QString& text, QWidget* parent = nullptr);
/// A label that shows its text as it is, never as markup: names, comments and messages from
/// servers and files pass through labels, and rich text there could load files or links.
QLabel* plainLabel(QWidget* parent);
QLabel* plainLabel(const QString& text, QWidget* parent);
/// A paragraph of explanation: wrapped, selectable.
QLabel* paragraph(const QString& text, QWidget* parent);
/// A push button with one of our symbols.
QPushButton* button(const QString& text, const QString& symbol, QWidget* parent);
/// The outer layout of a pane: its margins and the space between cards.
QVBoxLayout* paneLayout(QWidget* pane);
/// Says, in a window-modal box that does not block, why a change was not saved.
void showNotSaved(QWidget* parent, const QString& title, const QString& reason);
/// Follows a slider: `shown` at every step, `settled` once a value is chosen (on release of a
/// drag, at once for keys and the wheel), so a drag writes the setting once, not per step.
void onSliderValue(QSlider* slider, const std::function<void(int)>& shown, const std::function<void(int)>& settled);
} // namespace Style
