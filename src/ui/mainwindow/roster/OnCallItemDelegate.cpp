/*
 * Paints the rows of the on-call list straight from the frame's row data, using the model index
 * only as a position. paint splits each row into the hours column and the contact area, hands the
 * latter to ContactListView and leaves the former to paintHours. notesButtonRect is shared with
 * the frame's click handling, so a change to it moves the drawn button and its clickable area
 * together.
 */
#include "ui/mainwindow/roster/OnCallItemDelegate.h"

#include "ui/mainwindow/roster/ContactListView.h"

#include <QLocale>
#include <QPainter>

namespace {

const QColor highlightColour(0x00, 0x74, 0xA7);
const QColor idleTextColour(0x72, 0x72, 0x72);

} // namespace

OnCallGroupUserListFrame::OnCallItemDelegate::OnCallItemDelegate(OnCallGroupUserListFrame* frame)
    : QStyledItemDelegate(frame)
    , m_frame(frame)
{
}

QSize OnCallGroupUserListFrame::OnCallItemDelegate::sizeHint(const QStyleOptionViewItem& option,
                                                             const QModelIndex&) const
{
    return QSize(option.rect.width(), ContactListView::contactRowHeight());
}

QRect OnCallGroupUserListFrame::OnCallItemDelegate::notesButtonRect(const QRect& rowRect, const QFont& font)
{
    // Only the size of the text's box is used; its position is replaced below. In a row whose
    // right edge is 299 and bottom 49, the button's last pixel is at 298, 48.
    QRect button = QFontMetrics(font).boundingRect(QStringLiteral("Notes")).adjusted(-5, -1, 5, 1);
    button.moveBottomRight(QPoint(rowRect.right() - 1, rowRect.bottom() - 1));
    return button;
}

void OnCallGroupUserListFrame::OnCallItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                                         const QModelIndex& index) const
{
    const QVector<OnCallRowData>& rows = m_frame->rows();
    // The view may ask for a row while the frame is between clearing and refilling its data; such
    // a row is left blank.
    if (index.row() < 0 || index.row() >= rows.size())
        return;
    const OnCallRowData& row = rows.at(index.row());
    const QRect column(option.rect.left(), option.rect.top(), hoursColumnWidth, option.rect.height());
    QStyleOptionViewItem shifted = option;
    // setLeft keeps the right edge, so a row 300 pixels wide leaves 215 for the contact.
    shifted.rect.setLeft(option.rect.left() + hoursColumnWidth);

    painter->save();
    if (isPlaceholder(row)) {
        painter->setRenderHint(QPainter::TextAntialiasing);
        QFont font = option.font;
        font.setPointSizeF(font.pointSizeF() + 1);
        painter->setFont(font);
        painter->setPen(Qt::red);
        painter->drawText(QRect(QPoint(shifted.rect.left() + 5, option.rect.top()), option.rect.bottomRight()),
                          Qt::AlignLeft | Qt::AlignVCenter, row.displayName);
        // An empty text means that members are scheduled today but none is on call now; the
        // current time stands in for the hours. "24 hours" comes with the row when nobody is
        // scheduled at all.
        const QString hours = row.hoursText.isEmpty()
                                  ? QLocale::c().toString(m_frame->now().time(), QStringLiteral("h:mm AP"))
                                  : row.hoursText;
        paintHours(painter, column, hours, true);
        painter->restore();
        return;
    }

    const bool selected = option.state & QStyle::State_Selected;
    ContactListView::paintContact(painter, shifted, selected, row);
    if (row.hasNotes) {
        // This pen draws both the text and the outline, and turns white on a selected row.
        painter->setPen(selected ? QColor(Qt::white) : highlightColour);
        painter->setFont(option.font);
        const QRect button = notesButtonRect(option.rect, option.font);
        painter->drawText(button, Qt::AlignCenter, QStringLiteral("Notes"));
        painter->setBrush(Qt::NoBrush);
        painter->setRenderHint(QPainter::Antialiasing);
        // Half the height as radius makes the ends semicircles: 9 for a button 18 high.
        const qreal radius = button.height() / 2.0;
        painter->drawRoundedRect(button, radius, radius);
        m_notesButtonRect = button;
        m_notesButtonTopOffset = button.top() - option.rect.top();
    }
    paintHours(painter, column, row.hoursText, m_frame->isOnCallNowOnShownDate(row));
    painter->restore();
}

void OnCallGroupUserListFrame::OnCallItemDelegate::paintHours(QPainter* painter, const QRect& column,
                                                              const QString& text, bool highlighted) const
{
    // Changes the pen and brush without restoring them; paint's save and restore around the call
    // undo that.
    if (highlighted) {
        painter->setPen(Qt::transparent);
        painter->setBrush(highlightColour);
        // From left to left + 83 is 84 of the column's 85 pixels, and the top starts one pixel
        // lower, so that a gap separates neighbouring blue cells. The fill comes before the text,
        // which would otherwise be covered.
        painter->drawRect(QRect(QPoint(column.left(), column.top() + 1), QPoint(column.left() + 83, column.bottom())));
        painter->setPen(Qt::white);
    } else {
        painter->setPen(idleTextColour);
    }
    painter->drawText(column, Qt::AlignCenter | Qt::TextIncludeTrailingSpaces, text);
    if (highlighted) {
        painter->setBrush(Qt::NoBrush);
    } else {
        QPen line = painter->pen();
        // The separator keeps the colour of the hours text and is only made thinner. Highlighted
        // rows get none.
        line.setWidthF(0.4);
        painter->setPen(line);
        painter->drawLine(QPointF(column.left(), column.bottom()), QPointF(column.right(), column.bottom()));
    }
}
