#pragma once

#include <QItemDelegate>

class QAbstractItemView;

// Draws a completion row: a selected row is highlighted across its
// decoration too, and the current row gets the focus frame even though the
// popup itself never has the focus.
class KexiCompleterItemDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    // The view is also the parent.
    explicit KexiCompleterItemDelegate(QAbstractItemView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QAbstractItemView* m_view;
};
