#include "RecipientFieldFixture.h"
#include "WidgetTesting.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>

namespace kivo::test {
namespace {

TEST_F(RecipientFieldTest, TypedTextOffersEveryoneWithANameWordBeginningSoButMeAndTheAdded)
{
    ContactTextEdit& f = showField();
    f.addContact(contactOf(QStringLiteral("u-joan")));

    type(QStringLiteral("zed"));
    ASSERT_TRUE(processEventsUntil([&] { return popupShown(); }));
    EXPECT_EQ(f.lineEdit()->candidates().size(), 20);
    EXPECT_EQ(offeredNames().first(), QStringLiteral("Zed01, Ann"));
    // The first offer is current, ready for Return.
    EXPECT_EQ(popup()->currentIndex().row(), 0);
    type(QStringLiteral(" "));
    EXPECT_EQ(offeredNames().size(), 20);
    EXPECT_TRUE(popupShown());

    f.lineEdit()->clear();
    type(QStringLiteral("jo"));
    const QStringList expected = {QStringLiteral("Joanna"), QStringLiteral("Jones, John"), QStringLiteral("Jolene"),
                                  QStringLiteral("Jobs, Pat")};
    EXPECT_EQ(offeredNames(), expected);
    // Nobody's name reaches the log.
    for (const CapturedLine& line : LogCapture::instance().lines())
        EXPECT_FALSE(line.text.contains(QStringLiteral("Jolene"))) << line.text.toStdString();

    // An empty line shows nothing.
    f.lineEdit()->setText(QStringLiteral("j"));
    press(Qt::Key_Backspace);
    EXPECT_TRUE(f.text().isEmpty());
    EXPECT_FALSE(popupShown());
}

// A word of a name in any of the forms people type it: last name first, first
// name first with or without the middle name or its initial.
TEST_F(RecipientFieldTest, TheTypedTextMatchesTheBeginningOfAWordOfAnyNameForm)
{
    const struct
    {
        const char* id;
        const char* first;
        const char* middle;
        const char* last;
    } people[] = {{"u-adams", "John", "Quincy", "Adams"},
                  {"u-cash", "Johnny", "", "Cash"},
                  {"u-pct", "100%_sure", "", "O'Neil"},
                  {"u-umlaut", "Jörg", "", "Ärger"}};
    for (const auto& p : people) {
        KivoUser u = store(QLatin1String(p.id), QString::fromUtf8(p.first), QString::fromUtf8(p.last));
        u.middleName = QString::fromUtf8(p.middle);
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(u, db()));
    }
    ContactTextEdit& f = showField();
    const struct
    {
        const char* typed;
        QStringList offered;
    } cases[] = {
        {"adams", {"Adams, John Q."}},
        {"john q", {"Adams, John Q."}},
        {"john q. ad", {"Adams, John Q."}},
        {"john adams", {"Adams, John Q."}},
        {"adams john", {"Adams, John Q."}},
        {"adams, j", {"Adams, John Q."}},
        {"quincy", {"Adams, John Q."}},
        {"ncy", {}},
        {"johnny c", {"Cash, Johnny"}},
        {"100%_", {"O'Neil, 100%_sure"}},
        {"o'ne", {"O'Neil, 100%_sure"}},
        {"%", {}},
        {"jö", {"Ärger, Jörg"}},
        {"äR", {"Ärger, Jörg"}},
        // Pattern syntax is text.
        {"(", {}},
        {".", {}},
        {"j.*", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        f.lineEdit()->setText(QString::fromUtf8(c.typed));
        f.lineEdit()->complete(Qt::Key_unknown);
        EXPECT_EQ(offeredNames(), c.offered);
        EXPECT_EQ(popupShown(), !c.offered.isEmpty());
    }
}

// The popup paints its candidates as the contact list paints its rows (picture,
// presence and profession, 60 pixels high, six in view) and spans the field.
TEST_F(RecipientFieldTest, TheCandidatesAreContactRows)
{
    ContactTextEdit& f = showField(500);
    f.addContact(contactOf(QStringLiteral("u-joan")));
    type(QStringLiteral("zed"));
    ASSERT_TRUE(processEventsUntil([&] { return popupShown(); }));
    EXPECT_NE(qobject_cast<ContactListViewDelegate*>(popup()->itemDelegate()), nullptr);
    const QModelIndex first = popup()->model()->index(0, 0);
    const auto row = first.data(Qt::UserRole + 1).value<UserListModel::RowData>();
    EXPECT_EQ(row.type, UserListModel::UserRow);
    EXPECT_EQ(row.kivoId, QStringLiteral("u-zed1"));
    EXPECT_EQ(row.profession, QStringLiteral("Nurse"));
    EXPECT_EQ(row.presenceText, QStringLiteral("Offline"));
    EXPECT_EQ(popup()->visualRect(first).height(), 60);
    EXPECT_LE(popup()->height(), 6 * 60 + 12);
    EXPECT_GE(popup()->width(), f.width() - 2);
    EXPECT_EQ(popup()->mapToGlobal(QPoint(0, 0)).x(), f.mapToGlobal(QPoint(0, 0)).x());

    // A picked row is the user of that row.
    clickRow(2);
    EXPECT_EQ(chipNames().last(), QStringLiteral("Zed03, Ann"));
}

TEST_F(RecipientFieldTest, ANameFollowedByACommaOrSemicolonBecomesAChip)
{
    ContactTextEdit& f = showField();
    type(QStringLiteral("joanna,"));
    EXPECT_EQ(chipNames(), QStringList{QStringLiteral("Joanna")});
    EXPECT_EQ(f.kivoIds(), QSet<QString>{QStringLiteral("u-joanna")});
    EXPECT_TRUE(f.text().isEmpty());
    EXPECT_FALSE(popupShown());

    // What comes before the name stays; a name that nobody has stays with its separator.
    type(QStringLiteral("Jolene;"));
    EXPECT_EQ(chipNames(), (QStringList{QStringLiteral("Joanna"), QStringLiteral("Jolene")}));
    type(QStringLiteral("nobody;"));
    EXPECT_EQ(f.text(), QStringLiteral("nobody;"));
    EXPECT_EQ(f.chips().size(), 2);

    // A last-name-first display name holds a comma, which splits it.
    f.lineEdit()->clear();
    type(QStringLiteral("jones, john;"));
    EXPECT_EQ(f.chips().size(), 2);
}

TEST_F(RecipientFieldTest, TheSemicolonKeyAddsEveryRecognisedNameAtOnce)
{
    ContactTextEdit& f = showField();
    type(QStringLiteral("jo"));
    ASSERT_TRUE(processEventsUntil([&] { return popupShown(); }));
    press(Qt::Key_Escape); // the field reads keys only while the popup is closed
    ASSERT_FALSE(popupShown());
    f.lineEdit()->setText(QStringLiteral("Joanna, nobody,jolene"));

    type(QStringLiteral(";"));
    EXPECT_EQ(chipNames(), (QStringList{QStringLiteral("Joanna"), QStringLiteral("Jolene")}));
    EXPECT_EQ(f.text(), QStringLiteral(", nobody,;"));
}

TEST_F(RecipientFieldTest, ReturnPicksTheCurrentOfferAndAClickItsRow)
{
    store(QStringLiteral("u-smith"), QStringLiteral("John"), QStringLiteral("Smith"));
    ContactTextEdit& f = showField();
    type(QStringLiteral("smi"));
    ASSERT_TRUE(processEventsUntil([&] { return popupShown(); }));
    EXPECT_EQ(offeredNames(), QStringList{QStringLiteral("Smith, John")});
    press(Qt::Key_Return);
    EXPECT_FALSE(popupShown());
    EXPECT_EQ(chipNames(), QStringList{QStringLiteral("Smith, John")});
    EXPECT_TRUE(processEventsUntil([&] { return f.text().isEmpty(); }));

    // Moved off the list, Return picks nobody; on a closed popup it opens it again.
    type(QStringLiteral("jo"));
    ASSERT_TRUE(processEventsUntil([&] { return popupShown(); }));
    press(Qt::Key_Up);
    press(Qt::Key_Return);
    EXPECT_FALSE(popupShown());
    EXPECT_EQ(f.chips().size(), 1);
    // Offscreen, the closed popup keeps the window focus: the key goes to the line itself.
    QTest::keyClick(f.lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(popupShown());
    EXPECT_EQ(f.chips().size(), 1);

    clickRow(3);
    EXPECT_EQ(chipNames().last(), QStringLiteral("Jolene"));
    EXPECT_TRUE(processEventsUntil([&] { return f.text().isEmpty(); }));

    // Backspace in an empty entry line takes no chip away.
    press(Qt::Key_Backspace);
    EXPECT_EQ(f.chips().size(), 2);
}

TEST_F(RecipientFieldTest, APagerOnlyUserIsRefusedWithAWarning)
{
    ContactTextEdit& f = showField();
    type(QStringLiteral("pat"));
    ASSERT_TRUE(processEventsUntil([&] { return popupShown(); }));
    ASSERT_EQ(offeredNames(), QStringList{QStringLiteral("Jobs, Pat")});

    QString title;
    QString text;
    whenReady([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
              [&] {
                  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                  title = box->windowTitle();
                  text = box->text();
                  box->button(QMessageBox::Ok)->click();
              });
    clickRow(0);
    EXPECT_EQ(title, QStringLiteral("kivo"));
    EXPECT_EQ(text, QStringLiteral("Cannot add a pager contact to the conversation"));
    EXPECT_TRUE(f.chips().isEmpty());
    EXPECT_TRUE(f.kivoIds().isEmpty());
    EXPECT_TRUE(processEventsUntil([&] { return f.text().isEmpty(); }));
}

TEST_F(RecipientFieldTest, WithOneRecipientAtMostTheEntryLineMakesWayForTheChip)
{
    ContactTextEdit& f = showField();
    f.setMaxContactCount(1);
    EXPECT_EQ(f.height(), 37);
    EXPECT_EQ(f.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    f.addContact(contactOf(QStringLiteral("u-joan")));
    processEventsFor(20);
    EXPECT_TRUE(f.lineEdit()->isHidden());
    EXPECT_EQ(f.chips().first()->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(f.height(), 37);
    EXPECT_EQ(f.firstKivoId(), QStringLiteral("u-joan"));
    EXPECT_EQ(f.firstDisplayName(), QStringLiteral("Johnson, Joan"));

    clickCloseMark(f.chips().first());
    EXPECT_FALSE(f.lineEdit()->isHidden());
    EXPECT_TRUE(f.kivoIds().isEmpty());
    EXPECT_TRUE(f.firstKivoId().isEmpty());
    EXPECT_TRUE(processEventsUntil([&] { return f.findChildren<AvatarWidget*>().isEmpty(); }));
    EXPECT_EQ(f.height(), 37);
}

TEST_F(RecipientFieldTest, TheFieldGrowsToThreeRowsAndThenScrolls)
{
    // Each chip takes a row of its own, and the entry line the row after the last.
    ContactTextEdit& f = showField(200);
    processEventsFor(20);
    const QStringList ids = {QStringLiteral("u-joan"), QStringLiteral("u-john"), QStringLiteral("u-joanna"),
                             QStringLiteral("u-jolene")};
    const int heights[] = {37, 81, 125, 125, 125};
    for (int chips = 0; chips <= ids.size(); ++chips) {
        SCOPED_TRACE(chips);
        if (chips > 0)
            f.addContact(contactOf(ids.at(chips - 1)));
        // The scroll bar follows the height through queued layout passes,
        // which a loaded machine can spread over more than a few milliseconds.
        int rows = 0;
        EXPECT_TRUE(processEventsUntil([&] {
            f.flowLayout()->doLayout(QRect(QPoint(0, 0), f.size()), true, &rows);
            return rows == chips + 1 && f.height() == heights[chips]
                   && f.verticalScrollBar()->isVisible() == (chips >= 3);
        }));
        EXPECT_EQ(rows, chips + 1);
        EXPECT_EQ(f.height(), heights[chips]);
        EXPECT_EQ(f.verticalScrollBar()->isVisible(), chips >= 3);
    }

    // Closing a chip of the last rows gives the room back at once.
    clickCloseMark(f.chips().last());
    clickCloseMark(f.chips().last());
    EXPECT_EQ(f.height(), 125);
    clickCloseMark(f.chips().last());
    EXPECT_EQ(f.height(), 81);

    // The rows follow the width.
    window->resize(800, 300);
    EXPECT_TRUE(processEventsUntil([&] { return f.height() == 37; }));
}

TEST_F(RecipientFieldTest, ReadOnlyChipsCannotBeClosed)
{
    ContactTextEdit& f = showField();
    f.addContact(contactOf(QStringLiteral("u-joan")));
    f.setReadOnly(true);
    AvatarWidget* chip = f.chips().first();
    EXPECT_FALSE(chip->isCloseLabelVisible());
    EXPECT_TRUE(f.lineEdit()->isHidden());
    emit chip->closeClicked();
    EXPECT_EQ(f.kivoIds(), QSet<QString>{QStringLiteral("u-joan")});

    f.addContact(contactOf(QStringLiteral("u-john")));
    EXPECT_FALSE(f.chips().last()->isCloseLabelVisible());
    f.setReadOnly(false);
    EXPECT_TRUE(f.chips().first()->isCloseLabelVisible());
    EXPECT_FALSE(f.lineEdit()->isHidden());
}

TEST_F(RecipientFieldTest, InviteesMissingGroupsAndUnknownIdsAsDecided)
{
    ContactTextEdit& f = showField();
    KivoContact first;
    first.contactType = SipContact::User;
    first.email = QStringLiteral("ann@clinic.test");
    KivoContact second = first;
    second.email = QStringLiteral("bob@clinic.test");
    f.addContact(first);
    f.addContact(second);
    f.addContact(second);
    EXPECT_EQ(chipNames(), (QStringList{QStringLiteral("ann@clinic.test"), QStringLiteral("bob@clinic.test")}));
    EXPECT_EQ(f.chips().first()->profession(), QStringLiteral("Invited contact"));
    EXPECT_EQ(f.kivoIds(), (QSet<QString>{first.email, second.email}));

    // A group the group table does not hold gives no chip and no id.
    KivoContact missingGroup;
    missingGroup.kivoId = QStringLiteral("g-missing");
    missingGroup.contactType = SipContact::Group;
    f.addContact(missingGroup);
    EXPECT_FALSE(f.kivoIds().contains(QStringLiteral("g-missing")));
    EXPECT_EQ(f.chips().size(), 2);

    KivoContact cardiology = missingGroup;
    cardiology.kivoId = QStringLiteral("g-card");
    ASSERT_TRUE(KivoGroupDao::insertOrUpdate(group(QStringLiteral("g-card")), db()));
    f.addContact(cardiology);
    EXPECT_EQ(f.chips().last()->profession(), QStringLiteral("Group"));
    EXPECT_EQ(f.chips().last()->kivoId(), QStringLiteral("g-card"));

    // A user id the user table does not hold: a chip named by the id, which can still be closed.
    f.addContact(contactOf(QStringLiteral("u-unknown")));
    EXPECT_EQ(f.chips().last()->name(), QStringLiteral("Kivo ID u-unknown"));
    clickCloseMark(f.chips().last());
    clickCloseMark(f.chips().first());
    EXPECT_EQ(f.kivoIds(), (QSet<QString>{second.email, QStringLiteral("g-card")}));

    // Nothing to tell the recipient by: nothing added.
    KivoContact nobody;
    nobody.contactType = SipContact::User;
    f.addContact(nobody);
    EXPECT_EQ(f.kivoIds().size(), 2);
}

TEST_F(RecipientFieldTest, RolesAndChangedUsersShowOnTheChips)
{
    ContactTextEdit& f = showField();
    f.addContact(contactOf(QStringLiteral("u-joan")));
    f.addContact(contactOf(QStringLiteral("u-john")));
    f.setCustomRolesPerKivoId({{QStringLiteral("u-joan"), QStringLiteral("Attending")}});
    EXPECT_EQ(f.chips().at(0)->profession(), QStringLiteral("Attending"));
    EXPECT_EQ(f.chips().at(1)->profession(), QStringLiteral("Nurse"));
    f.setCustomRolesPerKivoId({});
    EXPECT_EQ(f.chips().at(0)->profession(), QStringLiteral("Attending"));

    f.setCustomRolesPerKivoId({{QStringLiteral("u-john"), QStringLiteral("Resident")}});
    type(QStringLiteral("jo"));
    store(QStringLiteral("u-jonas"), QStringLiteral("Jo"), QStringLiteral("Nas"));
    ASSERT_FALSE(offeredNames().contains(QStringLiteral("Nas, Jo")));
    KivoUser renamed = KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("u-john"), db());
    renamed.lastName = QStringLiteral("Jonas");
    f.onUsersChanged({renamed});
    EXPECT_EQ(f.chips().at(1)->name(), QStringLiteral("Jonas, John"));
    EXPECT_EQ(f.chips().at(1)->profession(), QStringLiteral("Resident"));
    // The user table is read again while the line has the focus.
    EXPECT_TRUE(processEventsUntil([&] { return offeredNames().contains(QStringLiteral("Nas, Jo")); }));

    f.clear();
    EXPECT_TRUE(f.chips().isEmpty());
    EXPECT_TRUE(f.kivoIds().isEmpty());
    EXPECT_TRUE(f.text().isEmpty());
    f.addContact(contactOf(QStringLiteral("u-john")));
    EXPECT_EQ(f.chips().first()->profession(), QStringLiteral("Nurse"));
}

TEST_F(RecipientFieldTest, MiniModeSwitchesEveryChip)
{
    ContactTextEdit& f = showField();
    f.addContact(contactOf(QStringLiteral("u-joan")));
    EXPECT_TRUE(f.chips().first()->miniMode());
    f.setMiniMode(false);
    EXPECT_FALSE(f.chips().first()->miniMode());
    f.setButtonBackgroundColor(QStringLiteral("#D0E8FF"));
    f.addContact(contactOf(QStringLiteral("u-john")));
    EXPECT_FALSE(f.chips().last()->miniMode());
    // The chip paints its style-sheet background.
    AvatarWidget* chip = f.chips().last();
    processEventsFor(50);
    const QImage image = window->grab().toImage();
    EXPECT_EQ(image.pixelColor(chip->mapTo(window.get(), QPoint(chip->width() - 2, 2))), QColor(0xD0, 0xE8, 0xFF));
    EXPECT_NE(image.pixelColor(f.chips().first()->mapTo(window.get(), QPoint(2, 2))), QColor(0xD0, 0xE8, 0xFF));
}

} // namespace
} // namespace kivo::test
