#include "widget/AvatarWidget.h"

#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"

#include "DaoTest.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace kivo::test {
namespace {

QLabel* label(const AvatarWidget& tile, const char* name)
{
    return tile.findChild<QLabel*>(QLatin1String(name));
}

TEST(AvatarWidgetTest, OnlyAChangeOfModeAppliesAForm)
{
    AvatarWidget tile;
    const QString formSheet = tile.styleSheet();
    tile.setMiniMode(true); // the flag starts true while the form starts full
    for (const char* name : {"avatarLabel", "presenceStatuslabel", "nameLabel", "professionLabel"})
        EXPECT_FALSE(label(tile, name)->isHidden()) << name;
    EXPECT_EQ(tile.styleSheet(), formSheet);

    tile.setMiniMode(false);
    EXPECT_TRUE(label(tile, "presenceStatuslabel")->isHidden());
    EXPECT_FALSE(label(tile, "avatarLabel")->isHidden());
    EXPECT_FALSE(label(tile, "professionLabel")->isHidden());
    EXPECT_EQ(tile.maximumHeight(), 50);
    EXPECT_EQ(tile.styleSheet(), formSheet);

    tile.setMiniMode(true);
    EXPECT_TRUE(label(tile, "avatarLabel")->isHidden());
    EXPECT_TRUE(label(tile, "professionLabel")->isHidden());
    EXPECT_FALSE(label(tile, "presenceStatuslabel")->isHidden());
    EXPECT_EQ(tile.maximumHeight(), 35);
    EXPECT_EQ(tile.styleSheet(), formSheet + AvatarWidget::miniModeStyleSheet());
}

// The sheet is rebuilt, not appended to: it never grows, the grey of the
// compact form goes when the tile leaves it, and what the owner added stays.
TEST(AvatarWidgetTest, TheStyleSheetFollowsTheModeAndKeepsTheOwnersPart)
{
    AvatarWidget tile;
    const QString owners = QStringLiteral(" AvatarWidget {background-color: #D0E8FF} ");
    tile.setStyleSheet(tile.styleSheet() + owners);
    const QString full = tile.styleSheet();
    for (int i = 0; i < 3; ++i) {
        tile.setMiniMode(false);
        EXPECT_EQ(tile.styleSheet(), full);
        tile.setMiniMode(true);
        EXPECT_EQ(tile.styleSheet(), full + AvatarWidget::miniModeStyleSheet());
    }
}

struct Release
{
    const char* name;
    bool clickable;
    bool closeMark;
    Qt::MouseButton button;
    bool onCloseMark;
    int clicked;
    int closeClicked;
    bool pressAccepted;
};

TEST(AvatarWidgetTest, ClicksAndTheCloseMark)
{
    const std::vector<Release> cases = {
        {"clickable, left on the tile", true, false, Qt::LeftButton, false, 1, 0, true},
        {"clickable, right on the tile", true, false, Qt::RightButton, false, 0, 0, true},
        {"clickable, left on the close mark", true, true, Qt::LeftButton, true, 0, 1, true},
        {"clickable, right on the close mark", true, true, Qt::RightButton, true, 0, 0, true},
        {"plain, left on the close mark", false, true, Qt::LeftButton, true, 0, 1, true},
        {"plain, left beside the close mark", false, true, Qt::LeftButton, false, 0, 0, false},
        {"plain, no close mark", false, false, Qt::LeftButton, false, 0, 0, false},
    };
    for (const Release& c : cases) {
        SCOPED_TRACE(c.name);
        AvatarWidget tile;
        tile.setClickable(c.clickable);
        tile.setCloseLabelVisible(c.closeMark);
        tile.resize(200, 37);
        tile.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&tile));
        const QPoint at = c.onCloseMark ? label(tile, "closeLabel")->geometry().center() : QPoint(40, 18);

        QMouseEvent press(QEvent::MouseButtonPress, at, c.button, c.button, Qt::NoModifier);
        QApplication::sendEvent(&tile, &press);
        EXPECT_EQ(press.isAccepted(), c.pressAccepted);

