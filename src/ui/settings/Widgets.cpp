#include "Widgets.h"

#include "ui/PlainMessageBox.h"
#include "ui/Icons.h"
#include "ui/PlainLabel.h"

#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPalette>
#include <QSlider>
#include <QVBoxLayout>

namespace Style {

QColor accent()
{
    return QApplication::palette().color(QPalette::Highlight);
}

bool showsFocus(const QWidget* widget)
{
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

QColor secondary()
{
    QColor text = QApplication::palette().color(QPalette::WindowText);
    text.setAlphaF(0.62f);
    return text;
}

QLabel* plainLabel(QWidget* parent)
{
    return plainLabel(QString(), parent);
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    return new PlainLabel(text, parent);
}

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = plainLabel(text, parent);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondary());
    label->setPalette(palette);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    return label;
}

QLabel* paragraph(const QString& text, QWidget* parent)
{
    auto* label = plainLabel(text, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QPushButton* button(const QString& text, const QString& symbol, QWidget* parent)
{
    auto* b = new QPushButton(Icons::symbol(symbol), text, parent);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QVBoxLayout* paneLayout(QWidget* pane)
{
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(24, 20, 24, 24);
    layout->setSpacing(16);
    return layout;
}

void showNotSaved(QWidget* parent, const QString& title, const QString& reason)
{
    auto* box = new PlainMessageBox(QMessageBox::Warning, title, reason, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("saveError"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void onSliderValue(QSlider* slider, const std::function<void(int)>& shown, const std::function<void(int)>& settled)
{
    QObject::connect(slider, &QSlider::valueChanged, slider, [slider, shown, settled](int value) {
        shown(value);
        if (!slider->isSliderDown()) {
            settled(value);
        }
    });
    QObject::connect(slider, &QSlider::sliderReleased, slider, [slider, settled] { settled(slider->value()); });
}

} // namespace Style

GlassCard::GlassCard(const QString& header, QWidget* parent) : QFrame(parent), m_content(new QVBoxLayout)
{
    setObjectName(QStringLiteral("GlassCard"));
    setStyleSheet(
        QStringLiteral("#GlassCard { background: palette(base); border: 1px solid palette(midlight);"
                       " border-radius: 10px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 14);
    layout->setSpacing(10);
    m_title = Style::plainLabel(header, this);
    QFont font = m_title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.1);
    m_title->setFont(font);
    layout->addWidget(m_title);
    m_title->setVisible(!header.isEmpty());
    m_content->setSpacing(8);
    layout->addLayout(m_content);
}

SettingRow::SettingRow(const QString& title, const QString& subtitle, QWidget* control, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = Style::plainLabel(title, this);
    texts->addWidget(m_title);
    if (!subtitle.isEmpty()) {
        texts->addWidget(Style::caption(subtitle, this));
    }
    row->addLayout(texts, 1);
    if (control) {
        row->addWidget(control, 0, Qt::AlignVCenter);
    }
}

StatusPill::StatusPill(QWidget* parent) : PlainLabel(parent)
{
    setAlignment(Qt::AlignCenter);
}

void StatusPill::show(const QString& text, const QColor& tint)
{
    m_tint = tint;
    setText(text);
    QColor background = tint;
    background.setAlphaF(0.22f);
    setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 10px; padding: 3px 12px;"
                                 " font-weight: 600; }")
                      .arg(background.name(QColor::HexArgb), tint.darker(140).name()));
}

SidebarButton::SidebarButton(const QString& text, const QString& symbol, QWidget* parent) : QToolButton(parent)
{
    setText(text);
    setIcon(Icons::symbol(symbol));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
}

bool SidebarButton::showsFocus() const
{
    return Style::showsFocus(this);
}

void SidebarButton::paintEvent(QPaintEvent* event)
{
    QToolButton::paintEvent(event);
    if (!showsFocus()) {
        return;
    }
    // Around a plain row a ring in the accent colour; inside the accent fill of the chosen row
    // one in the fill's text colour, which stands out there.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool onAccent = isChecked();
    QPen pen(palette().color(onAccent ? QPalette::HighlightedText : QPalette::Highlight), 2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const qreal inset = onAccent ? 3 : 1;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 6 - inset / 2, 6 - inset / 2);
}

FocusRing::FocusRing(QWidget* target) : QWidget(target), m_target(target)
{
    setObjectName(QStringLiteral("focusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    target->installEventFilter(this);
    follow();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_target) {
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::Resize:
        case QEvent::Show:
            follow();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::follow()
{
    setGeometry(m_target->rect());
    if (Style::showsFocus(m_target)) {
        raise(); // above a scroll area's viewport
        show();
    } else {
        hide();
    }
}

void FocusRing::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
}

PageArea::PageArea(QWidget* parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("page"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    new FocusRing(this);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &PageArea::followRange);
    followRange();
}

void PageArea::followRange()
{
    setFocusPolicy(verticalScrollBar()->maximum() > 0 ? Qt::StrongFocus : Qt::NoFocus);
}
