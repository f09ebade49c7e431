/*
 * Paints the rows of the recent list: avatar, title, subject, preview, date column and unread
 * badge, or a plain heading for a row without an id. Row text passes through highlighted(), which
 * puts markers round search hits, then elided(), which cuts it to the width, then html(), which
 * escapes it and turns the markers into spans, and drawText() lays out the result. Markers have to
 * stay in pairs through each cut, which truncatedVisible() takes care of. In paint() the growth of
 * the date column moves the right edge of all text to its left.
 */
#include "ui/mainwindow/roster/RecentItemDelegate.h"

#include "emoji/Emoticon.h"
#include "gui/connect/models/AvatarProvider.h"
#include "ui/mainwindow/roster/RecentItemRole.h"
#include "ui/mainwindow/roster/RecentListWidget.h"
#include "ui/mainwindow/roster/RosterResources.h"
#include "widget/DisplayText.h"

#include <QAbstractTextDocumentLayout>
#include <QListWidget>
#include <QPainter>
#include <QSqlDatabase>
#include <QTextDocument>

#include <algorithm>

namespace {

const QColor CONTACT_SEPARATOR_COLOR(0xE1, 0xE3, 0xE5);
const QColor DATETIME_COLOR(Qt::gray);
const QColor SUBJECT_COLOR(0x00, 0x74, 0xA7);
const QColor previewColour(0x33, 0x33, 0x33);
const QColor badgeColour(0x2A, 0xD4, 0xFF);

QPixmap mutedMark()
{
    return QPixmap(QStringLiteral(":/gfx/toolbar-icons/normal/Speaker Muted-16.png"));
}

// A picture supplied by the row wins, as pixmap or as image. Next, a contact type other than 1
// gets the group picture, and the remaining rows get the provider's picture for their id, or the
// default one when there is no provider.
QPixmap rowAvatar(const QModelIndex& index)
{
    const QVariant explicitAvatar = index.data(PatientAvatarRole);
    QPixmap picture = explicitAvatar.value<QPixmap>();
    if (picture.isNull() && explicitAvatar.canConvert<QImage>())
        picture = QPixmap::fromImage(explicitAvatar.value<QImage>());
    if (!picture.isNull())
        return picture;
    if (index.data(ContactTypeRole).toInt() != 1)
        return AvatarProvider::groupAvatar();
    // The row knows the user, not his picture's URL: the provider looks it up.
    if (AvatarProvider* provider = AvatarProvider::instance())
        return provider->avatar(index.data(ContactKivoIdRole).toString(), QSqlDatabase());
    return AvatarProvider::defaultAvatar();
}

} // namespace

RecentItemDelegate::RecentItemDelegate(QListWidget* parent) : QStyledItemDelegate(parent)
{
    RosterResources::ensureRegistered();
}

QSize RecentItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    // The heights belong to the offsets in paint(): the avatar ends 64 pixels below the top of a
    // 70 pixel row, and a heading uses the upper 30 of its 40.
    return QSize(0, index.data(ContactKivoIdRole).toString().isEmpty() ? 40 : 70);
}

QString RecentItemDelegate::highlighted(const QString& text, const QString& searchText)
{
    // Needed for the loop below as well: an empty text is found at every position, so the search
    // would not move on.
    if (searchText.isEmpty())
        return text;
    const QString begin = RecentListWidget::delegateBeginHighlightMarker();
    const QString end = RecentListWidget::delegateEndHighlightMarker();
    QString result;
    int from = 0;
    for (;;) {
        // Hits ignore case but keep the letters of the text: "Anna" searched for "an" gives a
        // marked "An" followed by "na".
        const int at = text.indexOf(searchText, from, Qt::CaseInsensitive);
        if (at < 0)
            break;
        result += text.midRef(from, at - from);
        // The three-argument arg() fills all places in one pass, so a "%1" inside a message is not
        // taken for a placeholder.
        result += QStringLiteral("%1%2%3").arg(begin, text.mid(at, searchText.size()), end);
        from = at + searchText.size();
    }
    result += text.midRef(from);
    return result;
}

