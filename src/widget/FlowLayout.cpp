/*
 * Wraps items into rows with one routine, doLayout, which serves both measuring and placing.
 * heightForWidth runs it as a test that moves nothing, and setGeometry runs it to place the items
 * and record the row count. Spacing is settled per item: the value given, else the parent's, else
 * that of the item's own style.
 */
#include "widget/FlowLayout.h"

#include <QWidget>

#include <algorithm>

FlowLayout::FlowLayout(QWidget* parent, int margin, int hSpacing, int vSpacing)
    : QLayout(parent), m_hSpacing(hSpacing), m_vSpacing(vSpacing)
{
    setContentsMargins(margin, margin, margin, margin);
}

FlowLayout::FlowLayout(int margin, int hSpacing, int vSpacing) : m_hSpacing(hSpacing), m_vSpacing(vSpacing)
{
    setContentsMargins(margin, margin, margin, margin);
}

FlowLayout::~FlowLayout()
{
    // The layout owns its items, and takeAt returns null once the list is empty, which ends the
    // loop. Widgets held by the items are not deleted with them.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return Qt::Horizontal;
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    // Width and height are maximised separately, giving room for any single item; the height of
    // several rows comes from heightForWidth.
    for (const QLayoutItem* item : m_items)
        size = size.expandedTo(item->minimumSize());
    // QLayout::margin() is deprecated; its rule: the common margin, -1 when they differ.
    const QMargins margins = contentsMargins();
    const bool common = margins.left() == margins.top() && margins.left() == margins.right()
        && margins.left() == margins.bottom();
    const int margin = common ? margins.left() : -1;
    return size + QSize(2 * margin, 2 * margin);
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, false);
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return m_items.value(index);
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    // QList::takeAt needs a valid index, while QLayout's contract wants null for one out of range.
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

int FlowLayout::count() const
{
    return m_items.size();
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    return doLayout(QRect(0, 0, width, 0), true);
}

QSize FlowLayout::sizeHint() const
{
    return minimumSize();
}

int FlowLayout::horizontalSpacing() const
{
    return m_hSpacing >= 0 ? m_hSpacing : smartSpacing(QStyle::PM_LayoutHorizontalSpacing);
}

int FlowLayout::verticalSpacing() const
{
    return m_vSpacing >= 0 ? m_vSpacing : smartSpacing(QStyle::PM_LayoutVerticalSpacing);
}

int FlowLayout::smartSpacing(QStyle::PixelMetric metric) const
{
    QObject* parent = this->parent();
    if (!parent)
        return -1;
    // A layout's parent is either a widget or another layout, which is what makes the cast at the
    // end valid.
    if (parent->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(parent);
        return widget->style()->pixelMetric(metric, nullptr, widget);
    }
    return static_cast<QLayout*>(parent)->spacing();
}

int FlowLayout::itemSpacing(QLayoutItem* item, Qt::Orientation orientation) const
{
    int spacing = orientation == Qt::Horizontal ? horizontalSpacing() : verticalSpacing();
    if (spacing == -1) {
        // Neither we nor the parent decided: the spacing the item's style puts
        // between two push buttons.
        if (QWidget* widget = item->widget())
            spacing = widget->style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton,
                                                     orientation);
    }
    return spacing;
}

// Example: a width of 200 at the origin, margins of 10, spacing of 5 and three items of 80 × 20.
// The usable right edge is 199 − 10 = 189. The first two items start at x 10 and 95; the third
// would reach 180 + 80 = 260, so it starts a second row at y 35. The height returned is 35 + 20 +
// 10 = 65.
int FlowLayout::doLayout(const QRect& rect, bool testOnly, int* rows) const
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    getContentsMargins(&left, &top, &right, &bottom);
    const int usableRight = rect.right() - right;
    const int rowStart = rect.x() + left;
    int x = rowStart;
    int y = rect.y() + top;
    int rowHeight = 0;
    int rowCount = 1;
    bool anyWidth = false;

    for (int i = 0; i < m_items.size(); ++i) {
        QLayoutItem* item = m_items.at(i);
        const int spaceX = itemSpacing(item, Qt::Horizontal);
        const int spaceY = itemSpacing(item, Qt::Vertical);
        const QSize hint = item->sizeHint();
        anyWidth = anyWidth || hint.width() > 0;
        // An item never leaves a row that has no height yet, so one wider than
        // the space stays where it is.
        if (x + hint.width() > usableRight && rowHeight != 0) {
            // The gap between rows is the vertical spacing of the item that opens the new row.
            y += rowHeight + spaceY;
            x = rowStart;
            ++rowCount;
            rowHeight = 0;
        }
        if (!testOnly) {
            const bool last = i == m_items.size() - 1;
            // The last item takes the rest of its row, the right margin not counted.
            item->setGeometry(last ? QRect(x, y, rect.right() - x, hint.height()) : QRect(QPoint(x, y), hint));
        }
        x += hint.width() + spaceX;
        rowHeight = std::max(rowHeight, hint.height());
    }
    // Items without any width count as one row, even if spacing alone pushed them past the edge;
    // so does an empty layout.
    if (!anyWidth)
        rowCount = 1;
    // A measuring pass may use another width, so it must not overwrite the count of the rows in
    // place.
    if (!testOnly)
        m_rowCount = rowCount;
    if (rows)
        *rows = rowCount;
    return y + rowHeight - rect.y() + bottom;
}
