#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

/// Dovrel's own symbols, drawn as SVG and named after the symbol names the models use.
namespace Icons {

/// The symbol as a one-colour template: black in the drawing becomes `color`, white becomes
/// transparent, so it reads on light and dark panels alike. The default colour is the
/// application palette's text colour. A name without a drawing gives a null icon.
QIcon symbol(const QString& name, const QColor& color = QColor());

/// The symbol for a tray: a light glyph inside a dark outline, so it reads on dark panels
/// (the default of many desktops) and on light ones alike, whatever the palette says.
QIcon traySymbol(const QString& name);

} // namespace Icons
