// The care-channel summary offscreen over a migrated database with a few
// users: which lines show for what it is given, the period text, the care
// team's chips with their roles, the compact layout and what counts as a click.
#include "ui/fhir/CareChannelButton.h"

#include "dao/KivoUserDao.h"
#include "models/MultiPartyChat.h"
#include "widget/AvatarWidget.h"
#include "widget/ContactTextEdit.h"
#include "widget/ElidedLabel.h"

#include "DaoTest.h"

#include <QLayout>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace kivo::test {
namespace {

// Drives one CareChannelButton through its setters and through mouse events, then reads back its
// labels, its care-team field and its clicked signal. SetUp stores Ann and Ben first, as the care
// team is expected to show only members found in the user table, and then makes a fresh button for
// the test. The visibility checks need the window to be on screen, because isVisible is false for
// a child of a hidden window whatever its own flag says.
class CareChannelButtonTest : public DaoTest
{
protected:
    void SetUp() override
    {
        DaoTest::SetUp();
        store(QStringLiteral("u-a"), QStringLiteral("Ann"), QStringLiteral("Able"));
        store(QStringLiteral("u-b"), QStringLiteral("Ben"), QStringLiteral("Baker"));
        button = std::make_unique<CareChannelButton>();
        button->resize(500, 120);
        button->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(button.get()));
    }

    void TearDown() override
    {
        // Also fine when SetUp stopped early: gtest still runs TearDown then, and resetting an
        // empty pointer does nothing. The button goes before the base fixture is torn down.
        button.reset();
        DaoTest::TearDown();
    }

    // The e-mail is built from the id, so no two users share one. A failed ASSERT returns from
    // this helper alone; SetUp goes on, and gtest skips the test body afterwards.
    void store(const QString& id, const QString& first, const QString& last)
    {
        KivoUser user;
        user.kivoId = id;
        user.email = id + QStringLiteral("@example.test");
        user.firstName = first;
        user.lastName = last;
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(user, db()));
    }

    static MultiPartyChat chatOf(const std::vector<std::pair<std::string, std::string>>& members)
    {
        MultiPartyChat chat;
        chat.kivoId = "mp-team";
        for (const auto& member : members)
            chat.participants.insert({member.first, member.second});
        return chat;
    }

    std::unique_ptr<CareChannelButton> button;
};

TEST_F(CareChannelButtonTest, ANewButtonShowsOnlyTheChevronAndEmptyValuesHideTheirLines)
{
    EXPECT_TRUE(button->chevronLabel()->isVisible());
    // The casts give the braced list one element type; the labels and the field are of different
    // classes, and a mixed list would not compile.
    for (QWidget* line : {static_cast<QWidget*>(button->firstLineLabel()), static_cast<QWidget*>(button->periodLabel()),
                          static_cast<QWidget*>(button->locationLabel()), static_cast<QWidget*>(button->pictureLabel()),
                          static_cast<QWidget*>(button->careTeamField())})
        EXPECT_FALSE(line->isVisible()) << line->objectName().toStdString();

    button->setPatient("Doe, Jane");
    // The pixels are never set, which does not matter here: the line depends on the pixmap not
    // being null.
    button->setAvatar(QPixmap(8, 8));
    // The flag asks for the prefix. The text is a std::string here and a QString in the next call,
    // so both kinds of argument are exercised.
    button->setLocation(std::string("Main, room #12"), true);
    EXPECT_TRUE(button->firstLineLabel()->isVisible());
    EXPECT_TRUE(button->pictureLabel()->isVisible());
    EXPECT_EQ(button->locationLabel()->text(), QStringLiteral("Location: Main, room #12"));
    button->setLocation(QStringLiteral("Main"), false);
    EXPECT_EQ(button->locationLabel()->text(), QStringLiteral("Main"));

    // The lines are visible by now, so this proves that an empty value hides a line again, not
    // just that it starts hidden.
    button->setPatient("");
    button->setAvatar(QPixmap());
    button->setLocation(QString(), true);
    EXPECT_FALSE(button->firstLineLabel()->isVisible());
    EXPECT_FALSE(button->pictureLabel()->isVisible());
    EXPECT_FALSE(button->locationLabel()->isVisible()) << "the prefix alone is never shown";
}

