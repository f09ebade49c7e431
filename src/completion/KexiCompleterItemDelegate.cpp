/*
 * Paints completion rows by changing a copy of the style option and handing it to QItemDelegate,
 * with the current row read from the view at each paint.
 */
#include "completion/KexiCompleterItemDelegate.h"

#include <QAbstractItemView>

KexiCompleterItemDelegate::KexiCompleterItemDelegate(QAbstractItemView* view) : QItemDelegate(view), m_view(view)
{
}

void KexiCompleterItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const
{
    QStyleOptionViewItem copy = option;
    copy.showDecorationSelected = true;
    if (m_view->currentIndex() == index)
        copy.state |= QStyle::State_HasFocus;
    QItemDelegate::paint(painter, copy, index);
}
