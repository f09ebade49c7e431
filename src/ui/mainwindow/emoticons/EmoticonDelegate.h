#pragma once

#include <QColor>
#include <QStyledItemDelegate>

// Paints one cell of the emoji grid: the light blue background under the
// mouse (only while the grid is enabled), the emoji's SVG picture fitted to
// the cell's width, and its short title-case name under it. Selection and
// focus are not drawn. A picture that cannot be read or parsed leaves the
// label alone and is logged on every paint.
class EmoticonDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static const QColor HoverColor;
    static const QColor LabelColor;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // The name as the cell shows it: title case, and past ten characters
    // its first seven followed by "...".
    static QString label(const QString& name);
};
