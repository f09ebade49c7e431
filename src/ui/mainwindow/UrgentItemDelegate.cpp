/*
 * Draws a row by moving one rectangle down it: background and separator across the whole width,
 * the picture at the left, then name, one line of text and age beside it. The font sizes and
 * offsets in paint() have to fit the fixed height that sizeHint() reports, so they change
 * together. The age is worked out during the paint and therefore moves on only when the row is
 * painted again.
 */
#include "ui/mainwindow/UrgentItemDelegate.h"

#include "emoji/Emoticon.h"
#include "ui/mainwindow/UrgentPopup.h"
#include "widget/DisplayText.h"
#include "widget/WidgetUtil.h"

#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QTextDocument>

namespace {

const QColor separatorColor(0xE5, 0xE5, 0xE5);
const QColor textColor(0x55, 0x55, 0x55);
const QColor selectedBackground(0x00, 0xAE, 0xEF);

// The unit with its number, "s" after any number but 1.
QString unitsAgo(const char* unit, qint64 number)
{
    return QStringLiteral("%1 %2%3 ago")
        .arg(number)
        .arg(QLatin1String(unit), number == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

UrgentItemDelegate::UrgentItemDelegate(QListWidget* list, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_list(list)
{
}

void UrgentItemDelegate::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

QDateTime UrgentItemDelegate::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

// Division rounds down, so 7199 seconds is still "1 hour ago". A month counts as 30 days and a
// year as 365: 29 days give "4 weeks ago", 364 days "12 months ago". A negative age, from a
// message stamped ahead of the clock, reads "just now".
QString UrgentItemDelegate::ageText(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("just now");
    if (seconds < 3600)
        return unitsAgo("minute", seconds / 60);
    if (seconds < 86400)
        return unitsAgo("hour", seconds / 3600);
    if (seconds < 604800)
        return unitsAgo("day", seconds / 86400);
    if (seconds < 2592000)
        return unitsAgo("week", seconds / 604800);
    if (seconds <= 31535999)
        return unitsAgo("month", seconds / 2592000);
    return unitsAgo("year", seconds / 31536000);
}

void UrgentItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const
{
    QRect rect = option.rect;
    int right = m_list->width();
    if (m_list->verticalScrollBar()->isVisible())
        right -= m_list->verticalScrollBar()->width();
    rect.setRight(right);

    painter->save();
    QColor pen = textColor;
    if (option.state & QStyle::State_Selected) {
        pen = Qt::white;
        painter->fillRect(rect, selectedBackground);
    }
    // Drawn after the selection's fill, which would otherwise cover the line.
    painter->setPen(separatorColor);
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());

    rect.adjust(5, 8, -5, 0);
    const QPixmap avatar = index.data(UrgentPopup::AvatarRole).value<QPixmap>();
    if (!avatar.isNull())
        painter->drawPixmap(QRect(rect.topLeft(), QSize(32, 32)), avatar);
    // 32 pixels of picture and a gap of 10. The space is kept without a picture too, so names line
    // up.
    rect.setLeft(rect.left() + 42);

    QFont font = option.font;
    painter->setPen(pen);
    font.setPixelSize(16);
    font.setWeight(QFont::Bold);
    painter->setFont(font);
    WidgetUtil::drawElidedText(painter, rect, Qt::AlignLeft | Qt::AlignTop, index.data(Qt::DisplayRole).toString());

    rect.setTop(rect.top() + 17);
    font.setPixelSize(14);
    font.setWeight(QFont::Normal);
    painter->setFont(font);
    // One line: the start of the text, its line breaks as spaces; emoji
    // markers a peer's client put in its text count as the emoji, and emoji
    // are drawn as 16-pixel pictures once the line is cut to the width.
    // Only the start a row can show is rewritten: a received text has no length limit.
    const QString text =
        Emoticon::replaceUnicodeMarkersWithUTF16(
            DisplayText::shownStart(index.data(UrgentPopup::TextRole).toString(), rect.width()))
            .simplified();
    // Cut while it is plain text, since a cut through the HTML could fall inside a tag.
    const QString elided = DisplayText::elided(text, painter->fontMetrics(), rect.width());
    QTextDocument line;
    line.setDefaultFont(font);
    line.setDocumentMargin(0);
    line.setHtml(QStringLiteral("<span style='color: %1'>%2</span>")
                     .arg(pen.name(), Emoticon::textToHtml(elided, 16)));
    painter->translate(rect.topLeft());
    line.drawContents(painter, QRectF(0, 0, rect.width(), 20));
    painter->translate(-rect.topLeft());

    // The age starts 8 + 17 + 20 = 45 pixels down, leaving 21 of the row's 66 for its 13-pixel
    // font.
    rect.setTop(rect.top() + 20);
    font.setPixelSize(13);
    painter->setFont(font);
    const QDateTime time = index.data(UrgentPopup::TimeRole).toDateTime();
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignTop, ageText(time.secsTo(now())));
    painter->restore();
}

QSize UrgentItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The width is nominal: paint() takes the right edge from the list, so a long name or text
    // never widens the row.
    return QSize(1, rowHeight);
}
