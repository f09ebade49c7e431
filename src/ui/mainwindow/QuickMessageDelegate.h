#pragma once

#include <QPixmap>
#include <QStyledItemDelegate>

// Paints the rows of the quick messages drop-down: the message text on one
// line, a separator under each row, the whole row in the highlight colour
// under the pointer, and the edit and delete pictures of that row only.
class QuickMessageDelegate : public QStyledItemDelegate
{
public:
    static const QColor separatorColour;
    static const QColor hoverColour;
    static constexpr int rowHeight = 35;

    explicit QuickMessageDelegate(QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The rich text a row draws in `colour`: the message escaped, so markup
    // in a message shows as typed, and its emoji as 24-pixel pictures.
    static QString rowHtml(const QString& message, const QColor& colour);

private:
    void paintText(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                   int rowLeft, int textRight, const QColor& colour) const;

    QPixmap m_editPicture;
    QPixmap m_deletePicture;
};