TEST_F(CareChannelButtonTest, ThePeriodNamesTheEndsThatAreSet)
{
    struct Case
    {
        std::string start, end;
        QString shown;
    };
    // The input is ISO text, the output month/day/year without leading zeros on a 12-hour clock,
    // so 17:05 becomes 5:05 pm. A date without a time counts as midnight and reads 12:00 am.
    // Without a start the text keeps the blank in front of "to".
    const Case cases[] = {
        {"2021-03-04T17:05:00", "2021-03-06T09:00:00", QStringLiteral("From 3/4/2021 5:05 pm to 3/6/2021 9:00 am")},
        {"2021-03-04T17:05:00", "", QStringLiteral("From 3/4/2021 5:05 pm")},
        {"", "2021-03-06", QStringLiteral(" to 3/6/2021 12:00 am")},
        {"", "", QString()},
        // Texts that are no date say nothing rather than a bare "From ".
        {"soon", "later", QString()},
        {"soon", "2021-03-06T09:00:00", QStringLiteral(" to 3/6/2021 9:00 am")},
    };
    // One button takes the cases in turn, so a call must replace what the last one left: the empty
    // fourth case follows a shown period and has to hide the label again.
    for (const Case& c : cases) {
        button->setPeriod(c.start, c.end);
        EXPECT_EQ(button->periodLabel()->text(), c.shown) << c.start << " / " << c.end;
        EXPECT_EQ(button->periodLabel()->isVisible(), !c.shown.isEmpty()) << c.start << " / " << c.end;
    }
}

TEST_F(CareChannelButtonTest, TheCareTeamShowsTheKnownMembersAsChipsWithTheirRoles)
{
    // The patient and the care-team heading share the first line, so a patient is set beforehand
    // to show that the heading replaces it.
    button->setPatient("Doe, Jane");
    button->setMultiparty(chatOf({{"u-a", "Attending Physician"}, {"u-b", "Nurse"}, {"u-stranger", "Consultant"}}));
    EXPECT_EQ(button->firstLineLabel()->text(), QStringLiteral("Care Team: "));
    EXPECT_EQ(button->firstLineLabel()->elideMode(), Qt::ElideNone);
    EXPECT_TRUE(button->firstLineLabel()->isVisible());
    ContactTextEdit* field = button->careTeamField();
    EXPECT_TRUE(field->isVisible());
    EXPECT_TRUE(field->isReadOnly());
    QStringList shown;
    for (AvatarWidget* chip : field->chips())
        shown << chip->user().kivoId + QLatin1Char('/') + chip->profession();
    // Whole lists are compared, which pins the order and the number of chips as well as their
    // roles.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("u-a/Attending Physician"), QStringLiteral("u-b/Nurse")}))
        << "the stranger is left out";

    // Nobody this device knows: the heading and an empty, visible field.
    button->setMultiparty(chatOf({{"u-x", ""}, {"u-y", ""}}));
    EXPECT_TRUE(field->chips().isEmpty());
    EXPECT_TRUE(field->isVisible());
    EXPECT_EQ(button->firstLineLabel()->text(), QStringLiteral("Care Team: "));
}

TEST_F(CareChannelButtonTest, CompactModeTightensEveryNestedLayout)
{
    button->enableCompactLayoutMode();
    int checked = 0;
    // A std::function, because the lambda calls itself by name; a variable declared with auto
    // could not be used inside its own initialiser.
    std::function<void(QLayout*)> check = [&](QLayout* layout) {
        const QMargins margins = layout->contentsMargins();
        EXPECT_EQ(margins, QMargins(3, 3, 3, 3));
        EXPECT_EQ(layout->spacing(), 5);
        ++checked;
        // layout() is null for items that hold a widget or a spacer, so the walk enters nested
        // layouts only and does not look at layouts installed inside child widgets.
        for (int i = 0; i < layout->count(); ++i)
            if (QLayout* inner = layout->itemAt(i)->layout())
                check(inner);
    };
    check(button->layout());
    // Guards the walk itself: the button's own layout and two nested ones. Adding a nested layout
    // to the button changes this number.
    EXPECT_EQ(checked, 3);
}

TEST_F(CareChannelButtonTest, OnlyALeftReleaseInsideIsAClick)
{
    QSignalSpy clicks(button.get(), &CareChannelButton::clicked);
    const QPoint inside = button->rect().center();
    QTest::mouseClick(button.get(), Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_EQ(clicks.count(), 1);
    QTest::mouseClick(button.get(), Qt::RightButton, Qt::NoModifier, inside);
    EXPECT_EQ(clicks.count(), 1) << "a right click is no click";
    // Pressed on the button, dragged off it and released there.
    QTest::mousePress(button.get(), Qt::LeftButton, Qt::NoModifier, inside);
    // The release is still sent to the button, as Qt does for the widget that took the press, so
    // only the position, 40 pixels past the right edge, can rule it out.
    QTest::mouseRelease(button.get(), Qt::LeftButton, Qt::NoModifier, QPoint(button->width() + 40, inside.y()));
    EXPECT_EQ(clicks.count(), 1) << "a drag released outside is no click";
    // A press on one of its lines is the button's too.
    button->setPatient("Doe, Jane");
    QWidget* line = button->firstLineLabel();
    // The event goes to the label, which setPatient has made visible, and counts only if it gets
    // through to the button.
    QTest::mouseClick(line, Qt::LeftButton, Qt::NoModifier, line->rect().center());
    EXPECT_EQ(clicks.count(), 2);
}

} // namespace
} // namespace kivo::test
