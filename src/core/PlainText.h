#pragma once

#include <QString>

/// Text from outside (servers, feeds, other computers, file names) made safe to show on one
/// line of a log or a terminal.
namespace PlainText {

/// Without control characters (C0, DEL, C1): a line break becomes a blank, the others go.
QString withoutControls(const QString& text);
/// The same for text of several lines meant for a terminal: line breaks and tabs stay.
QString forTerminal(const QString& text);
/// `withoutControls`, and without the invisible characters that change how the rest reads:
/// bidirectional overrides and isolates (U+202A–U+202E, U+2066–U+2069), the marks U+200E and
/// U+200F, the zero-width space U+200B, the line and paragraph separators U+2028 and U+2029
/// and the byte-order mark. U+200C and U+200D stay: real names need them (emoji, Persian,
/// Indic scripts). For names from the network, shown to the user.
QString forDisplay(const QString& text);

} // namespace PlainText
