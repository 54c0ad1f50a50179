#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

/// Dovrel's own symbols, drawn as SVG and named after the symbol names the models use.
namespace Icons {

/// The symbol as a one-colour template: black in the drawing becomes `color`, white becomes
/// transparent, so it reads on light and dark panels alike. The default colour is the
/// application palette's text colour. A name without a drawing gives a null icon. Each name
/// and colour is drawn once and shared from then on (a list of hundreds of rows draws nothing
/// more); main thread only.
QIcon symbol(const QString& name, const QColor& color = QColor());

/// How many symbols `symbol` has drawn from their SVG so far: what tests and benchmarks count.
int drawnSymbols();

/// The symbol for a tray: a light glyph inside a dark outline, so it reads on dark panels
/// (the default of many desktops) and on light ones alike, whatever the palette says.
QIcon traySymbol(const QString& name);

} // namespace Icons
