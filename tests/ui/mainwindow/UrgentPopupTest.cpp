// The urgent messages drop-down on a migrated database: which messages it
// lists and how, its height by rows, the lazy refill and a click on a row.
#include "ChatStoreTest.h"

#include "dao/KivoUserDao.h"
#include "ui/mainwindow/UrgentItemDelegate.h"
#include "ui/mainwindow/UrgentPopup.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace kivo::test {
namespace {

// Covers the age wording on its own with a table of seconds, then the popup over stored messages.
// The popup tests store users and messages first and then call make(), because the list is already
// filled when make() returns. Later changes in the database reach the list only through
// onUrgentCountChanged() followed by show2(). Rows are identified by the message ids that urgent()
// returned, and heights are measured from the top of the list widget.
struct Age
{
    // May be negative, for a message stamped later than the clock; that reads as "just now" too.
    qint64 seconds;
    const char* text;
};

TEST(UrgentItemDelegateTest, AgesReadInTheLargestWholeUnit)
{
    const qint64 day = 86400;
    // The pairs sit on both sides of each change of unit, and parts of a unit are dropped: 3599 /
    // 60 gives 59 minutes. A month counts as 30 days, since 2592000 = 30 * 86400, so 29 days are
    // still 4 weeks. A year begins at 365 days, which leaves 364 / 30 = 12 months just before it.
    const Age ages[] = {
        {-30, "just now"},
        {0, "just now"},
        {59, "just now"},
        {60, "1 minute ago"},
        {61, "1 minute ago"},
        {3599, "59 minutes ago"},
        {3600, "1 hour ago"},
        {7200, "2 hours ago"},
        {day, "1 day ago"},
        {6 * day, "6 days ago"},
        {7 * day, "1 week ago"},
        {29 * day, "4 weeks ago"},
        {2592000, "1 month ago"},
        {364 * day, "12 months ago"},
        {31535999, "12 months ago"},
        {365 * day, "1 year ago"},
        {3 * 365 * day, "3 years ago"},
    };
    for (const Age& age : ages) {
        SCOPED_TRACE(age.seconds);
        EXPECT_EQ(UrgentItemDelegate::ageText(age.seconds), QLatin1String(age.text));
    }
}

class UrgentPopupTest : public ChatStoreTest
{
protected:
    void SetUp() override
    {
        // The base fixture goes first because storeUser() below writes to its database.
        ChatStoreTest::SetUp();
        // The popups come and go with no other window: that must not end the test's loops.
        QApplication::setQuitOnLastWindowClosed(false);
        storeUser(QStringLiteral("B2"), QStringLiteral("Bob"), QStringLiteral("Baker"));
        storeUser(QStringLiteral("C3"), QStringLiteral("Carol"), QStringLiteral("Cole"));
        storeUser(myId, QStringLiteral("Me"), QStringLiteral("Myself"));
    }

    void TearDown() override
    {
        // The popup goes while the base fixture is still set up, since it was built on that
        // fixture's data.
        popup.reset();
        QApplication::setQuitOnLastWindowClosed(true);
        ChatStoreTest::TearDown();
    }

    // A failed ASSERT in a void helper leaves only the helper. The calling test is marked as
    // failed but carries on.
    void storeUser(const QString& kivoId, const QString& first, const QString& last)
    {
        KivoUser u = user(kivoId);
        u.firstName = first;
        u.lastName = last;
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(u, db()));
    }

    // Stores an urgent message and returns its id, to be compared with MessageIdRole. The defaults
    // describe a message that should be listed: ackSentAt 0 means not acknowledged, and deleted 0
    // means still present.
    int urgent(const QString& text, const QString& from, unsigned int time, unsigned int ackSentAt = 0,
               int deleted = 0)
    {
        ChatMessage m = chat(text, from);
        m.priority = ChatMessage::Urgent;
        m.timestamp = time;
        m.ackSentAt = ackSentAt;
        m.deleted = deleted;
        return add(m);
    }

    // Replaces the popup of an earlier call, if there is one. The clock is fixed at 1700000000,
    // slightly later than the message times in these tests, so nothing here depends on the real
    // time.
    void make(UrgentPopup::AvatarSource avatars = {})
    {
        popup = std::make_unique<UrgentPopup>(nullptr, std::move(avatars));
        popup->setClock([] { return QDateTime::fromSecsSinceEpoch(1700000000); });
    }

