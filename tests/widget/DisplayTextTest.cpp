// Text shortened for display is cut between characters as the reader sees
// them: an emoji sequence, a flag, a skin tone or an accented letter is kept
// whole or left out whole; and every shortening of the program goes through
// the one helper that does so.

#include "widget/DisplayText.h"

#include "ProgramSources.h"

#include <QFont>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// Each of these is one character to the reader.
const QString Family =
    QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
                      "\xE2\x80\x8D\xF0\x9F\x91\xA6");                            // man, woman, girl, boy
const QString Flag = QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");       // regional D and E
const QString Thumb = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");      // thumbs up, medium skin
const QString Accented = QString::fromUtf8("e\xCC\x81\xCC\xA3");                  // e, acute, dot below
const QString Hangul = QString::fromUtf8("\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"); // conjoining jamo
const QString Face = QString::fromUcs4(U"\U0001F600");

// The characters of the text as the reader sees them, listed by hand.
struct Shape
{
    const char* name;
    QStringList characters;
};

const Shape shapes[] = {
    {"plain letters", {"W", "a", "r", "d"}},
    {"a family joined by zero-width joiners", {"o", "k", " ", Family, " ", "x"}},
    {"a flag", {Flag, Flag, "!"}},
    {"a skin tone", {"a", Thumb, Thumb}},
    {"a letter with two accents", {Accented, "t", Accented}},
    {"conjoining jamo", {Hangul, Hangul}},
    {"characters outside the basic plane", {Face, Face, Face}},
    {"nothing", {}},
};

bool isWholePrefix(const QStringList& characters, const QString& kept)
{
    QString prefix;
    for (const QString& character : characters) {
        if (prefix == kept)
            return true;
        prefix += character;
    }
    return prefix == kept;
}

bool isWholeSuffix(const QStringList& characters, const QString& kept)
{
    QString suffix;
    for (auto it = characters.crbegin(); it != characters.crend(); ++it) {
        if (suffix == kept)
            return true;
        suffix.prepend(*it);
    }
    return suffix == kept;
}

TEST(DisplayText, CountsAndCutsCharactersAsTheReaderSeesThem)
{
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const QString text = shape.characters.join(QString());
        EXPECT_EQ(DisplayText::length(text), shape.characters.size());
        for (int count = 0; count <= shape.characters.size() + 1; ++count) {
            SCOPED_TRACE(count);
            EXPECT_EQ(DisplayText::leading(text, count), shape.characters.mid(0, count).join(QString()));
        }
        EXPECT_EQ(DisplayText::leading(text, -1), QString());
    }
    EXPECT_EQ(DisplayText::shortened(QStringLiteral("Grinning Face"), 8, 6, QStringLiteral("...")),
              QStringLiteral("Grinni..."));
    EXPECT_EQ(DisplayText::shortened(QStringLiteral("Wave"), 8, 6, QStringLiteral("...")),
              QStringLiteral("Wave"));
    EXPECT_EQ(DisplayText::shortened(Family + Family + Family, 2, 1, QStringLiteral("...")), Family + "...");
}

// Elided to every width from nothing to the whole text: what is kept is
// whole characters beside the ellipsis, and it fits.
TEST(DisplayText, ElidesBetweenWholeCharactersInEveryMode)
{
    QFont font;
    font.setPixelSize(14);
    const QFontMetrics metrics(font);
    const QChar ellipsis(0x2026);
    const Shape& family = shapes[1];
    const Shape longer = {"a preview with a family",
                          QStringLiteral("Ward rota okay ").split(QString(), Qt::SkipEmptyParts) +
                              QStringList{Family, " ", "a", "n", "d", " ", Flag, Thumb, Accented}};
    for (const Shape* shape : {&family, &longer, &shapes[3], &shapes[4]}) {
        const QString text = shape->characters.join(QString());
        for (const Qt::TextElideMode mode : {Qt::ElideRight, Qt::ElideLeft, Qt::ElideMiddle}) {
            for (int width = 0; width <= metrics.horizontalAdvance(text) + 2; width += 3) {
                SCOPED_TRACE(QStringLiteral("%1, mode %2, %3 pixels")
                                 .arg(shape->name)
                                 .arg(mode)
                                 .arg(width)
                                 .toStdString());
                const QString shown = DisplayText::elided(text, metrics, width, mode);
                if (shown == text) {
                    EXPECT_LE(metrics.horizontalAdvance(text), width);
                    continue;
                }
                ASSERT_EQ(shown.count(ellipsis), 1) << shown.toStdString();
                EXPECT_TRUE(metrics.horizontalAdvance(shown) <= width || shown == QString(ellipsis))
                    << shown.toStdString();
                const int at = shown.indexOf(ellipsis);
                const QString head = shown.left(at);
                const QString tail = shown.mid(at + 1);
                EXPECT_TRUE(isWholePrefix(shape->characters, head)) << head.toStdString();
                EXPECT_TRUE(isWholeSuffix(shape->characters, tail)) << tail.toStdString();
                if (mode == Qt::ElideRight)
                    EXPECT_TRUE(tail.isEmpty());
                if (mode == Qt::ElideLeft)
                    EXPECT_TRUE(head.isEmpty());
            }
        }
    }
    EXPECT_EQ(DisplayText::elided(Family, metrics, 0, Qt::ElideNone), Family);
}

