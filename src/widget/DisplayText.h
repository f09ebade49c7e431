#pragma once

#include <QString>
#include <Qt>

class QFontMetrics;

// Text shortened for display, wherever the program shows less of a text than
// it has (a row too narrow, a label too short, a title cut to a length). Every
// cut falls between two characters as the reader sees them (grapheme
// clusters, QTextBoundaryFinder::Grapheme): an emoji sequence joined by
// zero-width joiners, a flag, a skin tone or a letter with its accents is kept
// whole or left out whole, never shown as a part of itself. A source scan
// (DisplayTextTest) fails on a shortening for display anywhere else.
namespace DisplayText {

// The number of characters as the reader counts them.
int length(const QString& text);

// The first `count` characters as the reader counts them (all of the text
// when it has no more).
QString leading(const QString& text, int count);

// The text as it fits in `width` pixels of the font: whole, or cut between
// two characters with an ellipsis where the cut is ("…" at the end for
// Qt::ElideRight, at the start for Qt::ElideLeft, in the middle for
// Qt::ElideMiddle). Nothing but an ellipsis fits: the ellipsis alone;
// Qt::ElideNone: the text whole. A character the reader sees being at least
// a pixel wide, of a text far longer than the row only the ends it could
// show are measured: a received line of any length costs what a row does.
QString elided(const QString& text, const QFontMetrics& metrics, int width,
               Qt::TextElideMode mode = Qt::ElideRight);

// The start of a text, as much as a row `width` pixels wide can show of it
// and more, cut between two characters; the text itself when it is no
// longer. For a line that is rewritten (line breaks, emoji markers) before it
// is elided: the rewrite then costs what the row shows, not what the text
// holds. elided() itself measures no more than that of any text.
QString shownStart(const QString& text, int width);

// The text cut to its first `count` characters followed by `ellipsis`, when
// it has more than `limit`; else the text.
QString shortened(const QString& text, int limit, int count, const QString& ellipsis);

} // namespace DisplayText
