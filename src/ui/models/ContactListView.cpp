/*
 * Paints one contact row straight from a RowData, with no model index and no state of its own.
 * paintContact() works from back to front: the selection band, the avatar with its presence dot,
 * then up to three lines of text, leaving out an empty profession or presence text. Positions are
 * offsets from the edges of the option's rectangle, laid out for a row 60 pixels high.
 */
#include "ui/models/ContactListView.h"

#include "gui/connect/models/AvatarProvider.h"

#include <QPainter>
#include <QPainterPath>

namespace {

const QColor secondaryTextColour(0x72, 0x72, 0x72);

// Leaves its font and pen set on the painter; the save and restore in paintContact() undo them.
// The size is in pixels, so the lines suit the fixed row height whatever point size the base font
// has.
void drawLine(QPainter* painter, const QFont& base, int pixelSize, const QColor& colour, const QRect& rect,
              int flags, const QString& text)
{
    QFont font = base;
    font.setPixelSize(pixelSize);
    painter->setFont(font);
    painter->setPen(colour);
    painter->drawText(rect, flags, text); // clipped to its rectangle, not elided
}

} // namespace

// Colours the dot and, in a row that is not selected, the presence text. A status without a case
// of its own is grey.
QColor ContactListView::presenceColour(KivoUser::PresenceStatus status)
{
    switch (status) {
    case KivoUser::Online:
        return QColor(0x1E, 0xD2, 0x00);
    case KivoUser::Away:
        return QColor(0xF5, 0x80, 0x25);
    case KivoUser::DoNotDisturb:
        return QColor(0xFF, 0x00, 0x00);
    case KivoUser::Pager:
        return QColor(0x00, 0x20, 0x49);
    default:
        return QColor(0xAD, 0xAD, 0xAD);
    }
}

void ContactListView::paintContact(QPainter* painter, const QStyleOptionViewItem& option, bool selected,
                                   const UserListModel::RowData& row)
{
    const QRect& r = option.rect;
    const int x = r.left();
    const int y = r.top();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);

    if (selected) {
        // A band whose left end is round around the avatar.
        QPainterPath band;
        // The circle and the rectangle overlap from x + 31 on; the default odd-even rule would
        // leave that overlap unpainted.
        band.setFillRule(Qt::WindingFill);
        band.addEllipse(QRect(x, y, 60, 60));
        band.addRect(QRect(QPoint(x + 31, y), QPoint(r.right(), r.bottom())));
        painter->save();
        painter->setClipPath(band);
        painter->setPen(Qt::NoPen);
        painter->fillRect(r, selectionColour());
        painter->restore();
    }

    // Both corners are inclusive, so this is a square of 50 pixels with a margin of 5 in the 60
    // pixel row.
    paintAvatarWithPresence(painter, QRect(QPoint(x + 5, y + 5), QPoint(x + 54, y + 54)), QPixmap(),
                            row.presenceStatus, selected);

    const QColor white(Qt::white);
    drawLine(painter, option.font, 17, selected ? white : QColor(Qt::black),
             QRect(QPoint(x + 65, y + 3), QPoint(r.right(), y + 22)), Qt::AlignLeft | Qt::AlignTop, row.displayName);
    if (!row.profession.isEmpty()) {
        drawLine(painter, option.font, 14, selected ? white : secondaryTextColour,
                 QRect(QPoint(x + 65, y + 6), QPoint(r.right(), r.bottom() - 5)), Qt::AlignLeft | Qt::AlignVCenter,
                 row.profession);
    }
    if (!row.presenceText.isEmpty()) {
        drawLine(painter, option.font, 14, selected ? white : presenceColour(row.presenceStatus),
                 QRect(QPoint(x + 65, y + 5), QPoint(r.right(), r.bottom() - 3)), Qt::AlignLeft | Qt::AlignBottom,
                 row.presenceText);
    }
    painter->restore();
}

void ContactListView::paintAvatarWithPresence(QPainter* painter, const QRect& rect, const QPixmap& picture,
                                              KivoUser::PresenceStatus status, bool selected)
{
    const int s = qMin(rect.width(), rect.height());
    const int x = rect.left();
    const int y = rect.top();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // A selected row's avatar carries the white ring.
    AvatarProvider::paintAvatarCircular(painter, rect, picture, selected);
    QPen ring(Qt::white);
    ring.setWidth(2);
    painter->setPen(ring);
    painter->setBrush(presenceColour(status));
    // Drawn after the picture so that it lies on top. With x = 5 and s = 50 the dot runs from 42
    // to 55, one pixel beyond the picture's last column at 54.
    painter->drawEllipse(QRect(QPoint(x + s - 13, y + s - 13), QPoint(x + s, y + s)));
    painter->restore();
}
