#pragma once

#include <QString>

/// Text from outside (servers, feeds, other computers, file names) made safe to show on one
/// line of a log or a terminal.
namespace PlainText {

/// Without control characters (C0, DEL, C1): a line break becomes a blank, the others go.
QString withoutControls(const QString& text);
/// The same for text of several lines meant for a terminal: line breaks and tabs stay.
QString forTerminal(const QString& text);

} // namespace PlainText
