/*
 * Draws one table row through several cell paints that overlap on purpose. The text cell paints
 * the highlight, the separator and the message; under the pointer, each picture cell fills the row
 * again from its left edge, draws the message again and puts its picture on top. Both paths share
 * paintText(), which takes the message from column 0 whichever cell is being painted. No hover
 * state is kept: each paint works it out from the style option and the cursor position.
 */
#include "ui/mainwindow/QuickMessageDelegate.h"

#include "emoji/Emoticon.h"

#include <QAbstractItemView>
#include <QCursor>
#include <QPainter>
#include <QTextDocument>

const QColor QuickMessageDelegate::separatorColour = QColor(0xE5, 0xE5, 0xE5);
const QColor QuickMessageDelegate::hoverColour = QColor(0x00, 0xAE, 0xEF);

// The pictures are loaded once from resource paths, so the resources have to be registered before
// a delegate is made; QuickMessagePopup does that at the start of its constructor.
QuickMessageDelegate::QuickMessageDelegate(QObject* parent)
    : QStyledItemDelegate(parent), m_editPicture(QStringLiteral(":/gfx/mainwindow/item-icon-edit.png")),
      m_deletePicture(QStringLiteral(":/gfx/mainwindow/item-icon-delete.png"))
{}

QString QuickMessageDelegate::rowHtml(const QString& message, const QColor& colour)
{
    // Both values go into a single arg() call, so a "%1" typed in a message is not taken for a
    // placeholder.
    return QStringLiteral("<span style='color: %1;'>%2</span>")
        .arg(colour.name(), Emoticon::textToHtml(message, 24));
}

void QuickMessageDelegate::paintText(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index, int rowLeft, int textRight,
                                     const QColor& colour) const
{
    const QString message = index.sibling(index.row(), 0).data(Qt::DisplayRole).toString();
    QTextDocument document;
    document.setDefaultFont(painter->font());
    document.setDocumentMargin(0);
    document.setHtml(rowHtml(message, colour));
    const int left = rowLeft + 5;
    const int top = option.rect.top() + option.rect.height() / 2 - painter->fontMetrics().height() / 2;
    // The document gets no text width, so a long message is cut off here instead of wrapping. With
    // rowLeft 0 and textRight 200 the text starts at 5 and is 190 wide; a very narrow cell gives
    // width 0, not a negative one.
    const QRect clip(0, 0, qMax(0, textRight - 5 - left), painter->fontMetrics().height());
    painter->save();
    painter->translate(left, top);
    document.drawContents(painter, clip);
    painter->restore();
}

void QuickMessageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    QStyleOptionViewItem opt(option);
    opt.state &= ~QStyle::State_HasFocus;
    const auto* view = qobject_cast<const QAbstractItemView*>(opt.widget);
    const int viewWidth = view ? view->viewport()->width() : opt.rect.right() + 1;
    const int rowLeft = view ? view->visualRect(index.sibling(index.row(), 0)).left() : opt.rect.left();
    // Without a view the pointer is put at -1, which fails the x test below, so only
    // State_MouseOver can then light the row.
    const QPoint pointer = view ? view->viewport()->mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
    const QRect cell = opt.rect;
    const bool pointerInRow = pointer.y() >= cell.top() && pointer.y() <= cell.bottom() && pointer.x() >= 0 &&
                              pointer.x() < viewWidth;
    // The view marks only the cell under the pointer; the whole row lights up.
    const bool hovered = (opt.state & QStyle::State_MouseOver) || pointerInRow;

    painter->save();
    if (index.column() == 0) {
        if (hovered)
            painter->fillRect(QRect(rowLeft, cell.top(), viewWidth - rowLeft, cell.height()), hoverColour);
        painter->setPen(separatorColour);
        painter->drawLine(0, cell.bottom(), viewWidth, cell.bottom());
        paintText(painter, opt, index, rowLeft, cell.right(), hovered ? Qt::white : Qt::black);
        painter->restore();
        return;
    }
    if (hovered) {
        // This fill covers the message the text cell drew, so the text has to be drawn again after
        // it, now ending at this cell's left edge.
        painter->fillRect(QRect(rowLeft, cell.top(), cell.right() - rowLeft + 1, cell.height()), hoverColour);
        paintText(painter, opt, index, rowLeft, cell.left(), Qt::white);
    }
    if (hovered) {
        const QPixmap& picture = index.column() == 1 ? m_editPicture : m_deletePicture;
        // The size is in logical units: a 40-pixel picture with a device pixel ratio of 2 takes up
        // 20.
        QRect target(QPoint(), picture.size() / picture.devicePixelRatio());
        target.moveCenter(cell.center());
        if (index.column() == 2)
            target.translate(-1, 0);
        painter->drawPixmap(target, picture);
    } else if (!(opt.state & QStyle::State_Selected)) {
        // The one-pixel inset leaves the separator on the cell's bottom line visible.
        painter->fillRect(cell.adjusted(1, 1, -1, -1), Qt::white);
    }
    painter->restore();
}

QSize QuickMessageDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The width is nominal, as the popup's header stretches or fixes its columns; the height is
    // what counts.
    Q_UNUSED(option)
    Q_UNUSED(index)
    return QSize(1, rowHeight);
}