    // Waits for the window to be exposed, because row positions, visibility and the final height
    // are only reliable once it is on screen.
    void showPopup()
    {
        popup->show2();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popup.get()));
    }

    QListWidget* list() const { return popup->listWidget(); }
    // Expected heights are given relative to this, so they do not depend on how tall the title
    // part above the list is.
    int listTop() const { return list()->y(); }

    QList<int> listedIds() const
    {
        QList<int> ids;
        for (int row = 0; row < list()->count(); ++row)
            ids << list()->item(row)->data(UrgentPopup::MessageIdRole).toInt();
        return ids;
    }

    std::unique_ptr<UrgentPopup> popup;
};

TEST_F(UrgentPopupTest, ListsUnacknowledgedUrgentMessagesFromOthersNewestFirst)
{
    const int older = urgent(QStringLiteral("Bed 12 needs you"), QStringLiteral("B2"), 1699990000);
    const int newer = urgent(QStringLiteral("Code blue, ward 3"), QStringLiteral("C3"), 1699999000);
    // This message and the two after it are newer than both expected rows, so if one slipped
    // through the selection it would come first in the list.
    urgent(QStringLiteral("my own"), myId, 1699999500);
    urgent(QStringLiteral("acknowledged"), QStringLiteral("B2"), 1699999600, 1699999700);
    urgent(QStringLiteral("deleted"), QStringLiteral("B2"), 1699999800, 0, 2);
    addChat(QStringLiteral("not urgent"));
    make();

    EXPECT_EQ(popup->objectName(), QStringLiteral("UrgentPopup"));
    EXPECT_TRUE(popup->windowFlags() & Qt::Popup);
    EXPECT_EQ(popup->windowTitle(), QStringLiteral("Urgent Messages"));
    EXPECT_EQ(popup->findChild<QLabel*>(QStringLiteral("label"))->text(), QStringLiteral("Urgent messages"));
    ASSERT_EQ(listedIds(), (QList<int>{newer, older}));
    const QListWidgetItem* first = list()->item(0);
    EXPECT_EQ(first->text(), QStringLiteral("Cole, Carol"));
    EXPECT_EQ(first->data(UrgentPopup::TextRole).toString(), QStringLiteral("Code blue, ward 3"));
    EXPECT_EQ(first->data(UrgentPopup::TimeRole).toDateTime(), QDateTime::fromSecsSinceEpoch(1699999000));
    // make() was called without an avatar source, so the role holds no value at all rather than an
    // empty picture.
    EXPECT_FALSE(first->data(UrgentPopup::AvatarRole).isValid());
    EXPECT_EQ(list()->item(1)->text(), QStringLiteral("Baker, Bob"));
    EXPECT_EQ(list()->itemDelegate()->sizeHint(QStyleOptionViewItem(), list()->model()->index(0, 0)),
              QSize(1, 66));
}

// A sender the user table lacks still gets the row, named by the id; with an
// avatar source each row carries its sender's picture.
TEST_F(UrgentPopupTest, UnknownSendersAndPictures)
{
    // Z9 has no row in the user table. Its message is the newer one, so it is row 0 and its
    // picture is asked for first.
    urgent(QStringLiteral("from nowhere"), QStringLiteral("Z9"), 1699999000);
    urgent(QStringLiteral("from Bob"), QStringLiteral("B2"), 1699998000);
    QStringList asked;
    make([&asked](const QString& kivoId) {
        asked << kivoId;
        QPixmap picture(40, 40);
        picture.fill(kivoId == QLatin1String("B2") ? Qt::green : Qt::gray);
        return picture;
    });
    ASSERT_EQ(list()->count(), 2);
    EXPECT_EQ(list()->item(0)->text(), QStringLiteral("Kivo ID Z9"));
    EXPECT_EQ(asked, (QStringList{QStringLiteral("Z9"), QStringLiteral("B2")}));
    const QPixmap bob = list()->item(1)->data(UrgentPopup::AvatarRole).value<QPixmap>();
    EXPECT_EQ(bob.toImage().pixelColor(5, 5), QColor(Qt::green));
}

TEST_F(UrgentPopupTest, NoMessagesShowsTheLabelAndShrinks)
{
    make();
    showPopup();
    EXPECT_FALSE(list()->isVisible());
    EXPECT_TRUE(popup->noMessagesLabel()->isVisible());
    EXPECT_EQ(popup->noMessagesLabel()->text(), QStringLiteral("No urgent messages"));
    EXPECT_LT(popup->height(), 150);
    EXPECT_EQ(popup->width(), 280);
    // The empty popup is not held to a fixed height, unlike a filled one, whose minimum and
    // maximum are equal.
    EXPECT_EQ(popup->maximumHeight(), 65536);
}

