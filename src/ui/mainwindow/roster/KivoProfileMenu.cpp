/*
 * Paints the item texts over what QMenu has drawn, so that one line can mix font styles. For each
 * visible action paintEvent() has layOut() cut the text into segments with their offsets, then
 * draws them one by one inside the action's geometry.
 */
#include "ui/mainwindow/roster/KivoProfileMenu.h"

#include <QPainter>

KivoProfileMenu::KivoProfileMenu(QWidget* parent)
    : QMenu(parent)
{
}

std::vector<KivoProfileMenu::Segment> KivoProfileMenu::layOut(const QString& text, const QFontMetrics& metrics)
{
    std::vector<Segment> segments;
    int offset = 0;
    // Empty parts are kept, so a text starting with the break marker yields an empty first segment
    // and the next one starts a blank's width further right.
    for (QString part : text.split(QStringLiteral("<br>"), Qt::KeepEmptyParts, Qt::CaseSensitive)) {
        Segment segment;
        // A marker anywhere in the part styles the whole segment.
        segment.bold = part.contains(QStringLiteral("<b>"));
        segment.italic = part.contains(QStringLiteral("<i>"));
        part.remove(QStringLiteral("<b>"));
        part.remove(QStringLiteral("<i>"));
        segment.text = part;
        segment.x = offset;
        // Only the segment just before counts, measured in the menu's plain font.
        offset = metrics.horizontalAdvance(part + QLatin1Char(' '));
        segments.push_back(segment);
    }
    return segments;
}

void KivoProfileMenu::paintEvent(QPaintEvent* event)
{
    // Has to run first: background and highlight would otherwise cover the texts.
    QMenu::paintEvent(event);
    QPainter painter(this);
    const QFont plain = painter.font();
    for (QAction* action : actions()) {
        if (!action->isVisible() || action->isSeparator())
            continue;
        // A disabled entry reads as one: its text grey, as the style draws it.
        painter.setPen(action->isEnabled() ? QColor(Qt::black) : palette().color(QPalette::Disabled, QPalette::Text));
        const QRect item = actionGeometry(action);
        for (const Segment& segment : layOut(action->text(), fontMetrics())) {
            // Starts from the plain font each time, so bold or italic does not carry over to the
            // next segment.
            QFont font = plain;
            if (segment.bold)
                font.setWeight(QFont::Bold);
            if (segment.italic)
                font.setItalic(true);
            painter.setFont(font);
            const int left = item.left() + segment.x + textIndent;
            // drawText() clips to this area, so it reaches beyond the item's right edge to leave
            // room for long texts.
            const QRect area(QPoint(left, item.top()), QPoint(item.right() + 84, item.bottom()));
            painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, segment.text);
        }
        painter.setFont(plain);
    }
}
