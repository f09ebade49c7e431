/*
 * Exercises the emoticon grid at three levels: what the model answers for a cell, what the
 * delegate paints into an image, and what a click in a shown view emits. The fixture installs its
 * catalogue and picture files before each test body runs, so models and views are created inside
 * the bodies. Painting is judged by counting pixels in fixed areas of a cell and not against
 * stored images, which leaves room for differences in fonts and edge smoothing.
 */
#include "EmojiFixture.h"
#include "LogCapture.h"
#include "VerboseLogs.h"

#include "emoji/Emoticon.h"
#include "ui/mainwindow/emoticons/EmoticonDelegate.h"
#include "ui/mainwindow/emoticons/EmoticonsModel.h"
#include "ui/mainwindow/emoticons/EmoticonsTableView.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

namespace {

using kivo::test::EmojiFolder;
using kivo::test::LogCapture;

class EmoticonsGridTest : public kivo::test::EmojiFixture
{
protected:
    // One cell of 80 x 70 painted on a transparent picture.
    QImage paintCell(const QModelIndex& index, QStyle::State state)
    {
        // Has an alpha channel and starts transparent, so a pixel the delegate did not touch keeps
        // alpha 0. inkPixels() relies on that.
        QImage image(80, 70, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 80, 70);
        option.state = state;
        // A new delegate for each call, so nothing held in a delegate object carries over from one
        // paint to the next.
        EmoticonDelegate().paint(&painter, option, index);
        return image;
    }

    // Pixels of the fixture pictures' colour (#fc0) inside the rectangle.
    static int picturePixels(const QImage& image, const QRect& rect)
    {
        // The bottom and right of a QRect are its last pixels, hence the inclusive loops:
        // pictureArea runs from x 5 to 64 and holds 3600 pixels. The colour must match exactly, so
        // blended edge pixels do not count.
        int count = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                count += image.pixel(x, y) == qRgb(0xFF, 0xCC, 0x00) ? 1 : 0;
        return count;
    }
    // Counts whatever was painted, a hover background included.
    static int inkPixels(const QImage& image, const QRect& rect)
    {
        int count = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        return count;
    }

    // In an 80-pixel cell the picture is 60 x 60 at (5, 0), the label under it.
    const QRect pictureArea{5, 0, 60, 60};
    // Reaches from x 5 to 69 and from y 60 to 69, the last row of the cell.
    const QRect labelArea{5, 60, 65, 10};
};

TEST_F(EmoticonsGridTest, NineCellsToARowAndCellsAfterTheLastAnswerNothing)
{
    EmoticonsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 9);

    model.setSelectedCategory(QStringLiteral("Objects"));
    // Ten objects at nine to a row: the tenth, "OBJECT J", opens the second row, and the eight
    // cells after it have valid indexes but no data.
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(1, 0).data().toString(), QStringLiteral("OBJECT J"));
    for (int column = 1; column < 9; ++column) {
        for (int role : {Qt::DisplayRole, Qt::DecorationRole, Qt::EditRole, Qt::ToolTipRole})
            EXPECT_FALSE(model.index(1, column).data(role).isValid()) << column << " " << role;
    }

    const QModelIndex first = model.index(0, 0);
    EXPECT_EQ(first.data(Qt::DisplayRole).toString(), QStringLiteral("OBJECT A"));
    EXPECT_EQ(first.data(Qt::DecorationRole).toString(), picture(QStringLiteral("1F4A0")));
    EXPECT_EQ(first.data(Qt::ToolTipRole).toString(), QStringLiteral("Object A"));
    // What the composer takes: the picture's tag of 22 pixels, which a send turns back into the character.
    const QString tag = first.data(Qt::EditRole).toString();
    EXPECT_TRUE(tag.startsWith(QStringLiteral("<img src=\"") + picture(QStringLiteral("1F4A0"))))
        << tag.toStdString();
    EXPECT_TRUE(tag.contains(QStringLiteral("width=22 height=22"))) << tag.toStdString();
    // The bytes are the UTF-8 form of U+1F4A0, the code of the first object, so the tag makes the
    // full way back to its character.
    EXPECT_EQ(Emoticon::replaceImageTagWithUTF16(tag), QString::fromUtf8("\xF0\x9F\x92\xA0"));
    EXPECT_FALSE(first.data(Qt::BackgroundRole).isValid());

    // The other way of filling it.
    model.performSearch(QStringLiteral("no such emoji"));
    EXPECT_EQ(model.rowCount(), 0);
}

