#include "Icons.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

#include <algorithm>

// The icons live in a static library: register them before the first use.
static void registerIconResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace {

constexpr int kSizes[] = {16, 22, 24, 32, 48, 64};

QImage templateImage(QSvgRenderer& renderer, int size, const QColor& color)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    // Ink is wherever the drawing is dark: white details become holes, as in a template image.
    QImage tinted(size, size, QImage::Format_ARGB32);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const QColor pixel = QColor::fromRgba(image.pixel(x, y));
            const double ink = pixel.alphaF() * (1.0 - pixel.lightnessF());
            QColor out = color;
            out.setAlphaF(float(ink * color.alphaF()));
            tinted.setPixelColor(x, y, out);
        }
    }
    return tinted;
}

// `glyph` in light ink over a dark copy of itself spread by `radius` pixels in every direction.
QImage outlined(const QImage& dark, const QImage& light, int radius)
{
    QImage out(dark.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            if (dx * dx + dy * dy <= radius * radius + 1) {
                painter.drawImage(dx, dy, dark);
            }
        }
    }
    painter.drawImage(0, 0, light);
    return out;
}

// The symbols drawn so far, by name and colour. Emptied as the application ends, while its
// pixmaps can still be released.
QHash<QString, QIcon>& drawn()
{
    static QHash<QString, QIcon> icons;
    return icons;
}

void forgetDrawn()
{
    drawn().clear();
}

int drawings = 0;

} // namespace

namespace Icons {

QIcon traySymbol(const QString& name)
{
    registerIconResources();
    const QString path = QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
    if (!QFile::exists(path)) {
        return {};
    }
    QSvgRenderer renderer(path);
    QIcon icon;
    for (const int size : kSizes) {
        // The glyph is drawn a little smaller so that its outline stays inside the icon.
        const int radius = std::max(1, size / 16);
        const int inner = size - 2 * radius;
        QImage dark = templateImage(renderer, inner, QColor(0x16, 0x16, 0x16));
        QImage light = templateImage(renderer, inner, QColor(0xf4, 0xf4, 0xf4));
        QImage padded(size, size, QImage::Format_ARGB32_Premultiplied);
        padded.fill(Qt::transparent);
        QImage paddedLight = padded;
        {
            QPainter p1(&padded);
            p1.drawImage(radius, radius, dark);
            QPainter p2(&paddedLight);
            p2.drawImage(radius, radius, light);
        }
        icon.addPixmap(QPixmap::fromImage(outlined(padded, paddedLight, radius)));
    }
    return icon;
}

QIcon symbol(const QString& name, const QColor& color)
{
    registerIconResources();
    const QColor ink = color.isValid() ? color : QApplication::palette().color(QPalette::WindowText);
    const QString key = name + QLatin1Char('|') + ink.name(QColor::HexArgb);
    QHash<QString, QIcon>& icons = drawn();
    if (const auto found = icons.constFind(key); found != icons.cend()) {
        return *found;
    }
    const QString path = QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
    if (!QFile::exists(path)) {
        return {};
    }
    QSvgRenderer renderer(path);
    QIcon icon;
    for (const int size : kSizes) {
        icon.addPixmap(QPixmap::fromImage(templateImage(renderer, size, ink)));
    }
    ++drawings;
    if (icons.isEmpty()) {
        qAddPostRoutine(forgetDrawn);
    }
    icons.insert(key, icon);
    return icon;
}

int drawnSymbols()
{
    return drawings;
}

} // namespace Icons