// Expects markers in pairs, since each one becomes an opening or closing span. On a selected row
// the text turns white, but hits keep the given colour, which stays readable on their yellow
// ground.
QString RecentItemDelegate::html(const QString& text, const QColor& color, bool selected)
{
    const QString begin = RecentListWidget::delegateBeginHighlightMarker();
    const QString end = RecentListWidget::delegateEndHighlightMarker();
    const QString highlightSpan =
        QStringLiteral("<span style='color: %1; background-color: yellow'>").arg(color.name());
    // Row texts are names and messages from other people: each piece becomes
    // HTML on its own (emoji as pictures, the rest escaped), so that only the
    // markers become spans.
    QString body;
    // With [ and ] for the markers, "x[y]z" splits into "x" and "y]z", the latter into "y" and
    // "z"; the body becomes x, the opening span, y, the closing span, z.
    const QStringList pieces = text.split(begin);
    for (int i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            body += highlightSpan;
        const QStringList inner = pieces.at(i).split(end);
        for (int j = 0; j < inner.size(); ++j) {
            if (j > 0)
                body += QStringLiteral("</span>");
            body += Emoticon::textToHtml(inner.at(j), 20);
        }
    }
    const QColor textColor = selected ? QColor(Qt::white) : color;
    return QStringLiteral("<span style='color: %1'>%2</span>")
        .arg(textColor.name(), body);
}

namespace {

// The width of one line of the delegate's rich text, emoji pictures included.
qreal lineWidth(const QString& html, const QFont& font)
{
    QTextDocument document;
    document.setDefaultFont(font);
    // A document has a margin by default, which would count as text width. drawText() sets the
    // same font and margin, so what is measured is what gets drawn.
    document.setDocumentMargin(0);
    document.setHtml(html);
    return document.idealWidth();
}

} // namespace

QString RecentItemDelegate::elided(const QString& text, const QFont& font, int width)
{
    const auto fits = [&](const QString& candidate) {
        return lineWidth(html(candidate, Qt::black, false), font) <= width;
    };
    // A character the reader sees is at least a pixel wide: of a longer
    // text only the start a row could show is laid out, whatever a peer sent.
    const QString start = truncatedVisible(text, std::max(width, 0) + 1);
    // In a row 100 pixels wide start holds at most 101 shown characters. A longer text is not
    // whole and goes to the cut without a layout of its full length.
    const bool whole = start == text;
    if (whole && fits(text))
        return text;
    const QChar ellipsis(0x2026);
    // The most shown characters that fit with the ellipsis: a few layouts,
    // however long the text.
    int low = 0;
    // An upper bound, as it counts markers and code units too; a limit above the number of shown
    // characters returns the same text, so the search still ends correctly.
    int high = truncatedVisible(start, start.size()).size();
    while (low < high) {
        // Rounded up so that the search ends: with low 3 and high 4 the middle is 4, whereas
        // rounding down would give 3 again and leave low where it was.
        const int middle = (low + high + 1) / 2;
        if (fits(truncatedVisible(start, middle) + ellipsis))
            low = middle;
        else
            high = middle - 1;
    }
    QString cut = truncatedVisible(start, low);
    // The ellipsis stands against the last word, not after a gap.
    const QString end = RecentListWidget::delegateEndHighlightMarker();
    // True when the cut fell inside a hit and truncatedVisible() added the closing marker itself.
    // For "[ab cd]" cut to "[ab ]" the marker comes off, then the blank, then the marker goes back
    // on: "[ab]" plus the ellipsis.
    const bool closed = cut.endsWith(end) && !text.startsWith(cut);
    if (closed)
        cut.chop(end.size());
    while (!cut.isEmpty() && cut.at(cut.size() - 1).isSpace())
        cut.chop(1);
    if (closed)
        cut += end;
    return cut + ellipsis;
}

void RecentItemDelegate::drawText(QPainter* painter, const QRect& rect, const QString& text,
                                  const QFont& font, const QColor& color, bool selected)
{
    QTextDocument document;
    document.setDefaultFont(font);
    document.setDocumentMargin(0);
    document.setHtml(html(elided(text, font, rect.width()), color, selected));
    painter->save();
    // The document draws from its own origin, so the painter moves to the corner of rect and the
    // clip below is given in the document's coordinates.
    painter->translate(rect.topLeft());
    document.drawContents(painter, QRectF(0, 0, rect.width(), rect.height()));
    painter->restore();
}

