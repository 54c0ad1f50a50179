#pragma once

#include <functional>

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QString>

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
class StatusPill : public QLabel
{
    Q_OBJECT

public:
    explicit StatusPill(QWidget* parent = nullptr);
    void show(const QString& text, const QColor& tint);
    QColor tint() const { return m_tint; }

private:
    QColor m_tint;
};

class QPushButton;
class QSlider;

namespace Style {
QColor accent();    ///< the one accent colour for selections and highlights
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
