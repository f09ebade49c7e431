/*
 * Drives the emoticon picker with simulated clicks and key presses, then checks which category
 * button is checked, which emoji the grid holds and what the picker signals. The fixture gives
 * each test a populated, exposed picker, and its helpers reach the widgets inside by object name.
 * The checked button, the buttons' exclusivity, the search text and the grid move together: a
 * click selects a category and ends a search, while typing leaves no button checked. The tests
 * therefore read several of them after one step. The expected emoji lists come from the base
 * fixture's smileys() and cats() or are spelled out as code points.
 */
#include "EmojiFixture.h"

#include "ui/mainwindow/emoticons/EmoticonsModel.h"
#include "ui/mainwindow/emoticons/EmoticonsPopup.h"
#include "ui/mainwindow/emoticons/EmoticonsTableView.h"
#include "widget/SearchLineEdit.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

class EmoticonsPopupTest : public kivo::test::EmojiFixture
{
protected:
    void SetUp() override
    {
        EmojiFixture::SetUp();
        picker = std::make_unique<EmoticonsPopup>();
        picker->populate();
        picker->show();
        // Clicks need a window that is really up. A fatal failure here makes GoogleTest skip the
        // test body, so no test runs against an unexposed picker.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(picker.get()));
    }

    // The ASSERT macros need a void function, so a widget that is not found is recorded as a
    // failure with its name and null goes back to the caller.
    template <typename T = QPushButton> T* child(const char* name) const
    {
        T* found = picker->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    EmoticonsModel* grid() const { return picker->tableView()->model(); }
    SearchLineEdit* searchField() const { return child<SearchLineEdit>("searchLineEdit"); }
    QCheckBox* enableBox() const { return child<QCheckBox>("enableCheckBox"); }

    // The order matters: the first test compares the tool tips with a list of category names
    // position by position.
    std::vector<QPushButton*> buttons() const
    {
        std::vector<QPushButton*> all;
        for (const char* name :
             {"smileysEmotionButton", "peopleBodyButton", "animalsNatureButton", "foodDrinkButton",
              "travelPlacesButton", "activitiesButton", "objectsButton", "symbolsButton", "flagsButton"})
            all.push_back(child(name));
        return all;
    }
    // Gives names rather than a count, so one comparison covers none checked, the wrong one
    // checked and two checked at once.
    QStringList checkedButtons() const
    {
        QStringList checked;
        for (QPushButton* button : buttons())
            if (button->isChecked())
                checked << button->objectName();
        return checked;
    }
    // True when all nine buttons agree with the argument. A mix gives false for both arguments, so
    // allExclusive(false) says more than !allExclusive(true).
    bool allExclusive(bool exclusive) const
    {
        for (QPushButton* button : buttons())
            if (button->autoExclusive() != exclusive)
                return false;
        return true;
    }
    void type(const QString& text) { QTest::keyClicks(searchField(), text); }
    // One Backspace per character from the end of the text; callers pass the full typed length, 3
    // for "cat" and 5 for "CAT F" with its space.
    void erase(int characters)
    {
        for (int i = 0; i < characters; ++i)
            QTest::keyClick(searchField(), Qt::Key_Backspace);
    }

    // Destroyed with the fixture object, that is after TearDown but before the members of the base
    // class.
    std::unique_ptr<EmoticonsPopup> picker;
};

TEST_F(EmoticonsPopupTest, ANewPickerShowsTheSmileysWithTheFavouritesFirstAndTheBoxChecked)
{
    EXPECT_EQ(checkedButtons(), QStringList{QStringLiteral("smileysEmotionButton")});
    EXPECT_TRUE(allExclusive(true));
    EXPECT_EQ(picker->selectedCategoryName(), QStringLiteral("Smileys & Emotion"));
    EXPECT_EQ(shownCodes(grid()), smileys());
    EXPECT_TRUE(picker->isCheckBoxChecked());
    EXPECT_TRUE(picker->tableView()->isEnabled());
    EXPECT_TRUE(picker->windowFlags().testFlag(Qt::Popup));
    EXPECT_EQ(picker->size(), QSize(715, 466));

    // Each button names its category, with its own pictures for off and on.
    const QStringList names = {QStringLiteral("Smileys & Emotion"),
                               QStringLiteral("People & Body"),
                               QStringLiteral("Animals & Nature"),
                               QStringLiteral("Food & Drink"),
                               QStringLiteral("Travel & Places"),
                               QStringLiteral("Activities"),
                               QStringLiteral("Objects"),
                               QStringLiteral("Symbols"),
                               QStringLiteral("Flags")};
    QStringList toolTips;
    for (QPushButton* button : buttons()) {
        toolTips << button->toolTip();
        // An icon without a picture would give an empty pixmap, which the size checks catch. QIcon
        // falls back to the other state's picture when one is absent, so the two images are also
        // compared for being different.
        const QImage off = button->icon().pixmap(24, 24, QIcon::Normal, QIcon::Off).toImage();
        const QImage on = button->icon().pixmap(24, 24, QIcon::Normal, QIcon::On).toImage();
        EXPECT_EQ(off.size(), QSize(24, 24)) << button->objectName().toStdString();
        EXPECT_EQ(on.size(), QSize(24, 24)) << button->objectName().toStdString();
        EXPECT_NE(off, on) << button->objectName().toStdString();
    }
    EXPECT_EQ(toolTips, names);

    // Each category shows its own emoji; the checked one clicked again changes nothing.
    QTest::mouseClick(child("animalsNatureButton"), Qt::LeftButton);
    EXPECT_EQ(shownCodes(grid()), QStringList({QStringLiteral("1F408"), QStringLiteral("1F431")}));
    // The spy is attached after the first click, so it counts only resets caused by clicking the
    // button that is already checked.
    QSignalSpy resets(grid(), &QAbstractItemModel::modelReset);
    QTest::mouseClick(child("animalsNatureButton"), Qt::LeftButton);
    EXPECT_EQ(checkedButtons(), QStringList{QStringLiteral("animalsNatureButton")});
    EXPECT_EQ(resets.count(), 0);
}

// The catalogue loads on the thread pool while the window is already up: a
// picker opened before it was ready shows the emoji once it is.
TEST_F(EmoticonsPopupTest, APickerOpenedBeforeTheCatalogueLoadedFillsWhenShownAgain)
{
    // Without a loader instance populate() finds no emoji, which is why the row count below is 0.
    // The fixture's own picker was filled in SetUp, so a second one is needed.
    EmojiDataLoader::setInstance(nullptr);
    auto early = std::make_unique<EmoticonsPopup>();
    early->populate();
    early->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(early.get()));
    EXPECT_EQ(early->tableView()->model()->rowCount(), 0);
    early->hide();