// One row: the list top + 77; five rows and more: the list top + 341, with
// the scroll bar from the sixth on.
TEST_F(UrgentPopupTest, HeightFollowsTheRowsUpToFive)
{
    struct Case
    {
        int rows;
        // Pixels from the top of the list to the bottom edge of the popup.
        int extra;
        bool scrolls;
    };
    // Each row is 66 high and 11 are added once: 66 + 11 = 77, 2 * 66 + 11 = 143, 5 * 66 + 11 =
    // 341. From the sixth row on the height stays at 341 and the scroll bar appears.
    const Case cases[] = {{1, 77, false}, {2, 143, false}, {5, 341, false}, {6, 341, true}, {9, 341, true}};
    int stored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        // stored carries over between the cases, so only the missing messages are added: going
        // from 2 rows to 5 adds three.
        for (; stored < c.rows; ++stored)
            urgent(QStringLiteral("urgent %1").arg(stored), QStringLiteral("B2"), 1699990000 + stored);
        // A new popup is built for each case so that it reads the messages just added.
        make();
        showPopup();
        EXPECT_TRUE(list()->isVisible());
        EXPECT_FALSE(popup->noMessagesLabel()->isVisible());
        EXPECT_EQ(popup->minimumHeight(), listTop() + c.extra);
        EXPECT_EQ(popup->maximumHeight(), listTop() + c.extra);
        // The window may take its new size only after some events, so the height is waited for
        // instead of being read once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return popup->height() == listTop() + c.extra; }, 5000));
        EXPECT_EQ(popup->width(), 280);
        EXPECT_TRUE(QTest::qWaitFor([&] { return list()->verticalScrollBar()->isVisible() == c.scrolls; }, 5000));
        popup->hide();
    }
}

// A change of the urgent count only marks the list stale; the next show2()
// reads it again, without the message acknowledged meanwhile.
TEST_F(UrgentPopupTest, RefillsLazilyAfterTheCountChanged)
{
    const int first = urgent(QStringLiteral("first"), QStringLiteral("B2"), 1699990000);
    const int second = urgent(QStringLiteral("second"), QStringLiteral("C3"), 1699991000);
    make();
    EXPECT_FALSE(popup->isDirty());
    showPopup();
    ASSERT_EQ(listedIds(), (QList<int>{second, first}));
    popup->hide();

    // Written straight to the database, so the popup hears nothing of it and keeps showing both
    // rows at the next show2().
    sql(QStringLiteral("UPDATE message SET ack_sent_at = 1699999999 WHERE id = ?"), {second});
    popup->show2();
    EXPECT_EQ(listedIds(), (QList<int>{second, first})) << "read again without a count change";
    popup->hide();

    // Only the dirty mark changes here. The list still holds both rows until show2() reads it
    // again.
    popup->onUrgentCountChanged(1);
    EXPECT_TRUE(popup->isDirty());
    EXPECT_EQ(listedIds(), (QList<int>{second, first})) << "read again before show2()";
    popup->show2();
    EXPECT_FALSE(popup->isDirty());
    EXPECT_EQ(listedIds(), (QList<int>{first}));
    // From two rows to one: the height must drop from the list top + 143 to + 77 along with the
    // refill.
    EXPECT_EQ(popup->minimumHeight(), listTop() + 77);

    popup->hide();
    sql(QStringLiteral("UPDATE message SET ack_sent_at = 1699999999 WHERE id = ?"), {first});
    popup->onUrgentCountChanged(0);
    popup->show2();
    EXPECT_EQ(list()->count(), 0);
    EXPECT_TRUE(popup->noMessagesLabel()->isVisible());
}

// Clicking a row closes the list and asks for that message; a selection
// left from before is cleared when it opens again.
TEST_F(UrgentPopupTest, ClickingARowOpensItsMessage)
{
    urgent(QStringLiteral("first"), QStringLiteral("B2"), 1699990000);
    const int second = urgent(QStringLiteral("second"), QStringLiteral("C3"), 1699991000);
    make();
    showPopup();
    QSignalSpy clicked(popup.get(), &UrgentPopup::messageClicked);
    // Row 0 is the newest message, so the click must report the id of "second".
    const QRect row = list()->visualItemRect(list()->item(0));
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toInt(), second);
    EXPECT_FALSE(popup->isVisible());

    // Hiding leaves the clicked row selected; it is show2() that clears it.
    EXPECT_FALSE(list()->selectedItems().isEmpty());
    popup->show2();
    EXPECT_TRUE(list()->selectedItems().isEmpty());
}

} // namespace
} // namespace kivo::test
