#include "widget/DisplayText.h"

#include <QFontMetrics>
#include <QTextBoundaryFinder>
#include <QVector>

namespace DisplayText {

namespace {

const QChar Ellipsis(0x2026);

// Where one character ends and the next begins: 0, every grapheme boundary
// inside the text, and its end.
QVector<int> boundaries(const QString& text)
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

} // namespace

int length(const QString& text)
{
    return boundaries(text).size() - 1;
}

QString leading(const QString& text, int count)
{
    if (count <= 0)
        return QString();
    const QVector<int> at = boundaries(text);
    return count >= at.size() - 1 ? text : text.left(at.at(count));
}

QString elided(const QString& text, const QFontMetrics& metrics, int width, Qt::TextElideMode mode)
{
    if (mode == Qt::ElideNone || metrics.horizontalAdvance(text) <= width)
        return text;
    const QVector<int> at = boundaries(text);
    const int characters = at.size() - 1;
    // The text with `kept` of its characters and the ellipsis where the rest was.
    const auto keeping = [&](int kept) {
        switch (mode) {
        case Qt::ElideLeft:
            return Ellipsis + text.mid(at.at(characters - kept));
        case Qt::ElideMiddle: {
            const int head = (kept + 1) / 2;
            return text.left(at.at(head)) + Ellipsis + text.mid(at.at(characters - (kept - head)));
        }
        default:
            return text.left(at.at(kept)) + Ellipsis;
        }
    };
    // The most characters that fit beside the ellipsis: a few measures,
    // however long the text.
    int low = 0;
    int high = characters - 1;
    while (low < high) {
        const int middle = (low + high + 1) / 2;
        if (metrics.horizontalAdvance(keeping(middle)) <= width)
            low = middle;
        else
            high = middle - 1;
    }
    return keeping(low);
}

QString shortened(const QString& text, int limit, int count, const QString& ellipsis)
{
    return length(text) > limit ? leading(text, count) + ellipsis : text;
}

} // namespace DisplayText