// A label of up to ten characters stays whole, as "Hot Pepper" with exactly ten does. A longer one
// keeps seven and gets three dots, so it is ten long again: "Grinning Face" becomes "Grinnin...".
// In "Thumbs ..." the blank is the seventh character. Surplus blanks are removed before the
// counting.
TEST_F(EmoticonsGridTest, NamesShowInTitleCaseAndPastTenCharactersShortened)
{
    const struct
    {
        const char* name;
        const char* toolTip;
        const char* label;
    } cases[] = {
        {"GRINNING FACE", "Grinning Face", "Grinnin..."},
        {"HOT PEPPER", "Hot Pepper", "Hot Pepper"},
        {"  thumbs   UP  sign ", "Thumbs Up Sign", "Thumbs ..."},
        {"CAT", "Cat", "Cat"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EmoticonsModel::titleCase(QString::fromUtf8(c.name)), QString::fromUtf8(c.toolTip))
            << c.name;
        EXPECT_EQ(EmoticonDelegate::label(QString::fromUtf8(c.name)), QString::fromUtf8(c.label)) << c.name;
    }
    EmoticonsModel model;
    model.setSelectedCategory(QStringLiteral("Smileys & Emotion"));
    EXPECT_EQ(model.index(0, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("Grinning Face"));
}

TEST_F(EmoticonsGridTest, SmileysStartWithTheFavouritesAndTheSameCategoryIsNotLoadedAgain)
{
    EmoticonsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.setSelectedCategory(QStringLiteral("Smileys & Emotion"));
    EXPECT_EQ(shownCodes(&model), smileys());
    EXPECT_EQ(resets.count(), 1);
    // The list of favourites is far longer than the six cells shown: a favourite without a record
    // in the catalogue is left out.
    EXPECT_EQ(EmoticonsModel::favourites().size(), 69);

    // The category is already selected, so the model is not reset again and the count stays at 1.
    model.setSelectedCategory(QStringLiteral("Smileys & Emotion"));
    EXPECT_EQ(resets.count(), 1);

    // The favourite of another category stays in its own too, not first there.
    model.setSelectedCategory(QStringLiteral("People & Body"));
    // The fixture lists 1F477 ahead of 1F44D, so the cells do not follow the order of the data
    // file.
    EXPECT_EQ(shownCodes(&model), QStringList({QStringLiteral("1F44D"), QStringLiteral("1F477")}));
    EXPECT_EQ(resets.count(), 2);

    // A search keeps the category; the same category then loads nothing.
    model.performSearch(QStringLiteral("cat"));
    EXPECT_EQ(model.selectedCategory(), QStringLiteral("People & Body"));
    // Codes may repeat here, since an emoji is shown for each of its name keys that matches.
    EXPECT_EQ(shownCodes(&model), cats());
}

TEST_F(EmoticonsGridTest, AClickTellsTheCellsTagAndAnEmptyCellTheEmptyText)
{
    EmoticonsTableView view;
    // Room for nine columns of 80 and three rows of 70, so both rows of objects can be clicked
    // without scrolling.
    view.resize(9 * 80, 3 * 70);
    view.model()->setSelectedCategory(QStringLiteral("Objects"));
    view.show();
    // Cells have their final places once the window is up, and the clicks are aimed by
    // visualRect().
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QSignalSpy clicked(&view, &EmoticonsTableView::emojiClicked);
    // visualRect() answers in viewport coordinates, so the click has to go to the viewport and not
    // to the view itself.
    const auto click = [&view](int row, int column) {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier,
                          view.visualRect(view.model()->index(row, column)).center());
    };

    EXPECT_EQ(view.verticalHeader()->defaultSectionSize(), 70);
    // The columns share the width of the view, and a remainder may leave one a pixel wider than
    // another.
    EXPECT_NEAR(view.columnWidth(0), view.columnWidth(8), 1);
    click(0, 1);
    // Row 1 has an emoji in its first cell alone. A click on column 5 still emits the signal, with
    // an empty text, so a receiver must expect that.
    click(1, 5);
    ASSERT_EQ(clicked.count(), 2);
    EXPECT_EQ(clicked.at(0).at(0).toString(), view.model()->index(0, 1).data(Qt::EditRole).toString());
    EXPECT_TRUE(clicked.at(0).at(0).toString().contains(QStringLiteral("1F4A1.svg")));
    EXPECT_EQ(clicked.at(1).at(0).toString(), QString());

    // A disabled view emits nothing, so the count stays at 2.
    view.setEnabled(false);
    click(0, 1);
    EXPECT_EQ(clicked.count(), 2);
}

