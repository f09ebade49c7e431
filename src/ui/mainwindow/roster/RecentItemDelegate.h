#pragma once

#include <QColor>
#include <QString>
#include <QStyledItemDelegate>

class QListWidget;

// Paints a row of the recent list: round avatar, title, subject, preview,
// time, muted mark and unread badge, all taken from the row's roles (see
// RecentItemRole.h). A row without an identifier is a section header, drawn
// as a plain styled item. Search matches are marked yellow.
class RecentItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // The list whose rows it paints.
    explicit RecentItemDelegate(QListWidget* parent);

    QString highlightPattern() const { return m_highlightPattern; }
    void setHighlightPattern(const QString& pattern) { m_highlightPattern = pattern; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The text with every case-insensitive occurrence of the search text
    // wrapped in the list's highlight markers. The search text is taken
    // literally: what a user types is not a pattern.
    static QString highlighted(const QString& text, const QString& searchText);

    // The rich text drawText lays out: the text escaped, its highlight
    // markers turned into yellow spans, in `color` (white when selected).
    static QString html(const QString& text, const QColor& color, bool selected);

    // One line of the text (markers allowed), elided to the rectangle's width.
    static void drawText(QPainter* painter, const QRect& rect, const QString& text, const QFont& font,
                         const QColor& color, bool selected);

    // The text cut after `limit` shown characters (as the reader counts
    // them, DisplayText); highlight markers are kept whole and an open
    // highlight is closed.
    static QString truncatedVisible(const QString& text, int limit);

    // The text as one line of `width` pixels shows it: whole when it fits,
    // else cut between two shown characters (never inside a marker or a
    // character, nor before a space) and ended with an ellipsis.
    static QString elided(const QString& text, const QFont& font, int width);

    // Where the title ends on the right: further left when a badge is drawn.
    static int titleRightInset(int unreadCount) { return unreadCount != 0 ? 82 : 69; }

    // The pixels the time column (60 wide) grows to the left so that every
    // line of the time text fits in the font; the title, subject, preview
    // and badge move left by as much. 0 when the text fits.
    static int dateColumnGrowth(const QFont& font, const QString& timeText);

private:
    QString m_highlightPattern;
};