    EmojiDataLoader::setInstance(&catalogue);
    // populate() is not called again: showing the window has to be enough to fill the grid.
    early->show();
    EXPECT_EQ(shownCodes(early->tableView()->model()), smileys());
    // A category button clicked shows it too.
    QTest::mouseClick(early->findChild<QPushButton*>(QStringLiteral("animalsNatureButton")), Qt::LeftButton);
    EXPECT_EQ(shownCodes(early->tableView()->model()), QStringList({QStringLiteral("1F408"), QStringLiteral("1F431")}));
}

TEST_F(EmoticonsPopupTest, TypingSearchesWithNoCategoryAndErasingReturnsToTheSmileys)
{
    // Starting from food rather than the default category tells the two outcomes apart: erasing
    // the search must lead to the smileys, not back to the category left.
    QTest::mouseClick(child("foodDrinkButton"), Qt::LeftButton);
    type(QStringLiteral("cat"));
    EXPECT_TRUE(checkedButtons().isEmpty());
    EXPECT_TRUE(allExclusive(false));
    EXPECT_EQ(picker->selectedCategoryName(), QString());
    EXPECT_EQ(grid()->selectedCategory(), QString());
    EXPECT_EQ(shownCodes(grid()), cats());
    // Upper case finds the same.
    erase(3);
    type(QStringLiteral("CAT F"));
    EXPECT_EQ(shownCodes(grid()), QStringList({QStringLiteral("1F431"), QStringLiteral("1F638")}));

    erase(5);
    EXPECT_EQ(checkedButtons(), QStringList{QStringLiteral("smileysEmotionButton")});
    EXPECT_TRUE(allExclusive(true));
    EXPECT_EQ(shownCodes(grid()), smileys());
}

