/*
 * Paints popup rows from the data roles that NewMessagePopup stores in its list items. paint works
 * from the background up: selection, avatar, name, text line, separator. The text is cut to the
 * remaining width as plain text first and only then turned into HTML, so the cut cannot split a
 * tag or an escape.
 */
#include "widget/NewMessageDelegate.h"

#include "emoji/Emoticon.h"
#include "widget/DisplayText.h"
#include "widget/NewMessagePopup.h"
#include "widget/WidgetUtil.h"

#include <QListWidget>
#include <QPainter>
#include <QTextDocument>

const QColor NewMessageDelegate::SelectionColor(0x00, 0xAE, 0xEF);
const QColor NewMessageDelegate::SeparatorColor(0xE1, 0xE3, 0xE5);

namespace {

constexpr int avatarSize = 40;
constexpr int textLeft = 53;

} // namespace

QSize NewMessageDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    Q_UNUSED(option)
    Q_UNUSED(index)
    // The list stretches the width.
    return QSize(1, RowHeight);
}

void NewMessageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const
{
    QStyleOptionViewItem opt(option);
    // Fills the copy from the model; the font used below comes from it.
    initStyleOption(&opt, index);
    const QRect row = opt.rect;

    painter->save();
    QColor textColor(Qt::black);
    const bool selected = opt.state & QStyle::State_Selected;
    if (selected) {
        painter->setPen(Qt::NoPen);
        painter->fillRect(row, SelectionColor);
        textColor = Qt::white;
    }

    const QPixmap avatar = index.data(NewMessagePopup::AvatarRole).value<QPixmap>();
    if (!avatar.isNull()) {
        // In a 60-pixel row the offset is (60 - 1 - 39) / 2 = 10, so the picture covers pixel rows
        // 10 to 49.
        const QRect avatarRect(row.left() + 5, row.top() + (row.height() - 1 - (avatarSize - 1)) / 2, avatarSize,
                               avatarSize);
        painter->drawPixmap(avatarRect, avatar);
    }

    QFont font = opt.font;
    font.setPixelSize(18);
    painter->setFont(font);
    painter->setPen(textColor);
    // A QRect made from two points includes both: 10 to 29 is 20 pixels high.
    const QRect nameLine(QPoint(row.left() + textLeft, row.top() + 10), QPoint(row.right(), row.top() + 29));
    WidgetUtil::drawElidedText(painter, nameLine, Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());

    QRect textLine(QPoint(row.left() + textLeft, row.top() + 29), QPoint(row.right(), row.top() + 48));
    font.setPixelSize(14);
    painter->setFont(font);
    if (index.data(NewMessagePopup::PriorityRole).toInt() == 3) {
        QFont italic = font;
        italic.setItalic(true);
        painter->setFont(italic);
        painter->setPen(selected ? QColor(Qt::white) : QColor(Qt::red));
        QRect drawn;
        painter->drawText(textLine, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Urgent  "), &drawn);
        // The message starts where the prefix ended, which also narrows the width it is cut to
        // below.
        textLine.setLeft(textLine.left() + drawn.width());
        // The upright font must be back before the text is measured: the cut uses the painter's
        // font metrics.
        painter->setFont(font);
        painter->setPen(textColor);
    }

    QString text = index.data(NewMessagePopup::TextRole).toString();
    if (!text.isEmpty()) {
        // One line: breaks would be lost in the rich text anyway, but would
        // be counted when cutting the text to the width.
        text = DisplayText::shownStart(text, textLine.width());
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        const QString elided = DisplayText::elided(text, painter->fontMetrics(), textLine.width());
        QTextDocument document;
        document.setDefaultFont(font);
        document.setDocumentMargin(0);
        document.setHtml(textLineHtml(elided, textColor));
        // The document draws from its own origin, so the painter is moved to the line and
        // afterwards back, or the separator would be drawn displaced.
        painter->translate(textLine.topLeft());
        document.drawContents(painter, QRectF(0, 0, textLine.width(), textLine.height()));
        painter->translate(-textLine.topLeft());
    }

    painter->setPen(SeparatorColor);
    painter->drawLine(row.bottomLeft(), row.bottomRight());
    painter->restore();
}

QString NewMessageDelegate::textLineHtml(const QString& elidedText, const QColor& color)
{
    // Both values go into one arg call: a "%1" typed in a message stays as it is, where chained
    // calls would replace it.
    return QStringLiteral("<span style='color: %1'>%2</span>")
        .arg(color.name(), Emoticon::textToHtml(elidedText, 16));
}