        QSignalSpy clicked(&tile, &AvatarWidget::clicked);
        QSignalSpy closeClicked(&tile, &AvatarWidget::closeClicked);
        QTest::mouseRelease(&tile, c.button, Qt::NoModifier, at);
        EXPECT_EQ(clicked.count(), c.clicked);
        EXPECT_EQ(closeClicked.count(), c.closeClicked);
    }
}

class AvatarWidgetDataTest : public DaoTest
{
};

TEST_F(AvatarWidgetDataTest, AGroupOrARoleAndThenAUser)
{
    KivoGroup role = group(QStringLiteral("r1"));
    role.groupType = KivoGroup::RoleGroup;
    ASSERT_TRUE(KivoGroupDao::insertOrUpdate(role, db()));
    ASSERT_TRUE(KivoGroupDao::insertOrUpdate(group(QStringLiteral("g1")), db()));

    AvatarWidget tile;
    tile.setGroup(QStringLiteral("r1"), QStringLiteral("Charge Nurse"));
    EXPECT_EQ(tile.kivoId(), QStringLiteral("r1"));
    EXPECT_EQ(tile.name(), QStringLiteral("Charge Nurse"));
    EXPECT_EQ(tile.profession(), QStringLiteral("Role"));
    tile.setGroup(QStringLiteral("g1"), QStringLiteral("Cardiology"));
    EXPECT_EQ(tile.profession(), QStringLiteral("Group"));
    tile.setGroup(QStringLiteral("missing"), QStringLiteral("Gone"));
    EXPECT_EQ(tile.profession(), QStringLiteral("Group"));

    KivoUser nurse = user(QStringLiteral("u1"));
    nurse.profession = QStringLiteral("RN");
    tile.setUser(nurse);
    EXPECT_EQ(tile.kivoId(), QStringLiteral("u1"));
    EXPECT_EQ(tile.name(), nurse.displayName());
    EXPECT_EQ(tile.objectName(), nurse.displayName());
    EXPECT_EQ(tile.profession(), QStringLiteral("RN"));
    // No avatar provider in the program yet: no picture rather than a wrong one.
    EXPECT_TRUE(label(tile, "avatarLabel")->isHidden());

    tile.setGroup(QStringLiteral("g1"), QStringLiteral("Cardiology"));
    EXPECT_EQ(tile.kivoId(), QStringLiteral("g1"));
    EXPECT_TRUE(tile.user().kivoId.isEmpty());
}

// Names and professions come from the server: a tile shows them as written.
TEST_F(AvatarWidgetDataTest, MarkupInANameIsShownAsWritten)
{
    KivoUser hostile = user(QStringLiteral("u1"));
    hostile.firstName = QStringLiteral("<b>Pat</b>");
    hostile.lastName = QStringLiteral("<img src=\"http://example.invalid/track.png\">");
    hostile.profession = QStringLiteral("<i>RN</i>");
    AvatarWidget tile;
    tile.setUser(hostile);
    for (const char* name : {"nameLabel", "professionLabel"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(label(tile, name)->textFormat(), Qt::PlainText);
    }
    EXPECT_EQ(tile.name(), hostile.displayName());
}

TEST_F(AvatarWidgetDataTest, FollowsChangesOfItsUserOnly)
{
    AvatarWidget tile;
    tile.setUser(user(QStringLiteral("u1")));
    KivoUser other = user(QStringLiteral("u2"));
    other.lastName = QStringLiteral("Other");
    tile.onUsersChanged({other});
    EXPECT_EQ(tile.name(), user(QStringLiteral("u1")).displayName());
    EXPECT_TRUE(LogCapture::instance().contains(
        QStringLiteral("Ignoring usersChanged signal because not matching this user:")));

    KivoUser renamed = user(QStringLiteral("u1"));
    renamed.lastName = QStringLiteral("Renamed");
    tile.onUsersChanged({other, renamed});
    EXPECT_EQ(tile.name(), renamed.displayName());
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("Processed usersChanged signal for this user:")));

    tile.onAvatarAvailable(QStringLiteral("u2"));
    EXPECT_EQ(tile.name(), renamed.displayName());
}

} // namespace
} // namespace kivo::test