QString RecentItemDelegate::truncatedVisible(const QString& text, int limit)
{
    // Search hits carry highlight markers: only the characters shown count,
    // and a marker is never cut in two. A character counts as the reader
    // sees it: an emoji sequence or a letter with its accents is one.
    const QString begin = RecentListWidget::delegateBeginHighlightMarker();
    const QString end = RecentListWidget::delegateEndHighlightMarker();
    QString result;
    int shown = 0;
    bool open = false;
    for (int i = 0; i < text.size() && shown < limit;) {
        if (text.midRef(i).startsWith(begin)) {
            result += begin;
            open = true;
            i += begin.size();
        } else if (text.midRef(i).startsWith(end)) {
            result += end;
            open = false;
            i += end.size();
        } else {
            // The run of shown text up to the next marker.
            int next = text.size();
            // The nearer of the two markers ends the run, whichever kind it is.
            for (const QString& marker : {begin, end}) {
                const int at = text.indexOf(marker, i);
                if (at >= 0)
                    next = qMin(next, at);
            }
            const QString run = text.mid(i, next - i);
            const QString kept = DisplayText::leading(run, limit - shown);
            result += kept;
            shown += DisplayText::length(kept);
            i += kept.size();
        }
    }
    // Closes a hit that the limit cut through. With [ and ] for the markers, "ab[cde]f" and limit
    // 4 takes "ab", the opening marker and "cd", then gets its closing marker here: "ab[cd]".
    if (open)
        result += end;
    return result;
}

int RecentItemDelegate::dateColumnGrowth(const QFont& font, const QString& timeText)
{
    // A date's width depends on the fonts of the machine: the column widens
    // rather than cutting the date or running it under the badge.
    const QFontMetrics metrics(font);
    int widest = 0;
    // The time text may have several lines, and the widest counts. The font must be the one
    // paint() draws the date with.
    for (const QString& line : timeText.split(QLatin1Char('\n')))
        widest = qMax(widest, metrics.horizontalAdvance(line));
    constexpr int column = 60;
    constexpr int margin = 4;
    return qMax(0, widest + margin - column);
}

void RecentItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    painter->setRenderHint(QPainter::Antialiasing);
    const QString identifier = index.data(ContactKivoIdRole).toString();
    // A row without an id is a heading: the base class draws it, unselected, from x = 9 and 30
    // pixels high. This return comes before save(), so the painter's states stay paired.
    if (identifier.isEmpty()) {
        opt.state &= ~QStyle::State_Selected;
        opt.rect.setLeft(9);
        opt.rect.setBottom(opt.rect.top() + 29);
        QStyledItemDelegate::paint(painter, opt, index);
        return;
    }

    const int x = opt.rect.left();
    const int y = opt.rect.top();
    // QRect's right() and bottom() are the last pixels inside the rectangle, so the separator
    // drawn at bottom still belongs to this row.
    const int right = opt.rect.right();
    const int bottom = opt.rect.bottom();
    const bool selected = opt.state & QStyle::State_Selected;

    painter->save();
    if (selected) {
        painter->setPen(Qt::NoPen);
        painter->fillRect(opt.rect, opt.palette.brush(QPalette::Current, QPalette::Highlight));
    }

    const QString subject = index.data(SubjectRole).toString().trimmed();
    QString preview = index.data(LastMessageTextRole).toString();
    QString title = index.data(Qt::DisplayRole).toString();
    const int unread = index.data(UnreadCountRole).toInt();
    const bool careChannel = index.data(CareChannelRole).toBool();
    // In a care channel row the two texts trade places: the title line shows the last message text
    // and the preview line the display text. The highlight tests further down depend on this swap.
    if (careChannel)
        std::swap(title, preview);

    painter->setPen(CONTACT_SEPARATOR_COLOR);
    painter->drawLine(x, bottom, right, bottom);

    // Rectangles built from two corner points include both, so x + 9 to x + 68 is 60 pixels wide,
    // and the height is 60 likewise.
    AvatarProvider::paintAvatarCircular(painter, QRect(QPoint(x + 9, y + 5), QPoint(x + 68, y + 64)),
                                        rowAvatar(index), selected);

    const QFont baseFont = painter->font();
    QFont smallFont = baseFont;
    smallFont.setPixelSize(10);
    QFont titleFont = baseFont;
    titleFont.setPixelSize(14);

    const QString timeText = index.data(TimeTextRole).toString();
    // Worked out before the other rectangles, which all subtract it: a growth of 14 starts the
    // date column at right - 74 and ends the subject at right - 83.
    const int growth = dateColumnGrowth(smallFont, timeText);
    QRect dateColumn(QPoint(right - 60 - growth, y), QPoint(right, bottom));
    if (index.data(MutedRole).toBool()) {
        // Minus 8, half the mark's 16 pixels, centres it in the column. The column then loses 16
        // pixels at the bottom, so the date is centred in the space that is left.
        painter->drawPixmap(dateColumn.left() + dateColumn.width() / 2 - 8, bottom - 21, 16, 16, mutedMark());
        dateColumn.setBottom(dateColumn.bottom() - 16);
    }
    painter->setFont(smallFont);
    painter->setPen(selected ? QColor(Qt::white) : DATETIME_COLOR);
    painter->drawText(dateColumn, Qt::AlignCenter, timeText);

    const int matchKind = index.data(MatchKindRole).toInt();
    const bool searching = !m_highlightPattern.isEmpty();
    const QRect titleRect(QPoint(x + 78, y + 5), QPoint(right - titleRightInset(unread) - growth, y + 29));
    // Match kind 1 marks the display text, which is the title here or, after the swap, the preview
    // of a care channel row. Kind 2 marks the title of a care channel row, which holds the last
    // message text.
    const bool highlightTitle =
        searching && ((!careChannel && matchKind == 1) || (careChannel && matchKind == 2));
    drawText(painter, titleRect, highlightTitle ? highlighted(title, m_highlightPattern) : title, titleFont,
             Qt::black, selected);

    if (!subject.isEmpty()) {
        drawText(painter, QRect(QPoint(x + 78, bottom - 48), QPoint(right - 69 - growth, bottom - 25)),
                 subject, baseFont, SUBJECT_COLOR, selected);
    }

    if (!preview.isEmpty()) {
        const QRect previewRect(QPoint(x + 78, bottom - 24), QPoint(right - 69 - growth, bottom));
        // A preview may be a whole message: only what can show is laid out.
        const int xAdvance = QFontMetrics(baseFont).horizontalAdvance(QLatin1Char('x'));
        // Twice the number of x's that fit, to leave room for narrow letters: 200 pixels at 7 per
        // x give 28, so 56 characters. The exact cut is left to elided().
        const int limit = xAdvance > 0 ? previewRect.width() / xAdvance * 2 : preview.size();
        const QString cut = truncatedVisible(preview, limit);
        // Added here because the shortened text might fit the row, and elided() would then show it
        // without a sign of the cut.
        if (cut != preview)
            preview = cut + QChar(0x2026);
        const bool highlightPreview = careChannel && searching && matchKind == 1;
        drawText(painter, previewRect, highlightPreview ? highlighted(preview, m_highlightPattern) : preview,
                 baseFont, previewColour, selected);
    }

    if (unread != 0) {
        const QString number = QString::number(qAbs(unread));
        painter->setFont(smallFont);
        painter->setPen(badgeColour);
        QRect br;
        // Drawn to learn the number's bounds in br; the badge painted over it has the same colour
        // and hides it.
        painter->drawText(QRect(QPoint(right - 84 - growth, y), QPoint(right - 69 - growth, bottom)),
                          Qt::AlignCenter, number, &br);
        painter->setBrush(badgeColour);
        // For bounds from 100 to 109 (width 10) left is 93 and the width 17 * 1.3, cut to 22, so
        // the badge reaches from 93 to 114.
        const int left = static_cast<int>(br.left() - br.width() * 0.65);
        const int width = static_cast<int>((br.right() - left + 1) * 1.3);
        const QRect badge(left, br.top(), width, br.height());
        painter->drawRoundedRect(badge, 3, 3, Qt::AbsoluteSize);
        // A negative count gets a badge without a readable number, though its width still follows
        // the digits.
        if (unread > 0) {
            painter->setBrush(Qt::NoBrush);
            painter->setPen(Qt::black);
            painter->drawText(badge, Qt::AlignCenter, number);
        }
    }
    painter->restore();
}