TEST_F(EmoticonsPopupTest, ACategoryClickedDuringASearchEndsItAndShowsThatCategory)
{
    type(QStringLiteral("cat"));
    // Emptying the search field by itself brings the smileys back, as erasing does in the test
    // above. The clicked category must still be the one left checked and shown.
    QTest::mouseClick(child("flagsButton"), Qt::LeftButton);
    EXPECT_EQ(searchField()->text(), QString());
    EXPECT_EQ(checkedButtons(), QStringList{QStringLiteral("flagsButton")});
    EXPECT_TRUE(allExclusive(true));
    EXPECT_EQ(shownCodes(grid()), QStringList({QStringLiteral("1F1FA-1F1F8"), QStringLiteral("1F3C1")}));

    // The smileys' own button too, though the emptied field shows them already.
    type(QStringLiteral("cat"));
    QTest::mouseClick(child("smileysEmotionButton"), Qt::LeftButton);
    EXPECT_EQ(checkedButtons(), QStringList{QStringLiteral("smileysEmotionButton")});
    EXPECT_EQ(shownCodes(grid()), smileys());
}

TEST_F(EmoticonsPopupTest, TheSwitchDisablesOnlyTheGridAndEachChangeIsToldOnce)
{
    QSignalSpy toggled(picker.get(), &EmoticonsPopup::enableEmoticonsToggled);
    QSignalSpy chosen(picker.get(), &EmoticonsPopup::buttonClicked);
    // Clicks near the left edge at half height, on the indicator; a check box ignores clicks
    // outside its indicator and label.
    QTest::mouseClick(enableBox(), Qt::LeftButton, Qt::NoModifier, QPoint(5, enableBox()->height() / 2));
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_FALSE(toggled.at(0).at(0).toBool());
    EXPECT_FALSE(picker->isCheckBoxChecked());
    EXPECT_FALSE(picker->tableView()->isEnabled());

    // Categories and search still change what the grid shows, but nothing can be chosen.
    QTest::mouseClick(child("flagsButton"), Qt::LeftButton);
    EXPECT_EQ(shownCodes(grid()).size(), 2);
    type(QStringLiteral("cat"));
    EXPECT_EQ(shownCodes(grid()), cats());
    EmoticonsTableView* view = picker->tableView();
    // Item views take mouse events on their viewport, and visualRect() is in viewport coordinates,
    // so the centre of the cell can be used unchanged.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      view->visualRect(grid()->index(0, 0)).center());
    EXPECT_EQ(chosen.count(), 0);

    // The box is already unchecked, so setting it to the same value must not signal; the real
    // change after it brings the count to 2.
    picker->setCheckBoxChecked(false);
    EXPECT_EQ(toggled.count(), 1);
    picker->setCheckBoxChecked(true);
    ASSERT_EQ(toggled.count(), 2);
    EXPECT_TRUE(toggled.at(1).at(0).toBool());
    EXPECT_TRUE(picker->tableView()->isEnabled());
}

TEST_F(EmoticonsPopupTest, AChosenEmojiIsHandedOnAsItsImageTag)
{
    QSignalSpy chosen(picker.get(), &EmoticonsPopup::buttonClicked);
    EmoticonsTableView* view = picker->tableView();
    // Row 0, column 3 is the fourth emoji. Only the start of the tag is compared, up to the
    // picture's source.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      view->visualRect(grid()->index(0, 3)).center());
    ASSERT_EQ(chosen.count(), 1);
    // The white smiling face, drawn from its bare code point.
    EXPECT_TRUE(chosen.at(0).at(0).toString().startsWith(QStringLiteral("<img src=\"") +
                                                         picture(QStringLiteral("263A"))))
        << chosen.at(0).at(0).toString().toStdString();
}

} // namespace
