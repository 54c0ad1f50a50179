#include "Icons.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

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

} // namespace

namespace Icons {

QIcon symbol(const QString& name, const QColor& color)
{
    registerIconResources();
    const QString path = QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
    if (!QFile::exists(path)) {
        return {};
    }
    QSvgRenderer renderer(path);
    const QColor ink = color.isValid() ? color : QApplication::palette().color(QPalette::WindowText);
    QIcon icon;
    for (const int size : kSizes) {
        icon.addPixmap(QPixmap::fromImage(templateImage(renderer, size, ink)));
    }
    return icon;
}

} // namespace Icons
