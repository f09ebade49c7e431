#pragma once

#include <QColor>
#include <QStyledItemDelegate>

// Paints a row of the new-message popup, 60 pixels high: the avatar, the
// sender's name and, below it, the message text on one line ("Urgent  " in
// italic red before an urgent one), with a separator line at the bottom.
class NewMessageDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int RowHeight = 60;
    static const QColor SelectionColor;
    static const QColor SeparatorColor;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The text line as rich text in the colour: the text (already cut to the
    // line's width) escaped, so markup in a message shows as typed, then its
    // emoji as 16-pixel pictures.
    static QString textLineHtml(const QString& elidedText, const QColor& color);
};