// A received line has no length limit, and each paint of a row elides it:
// of a text far longer than the row only the ends the row can show are
// measured, and what is shown is what the whole would give, cut between
// whole characters. shownStart() hands a row's rewrite (line breaks, emoji
// markers) the start it needs, no more, and eliding that start shows the same.
TEST(DisplayText, ALineOfAMebibyteShowsAsItsEndsWould)
{
    QFont font;
    font.setPixelSize(14);
    const QFontMetrics metrics(font);
    const QChar ellipsis(0x2026);
    const QStringList unit = QStringLiteral("Ward rota okay ").split(QString(), Qt::SkipEmptyParts) +
                             QStringList{Family, Flag, Thumb, Accented};
    const QString once = unit.join(QString());
    const QString line = once.repeated((1 << 20) / once.size() + 1);
    ASSERT_GT(line.size(), 1 << 20);
    for (const int width : {0, 1, 57, 300}) {
        // Ends of the same characters, long enough that neither fits.
        const QString ends = once.repeated(width / 4 + 2);
        for (const Qt::TextElideMode mode : {Qt::ElideRight, Qt::ElideLeft, Qt::ElideMiddle}) {
            SCOPED_TRACE(QStringLiteral("mode %1, %2 pixels").arg(mode).arg(width).toStdString());
            const QString shown = DisplayText::elided(line, metrics, width, mode);
            ASSERT_EQ(shown.count(ellipsis), 1);
            EXPECT_TRUE(metrics.horizontalAdvance(shown) <= width || shown == QString(ellipsis))
                << shown.toStdString();
            const QString expected = DisplayText::elided(ends + ends, metrics, width, mode);
            EXPECT_EQ(shown, expected);
        }
        const QString start = DisplayText::shownStart(line, width);
        EXPECT_TRUE(line.startsWith(start));
        EXPECT_LT(start.size(), 10 * (width + 1));
        QStringList characters;
        for (int i = 0; i * once.size() <= start.size(); ++i)
            characters += unit;
        EXPECT_TRUE(isWholePrefix(characters, start));
        EXPECT_EQ(DisplayText::elided(start, metrics, width), DisplayText::elided(line, metrics, width));
    }
    EXPECT_EQ(DisplayText::shownStart(once, 300), once) << "a text a row can show is left whole";
    EXPECT_EQ(DisplayText::leading(line, 3), QStringLiteral("War"));
    EXPECT_EQ(DisplayText::shortened(line, 5, 4, QStringLiteral("...")), QStringLiteral("Ward..."));
}

// Every shortening of a text for display goes through DisplayText: Qt's
// elision is called nowhere else, no cut of a text gets an ellipsis of its
// own, and the sites that shorten are the ones listed here.
TEST(DisplayText, EveryShorteningForDisplayGoesThroughTheOneHelper)
{
    const auto outsideTheHelper = [](const QStringList& places) {
        QStringList outside;
        for (const QString& place : places)
            if (!place.startsWith(QLatin1String("widget/DisplayText.")))
                outside << place;
        return outside;
    };
    // Qt's own elision, called with its arguments (the elided label's
    // accessor of the same name takes none).
    const QStringList qtElision =
        kivo::test::programLinesMatching(QRegularExpression(QStringLiteral(R"(elidedText\s*\(\s*[^)\s])")));
    EXPECT_TRUE(outsideTheHelper(qtElision).isEmpty())
        << "use DisplayText::elided: "
        << outsideTheHelper(qtElision).join(QStringLiteral(", ")).toStdString();
    // A text cut by code units and given an ellipsis of its own.
    const QStringList ownCuts = kivo::test::programLinesMatching(QRegularExpression(QStringLiteral(
        R"re(\.(left|leftRef|mid|midRef|chopped)\s*\([^;]*\)\s*\+\s*(QChar\s*\(\s*0x2026\s*\)|QLatin1String\s*\(\s*"\.\.\."|QStringLiteral\s*\(\s*"(\.\.\.|\x{2026})"|"(\.\.\.|\x{2026})"))re")));
    EXPECT_TRUE(outsideTheHelper(ownCuts).isEmpty())
        << "use DisplayText::leading or shortened: "
        << outsideTheHelper(ownCuts).join(QStringLiteral(", ")).toStdString();

    QSet<QString> sites;
    for (const QString& place :
         kivo::test::programLinesMatching(QRegularExpression(QStringLiteral(R"(\bDisplayText::\w+\s*\()"))))
        sites.insert(place.section(QLatin1Char(':'), 0, 0));
    sites.remove(QStringLiteral("widget/DisplayText.cpp"));
    const QSet<QString> listed = {
        // The recent list's titles, subjects and previews.
        QStringLiteral("ui/mainwindow/roster/RecentItemDelegate.cpp"),
        // The new-message popup's lines.
        QStringLiteral("widget/NewMessageDelegate.cpp"),
        // Names, file names and senders in fixed-width rows (popups, media list).
        QStringLiteral("widget/WidgetUtil.cpp"),
        // Every elided label (headers, the profile tile, care channels).
        QStringLiteral("widget/ElidedLabel.cpp"),
        // The urgent messages' lines.
        QStringLiteral("ui/mainwindow/UrgentItemDelegate.cpp"),
        // The composer's preview of a file to send, its name and type badge.
        QStringLiteral("ui/mainwindow/chat/ChatWidgetComposer.cpp"),
        // The emoji picker's labels.
        QStringLiteral("ui/mainwindow/emoticons/EmoticonDelegate.cpp"),
        // The start of a received text too long for the chat page.
        QStringLiteral("ui/mainwindow/chat/ChatPageHtml.cpp"),
    };
    EXPECT_EQ(sites, listed) << "a new place that shortens text for display belongs in this list";
}

} // namespace
