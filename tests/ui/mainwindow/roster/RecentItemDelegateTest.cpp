/*
 * Checks how a conversation row is drawn, partly on strings and partly on painted pixels. Text
 * passes through several steps: a search hit is wrapped in two markers, a long text is cut or
 * elided with the markers uncounted and whole, and the conversion to HTML escapes what was typed
 * and makes the markers coloured spans. The string tests call these static steps directly; the
 * painting tests put rows into a real list, set their item roles and look for colours where a part
 * of the row has to lie.
 */
#include "ui/mainwindow/roster/RecentItemDelegate.h"
#include "EmojiFolder.h"
#include "HostileTexts.h"
#include "ui/mainwindow/roster/RecentItemRole.h"
#include "ui/mainwindow/roster/RecentListWidget.h"
#include "widget/DisplayText.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>

namespace {

// The list takes over the item. The pointer handed back stays good as long as the list does, so a
// test may change its roles and paint the row again.
QListWidgetItem* conversationRow(RecentListWidget& list, const QString& title, int unread)
{
    auto* item = new QListWidgetItem(title);
    item->setData(ContactKivoIdRole, QStringLiteral("u1"));
    item->setData(ContactTypeRole, 1);
    item->setData(UnreadCountRole, unread);
    item->setData(TimeTextRole, QStringLiteral("Mar 4, 2024\n9:15 am"));
    list.addItem(item);
    return item;
}

// The row painted alone on white, 300 pixels wide.
QImage paintRow(RecentListWidget& list, QListWidgetItem* item, bool selected = false)
{
    QImage image(300, 70, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.initFrom(list.viewport());
    option.rect = QRect(0, 0, 300, 70);
    if (selected)
        option.state |= QStyle::State_Selected;
    list.recentItemDelegate()->paint(&painter, option, list.indexFromItem(item));
    return image;
}

// Whether any pixel of the area is nearly black: the number, antialiased.
bool hasDarkPixel(const QImage& image, const QRect& area)
{
    // value() is the largest of the three colour parts, so the bright blue of the badge does not
    // count as dark, while the softened edges of black digits still can.
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (image.pixelColor(x, y).value() < 80)
                return true;
    return false;
}

// Whether any pixel of the area has the colour.
bool hasColour(const QImage& image, const QRect& area, const QColor& colour)
{
    // The match is exact: blended pixels at rounded or smoothed edges do not count, so the area
    // has to hold a solid patch of the colour.
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (image.pixelColor(x, y) == colour)
                return true;
    return false;
}

// The pictures the rich text draws.
int imagesOf(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    int images = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            images += it.fragment().charFormat().isImageFormat() ? 1 : 0;
    return images;
}

// What a person sees of the rich text.
QString shownText(const QString& html)
{
    // Qt's own parser undoes the escaping, so equality with the input shows that no part of it was
    // taken for markup. A picture would come back as a placeholder character and break the
    // equality.
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

TEST(RecentItemDelegateTest, SectionHeadersAreFortyPixelsHighAndConversationRowsSeventy)
{
    RecentListWidget list;
    auto* header = new QListWidgetItem(QStringLiteral("Conversations"));
    list.addItem(header);
    QListWidgetItem* row = conversationRow(list, QStringLiteral("Ann"), 0);
    QStyleOptionViewItem option;
    EXPECT_EQ(list.recentItemDelegate()->sizeHint(option, list.indexFromItem(header)), QSize(0, 40));
    EXPECT_EQ(list.recentItemDelegate()->sizeHint(option, list.indexFromItem(row)), QSize(0, 70));
}

TEST(RecentItemDelegateTest, MatchesAreWrappedInMarkersWhateverTheirCase)
{
    const QString b = RecentListWidget::delegateBeginHighlightMarker();
    const QString e = RecentListWidget::delegateEndHighlightMarker();
    // Hits are taken from left to right and keep their own spelling: in "anna and Anne" the search
    // "an" marks the first two letters of each word and leaves "na ", "d " and "ne" unmarked.
    const struct
    {
        const char* text;
        const char* search;
        QString expected;
    } cases[] = {
        {"Smith", "smi", b + "Smi" + e + "th"},
        {"anna and Anne", "an", b + "an" + e + "na " + b + "an" + e + "d " + b + "An" + e + "ne"},
        {"Smith", "", "Smith"},
        {"Smith", "x", "Smith"},
        // Typed text is literal: no pattern that matches everywhere or nowhere.
        {"a*b", "a*", b + "a*" + e + "b"},
        {"aaa", "a*", "aaa"},
        {"1+1=2", "1+1", b + "1+1" + e + "=2"},
        {"(x", "(", b + "(" + e + "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecentItemDelegate::highlighted(QString::fromUtf8(c.text), QString::fromUtf8(c.search)),
                  c.expected)
            << c.text << " / " << c.search;
    }
}

TEST(RecentItemDelegateTest, RowTextsShowAsTextWithOnlyTheMarkersBecomingSpans)
{
    const QString preview = QStringLiteral("<b>x</b> & <script>alert(1)</script>");
    const QString html = RecentItemDelegate::html(preview, QColor(0x33, 0x33, 0x33), false);
    EXPECT_FALSE(html.contains(QStringLiteral("<b>")));
    EXPECT_FALSE(html.contains(QStringLiteral("<script>")));
    EXPECT_EQ(shownText(html), preview);

    // The hit lies inside typed tags and after an ampersand, so the escaping has to work around
    // the markers without losing either.
    const QString marked =
        RecentItemDelegate::highlighted(QStringLiteral("R&D <i>Smith</i>"), QStringLiteral("smi"));
    const QString markedHtml = RecentItemDelegate::html(marked, Qt::black, false);
    EXPECT_TRUE(markedHtml.contains(
        QStringLiteral("<span style='color: #000000; background-color: yellow'>Smi</span>")))
        << markedHtml.toStdString();
    EXPECT_EQ(shownText(markedHtml), QStringLiteral("R&D <i>Smith</i>"));
    // Selected rows are white, the highlight keeps the colour it was given.
    const QString selectedHtml = RecentItemDelegate::html(marked, Qt::black, true);
    EXPECT_TRUE(selectedHtml.startsWith(QStringLiteral("<span style='color: #ffffff'>")));
}

// A preview with markers of markup characters, highlighted or not, shows as
// written while the catalogue turns emoji into pictures.
TEST(RecentItemDelegateTest, MarkersInAPreviewNeverBecomeMarkup)
{
    const kivo::test::InstalledEmoji emoji;
    for (const QString& text : kivo::test::hostileTexts()) {
        // An empty search leaves the text unmarked; "b" can hit inside a typed bold tag and split
        // it with markers.
        for (const QString& search : {QString(), QStringLiteral("b"), QStringLiteral("MARKER")}) {
            const QString html =
                RecentItemDelegate::html(RecentItemDelegate::highlighted(text, search), Qt::black, false);
            EXPECT_EQ(shownText(html), text) << html.toStdString();
            EXPECT_EQ(imagesOf(html), 0) << html.toStdString();
        }
    }
    const QString grin = QString::fromUtf8("\xF0\x9F\x98\x80");
    // The counterpart to the zeros above: with a real emoji a picture does appear, so the
    // catalogue was in use.
    EXPECT_EQ(imagesOf(RecentItemDelegate::html(QStringLiteral("<b>") + grin, Qt::black, false)), 1);
}

TEST(RecentItemDelegateTest, TheBadgeShowsTheCountANegativeCountAnEmptyBubbleAndZeroNothing)
{
    RecentListWidget list;
    const QColor badge(0x2A, 0xD4, 0xFF);
    // Covers x from 204 to 233 over the full height, left of the 60 pixels of the time column,
    // which begin at 239.
    const QRect badgeArea(300 - 1 - 95, 0, 30, 70);
    const QImage none = paintRow(list, conversationRow(list, QStringLiteral("Ann"), 0));
    EXPECT_FALSE(hasColour(none, badgeArea, badge));

    const QImage counted = paintRow(list, conversationRow(list, QStringLiteral("Ann"), 7));
    EXPECT_TRUE(hasColour(counted, badgeArea, badge));
    EXPECT_TRUE(hasDarkPixel(counted, badgeArea));

    const QImage empty = paintRow(list, conversationRow(list, QStringLiteral("Ann"), -1));
    EXPECT_TRUE(hasColour(empty, badgeArea, badge));
    EXPECT_FALSE(hasDarkPixel(empty, badgeArea));
}

// The time column keeps its 60 pixels for a time that fits and grows to the
// left for a date wider than that in the font, so the date is neither cut at
// the edge nor run under the badge.
TEST(RecentItemDelegateTest, TheTimeColumnGrowsOnlyForATimeWiderThanItIs)
{
    QFont font;
    font.setPixelSize(10);
    const QFontMetrics metrics(font);
    EXPECT_EQ(RecentItemDelegate::dateColumnGrowth(font, QStringLiteral("9:05")), 0);
    EXPECT_EQ(RecentItemDelegate::dateColumnGrowth(font, QString()), 0);
    // The wide line is the second in one case and the sole one in another, so each line has to be
    // measured.
    for (const char* text : {"Mar 15, 2024\n11:56 am", "11:56 am\nSeptember 30, 2024", "WWWWWWWWWWWW"}) {
        SCOPED_TRACE(text);
        const QString time = QString::fromLatin1(text);
        int widest = 0;
        for (const QString& line : time.split(QLatin1Char('\n')))
            widest = qMax(widest, metrics.horizontalAdvance(line));
        const int growth = RecentItemDelegate::dateColumnGrowth(font, time);
        // Both bounds together: a widest line of 75 pixels needs a growth of at least 15 and
        // allows at most 19.
        EXPECT_GE(60 + growth, widest);
        EXPECT_LE(60 + growth, qMax(60, widest + 4));
    }

    // Painted: a wide date leaves the badge's pixels clear of the time's.
    RecentListWidget list;
    QListWidgetItem* row = conversationRow(list, QStringLiteral("Ann"), 7);
    row->setData(TimeTextRole, QStringLiteral("WWWWWWWWWWWW\n11:56 am"));
    const int growth = RecentItemDelegate::dateColumnGrowth(font, row->data(TimeTextRole).toString());
    ASSERT_GT(growth, 0);
    const QImage image = paintRow(list, row);
    const QColor badge(0x2A, 0xD4, 0xFF);
    // The badge moves left by the growth: with 20, it is looked for from x 184 to 213, and the
    // time column runs from 219.
    EXPECT_TRUE(hasColour(image, QRect(300 - 1 - 95 - growth, 0, 30, 70), badge));
    EXPECT_FALSE(hasColour(image, QRect(300 - 1 - 60 - growth, 0, 60 + growth, 70), badge));
}

// A long preview is cut by the characters shown; the markers of a search
// hit are never cut in two, and a highlight cut off is closed.
TEST(RecentItemDelegateTest, APreviewIsCutByItsShownCharactersWithMarkersKeptWhole)
{
    const QString b = RecentListWidget::delegateBeginHighlightMarker();
    const QString e = RecentListWidget::delegateEndHighlightMarker();
    // Four emoji and three joiners, 11 code units in all, that show as one picture. A cut by code
    // units or code points could break it up.
    const QString family = QString::fromUcs4(U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    const QString flag = QString::fromUcs4(U"\U0001F1E9\U0001F1EA");
    // With the markers written as brackets, "ab[cd]ef" cut to 5 counts a, b, c, d, e and gives
    // "ab[cd]e". "ab[cdef]" cut to 3 ends in the highlight, which is closed: "ab[c]". "abc[de]"
    // cut to 3 stops before the opening marker, so no empty highlight is left.
    const struct
    {
        QString text;
        int limit;
        QString cut;
    } cases[] = {
        {"abcdef", 3, "abc"},
        {"ab", 5, "ab"},
        {"ab" + b + "cd" + e + "ef", 5, "ab" + b + "cd" + e + "e"},
        {"ab" + b + "cdef" + e, 3, "ab" + b + "c" + e},
        {"abc" + b + "de" + e, 3, "abc"},
        {QString(), 3, QString()},
        // A family of four joined by zero-width joiners is one character.
        {"ok " + family + " x", 3, "ok "},
        {"ok " + family + " x", 4, "ok " + family},
        {b + family + e + family, 1, b + family + e},
        {"e\u0301" + flag + "!", 2, "e\u0301" + flag},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(RecentItemDelegate::truncatedVisible(c.text, c.limit), c.cut);
    }
}

// A title, subject or preview wider than its place ends in an ellipsis
// after a whole character: never a letter cut by the edge, never half of a
// pair of code units, never a marker cut in two.
TEST(RecentItemDelegateTest, TextWiderThanItsPlaceIsElidedBetweenCharacters)
{
    const QString b = RecentListWidget::delegateBeginHighlightMarker();
    const QString e = RecentListWidget::delegateEndHighlightMarker();
    QFont font;
    font.setPixelSize(14);
    const QChar ellipsis(0x2026);
    // Measures the text as it is shown: through html(), where markers take no room, in the same
    // font and without the document's default margin, which would add to each width.
    const auto width = [&](const QString& text) {
        QTextDocument document;
        document.setDefaultFont(font);
        document.setDocumentMargin(0);
        document.setHtml(RecentItemDelegate::html(text, Qt::black, false));
        return document.idealWidth();
    };
    const QString face = QString::fromUcs4(U"\U0001F600");
    const QString family = QString::fromUcs4(U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    const QString rota =
        QStringLiteral("Ward rota okay ") + family + QStringLiteral(" see you all on Monday");
    const struct
    {
        const char* name;
        QString text;
        int width;
        bool cut;
    } cases[] = {

        {"fits", QStringLiteral("Ann"), 150, false},
        {"long title", QStringLiteral("Cardiology department, evening shift, second floor"), 150, true},
        {"words with spaces", QStringLiteral("aaaa bbbb cccc dddd eeee ffff gggg hhhh"), 120, true},
        {"astral characters", QString(face).repeated(40), 100, true},
        {"highlighted hit",
         QStringLiteral("Patient ") + b + QStringLiteral("Ramirez") + e +
             QStringLiteral(" transferred to intensive care"),
         110, true},
        {"nothing fits", QStringLiteral("Wide"), 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = RecentItemDelegate::elided(c.text, font, c.width);
        if (!c.cut) {
            EXPECT_EQ(shown, c.text);
            continue;
        }
        ASSERT_TRUE(shown.endsWith(ellipsis)) << shown.toStdString();
        // The ellipsis alone is allowed to be too wide: at 1 pixel nothing fits, and it still has
        // to show that text is left out.
        EXPECT_TRUE(width(shown) <= c.width || shown == QString(ellipsis)) << shown.toStdString();
        QString kept = shown.left(shown.size() - 1);
        EXPECT_FALSE(!kept.isEmpty() && kept.at(kept.size() - 1).isHighSurrogate()) << "half a pair";
        EXPECT_FALSE(!kept.isEmpty() && kept.at(kept.size() - 1).isSpace()) << "a gap before the ellipsis";
        EXPECT_EQ(kept.count(b), kept.count(e)) << "markers whole and closed";
        kept.remove(b).remove(e);
        QString whole = c.text;
        whole.remove(b).remove(e);
        EXPECT_TRUE(whole.startsWith(kept)) << kept.toStdString();
        // Cutting the original again to as many shown characters has to give the same string. If
        // kept ended inside a joined emoji, that cut would take the emoji whole and come out
        // longer.
        EXPECT_EQ(DisplayText::leading(whole, DisplayText::length(kept)), kept) << "whole characters only";
    }
    // A preview with a family of four joined by zero-width joiners, cut at
    // every width around it: the family shows whole or not at all.
    for (int room = 60; room <= 200; room += 4) {
        SCOPED_TRACE(room);
        const QString shown = RecentItemDelegate::elided(rota, font, room);
        ASSERT_TRUE(shown.endsWith(ellipsis)) << shown.toStdString();
        const QString kept = shown.left(shown.size() - 1);
        EXPECT_TRUE(rota.startsWith(kept)) << kept.toStdString();
        EXPECT_EQ(DisplayText::leading(rota, DisplayText::length(kept)), kept) << kept.toStdString();
    }
}

TEST(RecentItemDelegateTest, AMutedRowCarriesTheMarkAndASelectedRowTheHighlightBrush)
{
    RecentListWidget list;
    QListWidgetItem* row = conversationRow(list, QStringLiteral("Ann"), 0);
    // The two pictures differ in MutedRole alone, so a change in the mark's square comes from it.
    const QImage plain = paintRow(list, row);
    row->setData(MutedRole, true);
    const QImage muted = paintRow(list, row);
    const QRect markArea(300 - 61 + 30 - 8, 70 - 1 - 21, 16, 16);
    EXPECT_NE(plain.copy(markArea), muted.copy(markArea));

    const QImage selected = paintRow(list, row, true);
    const QColor highlight = list.palette().color(QPalette::Active, QPalette::Highlight);
    // (75, 2) is left of the text, which begins at 78, and above it, so the bare background is
    // read.
    EXPECT_EQ(selected.pixelColor(75, 2), highlight);
}

TEST(RecentItemDelegateTest, CareChannelsShowTheNameBelowAndHighlightItForAParticipantMatch)
{
    RecentListWidget list;
    // "ann" occurs in the participants but not in "Jane Doe", so a yellow patch tells where the
    // participants are drawn.
    list.setHighlightPattern(QStringLiteral("ann"));
    QListWidgetItem* row = conversationRow(list, QStringLiteral("Ann; Ben"), 0);
    row->setData(LastMessageTextRole, QStringLiteral("Jane Doe"));
    row->setData(CareChannelRole, true);
    // The lower line spans y 45 to 68 and the upper y 5 to 28, both x 78 to 230, so the two areas
    // share no pixel.
    const QRect previewArea(78, 70 - 1 - 24, 300 - 69 - 78, 24);
    const QRect titleArea(78, 5, 300 - 69 - 78, 24);
    row->setData(MatchKindRole, 2);
    const QImage topicMatch = paintRow(list, row);
    EXPECT_FALSE(hasColour(topicMatch, previewArea, Qt::yellow));

    row->setData(MatchKindRole, 1);
    const QImage participantMatch = paintRow(list, row);
    EXPECT_TRUE(hasColour(participantMatch, previewArea, Qt::yellow));
    EXPECT_FALSE(hasColour(participantMatch, titleArea, Qt::yellow));

    // The same row as an ordinary conversation has the participants on top, so the highlight moves
    // to the title. With kind 2 it stays off, though the name still matches the pattern.
    row->setData(CareChannelRole, false);
    row->setData(MatchKindRole, 1);
    EXPECT_TRUE(hasColour(paintRow(list, row), titleArea, Qt::yellow));
    row->setData(MatchKindRole, 2);
    EXPECT_FALSE(hasColour(paintRow(list, row), titleArea, Qt::yellow));
}

} // namespace