TEST_F(EmoticonsGridTest, ACellShowsItsPictureAndLabelAndTheHoverOnlyWhileEnabled)
{
    EmoticonsModel model;
    model.setSelectedCategory(QStringLiteral("Objects"));
    // The hover needs both flags, enabled and mouse over; either one alone leaves the background
    // transparent.
    const struct
    {
        QStyle::State state;
        bool hover;
    } cases[] = {
        {QStyle::State_Enabled | QStyle::State_MouseOver, true},
        {QStyle::State_Enabled, false},
        {QStyle::State_MouseOver, false},
        // A selected cell looks like any other.
        {QStyle::State_Enabled | QStyle::State_Selected | QStyle::State_HasFocus, false},
    };
    for (const auto& c : cases) {
        const QImage cell = paintCell(model.index(0, 0), c.state);
        // The top right corner lies outside the picture, which ends at x 64, and above the label,
        // which starts at y 60, so it shows the background alone.
        EXPECT_EQ(cell.pixel(79, 0), c.hover ? EmoticonDelegate::HoverColor.rgb() : qRgba(0, 0, 0, 0))
            << int(c.state);
        // At least 2501 of the 3600 pixels must have the exact colour, which allows for a margin
        // and smoothed edges.
        EXPECT_GT(picturePixels(cell, pictureArea), 50 * 50);
        EXPECT_GT(inkPixels(cell, labelArea.adjusted(0, 0, 0, 0)), 10);
    }
    // After the last emoji nothing is painted.
    EXPECT_EQ(inkPixels(paintCell(model.index(1, 1), QStyle::State_Enabled | QStyle::State_MouseOver),
                        QRect(0, 0, 80, 70)),
              0);
}

TEST_F(EmoticonsGridTest, APictureThatCannotBeDrawnLeavesTheLabelAndIsLoggedOnEveryPaint)
{
    const kivo::test::VerboseLogs verbose;
    const struct
    {
        const char* code;
        QByteArray content; // empty: the file is gone
        const char* logged;
    } cases[] = {
        {"1F4A2", QByteArray(), "Read icon failed: "},
        {"1F4A3", QByteArray("<svg this is not"), "Rendered is not valid "},
    };
    EmoticonsModel model;
    model.setSelectedCategory(QStringLiteral("Objects"));
    for (const auto& c : cases) {
        const QString path = picture(QString::fromLatin1(c.code));
        if (c.content.isEmpty())
            ASSERT_TRUE(QFile::remove(path));
        else
            EmojiFolder::instance().write(QString::fromLatin1(c.code) + QLatin1String(".svg"), c.content);
        // The objects are numbered from 1F4A0, so the last hex digit is the column in the first
        // row: 1F4A2 is in column 2. The check below confirms that the cell belongs to the file
        // just changed.
        const QModelIndex index = model.index(0, QString::fromLatin1(c.code).right(1).toInt(nullptr, 16));
        ASSERT_EQ(index.data(Qt::DecorationRole).toString(), path);

        // Cleared after the preparations, so the lines counted below come from the two paints.
        LogCapture::instance().clear();
        QImage cell;
        // Painted twice to show that a failure is not remembered: the second paint tries the file
        // again and logs again.
        for (int paint = 0; paint < 2; ++paint)
            cell = paintCell(index, QStyle::State_Enabled);
        EXPECT_EQ(inkPixels(cell, pictureArea), 0) << c.code;
        // The label is drawn even though the picture failed, so the cell can still be told from an
        // empty one.
        EXPECT_GT(inkPixels(cell, labelArea), 10) << c.code;
        int lines = 0;
        // Level, message and path must all match in one line; each such line adds 1, which makes
        // two for two paints.
        for (const kivo::test::CapturedLine& line : LogCapture::instance().lines())
            lines += line.level == QsLogging::SupportLevel &&
                     line.text.contains(QString::fromLatin1(c.logged) + path);
        EXPECT_EQ(lines, 2) << c.code;
    }
}

} // namespace
