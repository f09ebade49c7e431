#include "widget/DisplayText.h"

#include <QFontMetrics>
#include <QTextBoundaryFinder>
#include <QVector>

#include <algorithm>

namespace DisplayText {

namespace {

const QChar Ellipsis(0x2026);

// Code units of a text looked at per pixel of the row that shows it. A
// character the reader sees is at least a pixel wide, and hardly one of any
// script takes more than two code units per pixel (a family emoji, eleven
// units, is as wide as two letters): four per pixel keep every text a row
// can show, and of a longer one only its ends are measured, so a line of a
// megabyte costs what a line does.
constexpr int UnitsPerPixel = 4;

int unitsShown(int width)
{
    return (std::max(width, 0) + 1) * UnitsPerPixel;
}

// Where one character ends and the next begins: 0, every grapheme boundary
// inside the text, and its end.
QVector<int> allBoundaries(const QString& text)
{
    QVector<int> at{0};
    if (text.isEmpty())
        return at;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (int position = finder.toNextBoundary(); position > 0; position = finder.toNextBoundary())
        at << position;
    if (at.last() != text.size())
        at << text.size();
    return at;
}

// The boundaries of the first `units` code units that are boundaries of the
// whole text: 0 and each inside the start but for its last two code units,
// since whether a character ends depends on what came before it and on the
// code point after it, which the cut may have halved.
QVector<int> boundariesOfStart(const QString& text, int units)
{
    if (units >= text.size())
        return allBoundaries(text);
    QVector<int> at = allBoundaries(text.left(units));
    while (at.size() > 1 && at.last() > units - 2)
        at.removeLast();
    return at;
}

// As allBoundaries, no further than the end of the `most`-th character
// (all of them for a negative `most`). The finder looks at every character
// of what it is given, so it is given a start of the text, twice as long
// each time it holds too few.
QVector<int> boundaries(const QString& text, int most = -1)
{
    if (most < 0)
        return allBoundaries(text);
    for (int window = (most + 1) * 4 + 16;; window *= 2) {
        QVector<int> at = boundariesOfStart(text, window);
        if (at.size() > most + 1)
            at.resize(most + 1);
        if (at.size() == most + 1 || window >= text.size())
            return at;
    }
}

// A part of a text with the boundaries of its whole characters.
struct Piece
{
    QString text;
    QVector<int> at;

    int characters() const { return at.size() - 1; }
    QString first(int count) const { return text.left(at.at(count)); }
    QString last(int count) const { return text.mid(at.at(at.size() - 1 - count)); }
};

// The first `units` code units of the text, without a character they cut.
Piece headOf(const QString& text, int units)
{
    Piece piece{QString(), boundariesOfStart(text, units)};
    piece.text = text.left(piece.at.last());
    return piece;
}

// The last `units` code units of the text, without a character they cut.
Piece tailOf(const QString& text, int units)
{
    Piece piece{text.right(units), {}};
    QVector<int> at = boundaries(piece.text);
    const int start = at.size() > 1 ? at.at(1) : 0;
    piece.text = piece.text.mid(start);
    for (int i = 1; i < at.size(); ++i)
        piece.at << at.at(i) - start;
    if (piece.at.isEmpty())
        piece.at << 0;
    return piece;
}

} // namespace

int length(const QString& text)
{
    return boundaries(text).size() - 1;
}

QString leading(const QString& text, int count)
{
    if (count <= 0)
        return QString();
    const QVector<int> at = boundaries(text, count);
    return count < at.size() ? text.left(at.at(count)) : text;
}

QString elided(const QString& text, const QFontMetrics& metrics, int width, Qt::TextElideMode mode)
{
    if (mode == Qt::ElideNone)
        return text;
    const int units = unitsShown(width);
    // Of a text longer than the row could show from both ends, only those
    // ends are measured: it never fits whole.
    const bool cut = text.size() > 2 * units;
    if (!cut && metrics.horizontalAdvance(text) <= width)
        return text;
    Piece head;
    Piece tail;
    int most = 0;
    if (cut) {
        head = headOf(text, units);
        tail = tailOf(text, units);
        most = mode == Qt::ElideLeft    ? tail.characters()
               : mode == Qt::ElideRight ? head.characters()
                                        : 2 * std::min(head.characters(), tail.characters());
    } else {
        head = Piece{text, boundaries(text)};
        tail = head;
        most = head.characters() - 1;
    }
    // The text with `kept` of its characters and the ellipsis where the rest was.
    const auto keeping = [&](int kept) {
        switch (mode) {
        case Qt::ElideLeft:
            return Ellipsis + tail.last(kept);
        case Qt::ElideMiddle: {
            const int first = (kept + 1) / 2;
            return head.first(first) + Ellipsis + tail.last(kept - first);
        }
        default:
            return head.first(kept) + Ellipsis;
        }
    };
    // The most characters that fit beside the ellipsis: a few measures,
    // however long the text.
    int low = 0;
    int high = std::min(std::max(most, 0), std::max(width, 0));
    while (low < high) {
        const int middle = (low + high + 1) / 2;
        if (metrics.horizontalAdvance(keeping(middle)) <= width)
            low = middle;
        else
            high = middle - 1;
    }
    return keeping(low);
}

QString shownStart(const QString& text, int width)
{
    // Longer than elided() measures whole, so that it still cuts what is left.
    const int units = 2 * unitsShown(width) + 1;
    return text.size() <= units ? text : headOf(text, units).text;
}

QString shortened(const QString& text, int limit, int count, const QString& ellipsis)
{
    // Counted no further than the limit: a received text may be very long.
    const bool longer = limit < 0 || boundaries(text, limit + 1).size() - 1 > limit;
    return longer ? leading(text, count) + ellipsis : text;
}

} // namespace DisplayText
