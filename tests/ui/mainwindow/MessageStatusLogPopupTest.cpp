// The message details popup on a migrated database: a message's ids and its
// status history (a group message's, naming each recipient), the one cell
// that can be edited, and what hiding keeps.
#include "ChatStoreTest.h"

#include "dao/MessageStatusLogDao.h"
#include "dao/TableContactLookup.h"
#include "ui/MessageStatusLogPopup.h"

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace kivo::test {
namespace {

// Runs the popup against the test database that the base fixture sets up. The tests fill it either
// through populate(), which reads the status log, or row by row, then check the table's texts,
// flags and header visibility.
class MessageStatusLogPopupTest : public ChatStoreTest
{
protected:
    void SetUp() override
    {
        // The base fixture goes first because the inserts below need its db().
        ChatStoreTest::SetUp();
        // The popup may be the only window open, and closing it must not ask the application to
        // quit while tests still run.
        QApplication::setQuitOnLastWindowClosed(false);
        TableContactLookup::install();
        // These two are the recipients whose ids the group message's log rows carry; the popup is
        // expected to show them last name first, as in "Baker, Bob".
        for (const auto& [id, first, last] :
             {std::tuple{"B2", "Bob", "Baker"}, std::tuple{"C3", "Carol", "Cole"}}) {
            KivoUser u = user(QLatin1String(id));
            u.firstName = QLatin1String(first);
            u.lastName = QLatin1String(last);
            ASSERT_TRUE(KivoUserDao::insertOrUpdate(u, db()));
        }
    }

    void TearDown() override
    {
        QApplication::setQuitOnLastWindowClosed(true);
        ChatStoreTest::TearDown();
    }

    // Flattens each row to "first | second" so that a whole table compares as one list. Both cells
    // of every row must hold an item, since neither pointer is checked.
    QStringList rowTexts() const
    {
        QStringList rows;
        QTableWidget* table = popup.table();
        for (int row = 0; row < table->rowCount(); ++row)
            rows << table->item(row, 0)->text() + QLatin1String(" | ") + table->item(row, 1)->text();
        return rows;
    }

    // Built with the fixture, so before SetUp() runs, and destroyed only after TearDown().
    MessageStatusLogPopup popup;
};

TEST_F(MessageStatusLogPopupTest, WithoutHistoryOnlyTheIds)
{
    // No log row was inserted for this id, and a null conversation id must give no row of its own.
    popup.populate(4711, QStringLiteral("uuid-1"), QString(), 1);
    EXPECT_EQ(rowTexts(), QStringList{QStringLiteral("Message ID | uuid-1")});
    // Filling the popup again replaces the earlier row: two rows are expected, not three.
    popup.populate(4711, QStringLiteral("uuid-1"), QStringLiteral("conv-9"), 1);
    EXPECT_EQ(rowTexts(), (QStringList{QStringLiteral("Message ID | uuid-1"),
                                       QStringLiteral("Conversation ID | conv-9")}));
    // The ids are no times and events: no header names them so.
    EXPECT_TRUE(popup.table()->horizontalHeader()->isHidden());
}

TEST_F(MessageStatusLogPopupTest, GroupMessageHistoryInStoredOrderWithNames)
{
    const int messageId = addChat(QStringLiteral("to the team"), myId);
    const uint t0 = 1700000000;
    ASSERT_GT(
        MessageStatusLogDao::insert(messageId, t0, MessageStatusLog::Sending, QString(), QString(), db()), 0);
    // The insertion order differs on purpose from the time order: the offsets go 0, 5, 2, 9, and
    // the rows must come back that way, not sorted by time.
    ASSERT_GT(MessageStatusLogDao::insert(messageId, t0 + 5, MessageStatusLog::Read, QStringLiteral("C3"),
                                          QString(), db()),
              0);
    ASSERT_GT(MessageStatusLogDao::insert(messageId, t0 + 2, MessageStatusLog::Delivered, QString(),
                                          QString(), db()),
              0);
    ASSERT_GT(MessageStatusLogDao::insert(messageId, t0 + 9, MessageStatusLog::Read, QStringLiteral("B2"),
                                          QString(), db()),
              0);

    popup.populate(messageId, QStringLiteral("uuid-7"), QStringLiteral("conv-1"), 2);
    const QStringList rows = rowTexts();
    // Two ids, one heading and four log entries make 7; the check is fatal because the lines below
    // index up to rows[6].
    ASSERT_EQ(rows.size(), 7);
    // The history's own heading, under the ids, where the table's header
    // would have named the ids "Time" and "Event".
    EXPECT_TRUE(popup.table()->horizontalHeader()->isHidden());
    EXPECT_EQ(rows.mid(0, 3),
              (QStringList{QStringLiteral("Message ID | uuid-7"), QStringLiteral("Conversation ID | conv-1"),
                           QStringLiteral("Time | Event")}));
    EXPECT_TRUE(popup.table()->item(2, 0)->font().bold());
    EXPECT_FALSE(popup.table()->item(2, 1)->flags() & Qt::ItemIsSelectable);
    const QString stamp = QStringLiteral("MMM dd hh:mm:ss AP");
    // An exact match, so the Sending entry must carry no " to all" although its recipient is empty
    // too.
    EXPECT_EQ(rows[3], QDateTime::fromSecsSinceEpoch(t0).toString(stamp) + QLatin1String(" | ") +
                           MessageStatusLog::statusToText(MessageStatusLog::Sending));
    EXPECT_TRUE(rows[4].startsWith(QDateTime::fromSecsSinceEpoch(t0 + 5).toString(stamp)));
    EXPECT_TRUE(rows[4].contains(QStringLiteral("Cole, Carol"))) << rows[4].toStdString();
    // The Delivered entry was stored without a recipient, which reads as addressed to everyone.
    EXPECT_TRUE(rows[5].endsWith(QStringLiteral(" to all"))) << rows[5].toStdString();
    EXPECT_TRUE(rows[6].contains(QStringLiteral("Baker, Bob"))) << rows[6].toStdString();

    // The same window then shows an upload's or a conversation's details
    // under a header again.
    popup.setHorizontalHeader(QStringLiteral("Field"), QStringLiteral("Value"));
    EXPECT_FALSE(popup.table()->horizontalHeader()->isHidden());
}

TEST_F(MessageStatusLogPopupTest, OnlyTheFirstValueCanBeEdited)
{
    popup.addRow(QStringLiteral("Message ID"), QStringLiteral("uuid-1"));
    popup.addRow(QStringLiteral("Conversation ID"), QStringLiteral("conv-1"));
    // Only the second column of this row is given data, so its first cell may have no item; the
    // loop skips such cells.
    const int row = popup.addNewRow();
    popup.setData(row, 1, QStringLiteral("later"));
    QTableWidget* table = popup.table();
    for (int r = 0; r < table->rowCount(); ++r) {
        for (int c = 0; c < 2; ++c) {
            QTableWidgetItem* item = table->item(r, c);
            if (!item)
                continue;
            // Packs the cell into one number for a failure message: row 2, column 1 reads 21.
            SCOPED_TRACE(r * 10 + c);
            EXPECT_EQ(bool(item->flags() & Qt::ItemIsEditable), r == 0 && c == 1);
            EXPECT_TRUE(item->flags() & Qt::ItemIsSelectable);
        }
    }
}

TEST_F(MessageStatusLogPopupTest, CloseHidesAndKeepsTheRowsUntilCleared)
{
    popup.setWindowTitle(QStringLiteral("Upload Details"));
    popup.setColumnLabels({QStringLiteral("Field"), QStringLiteral("Value"), QStringLiteral("Note")});
    EXPECT_EQ(popup.columnCount(), 3);
    // Relabels the first two columns after three were set up; the second changes from "Value" to
    // "Size".
    popup.setHorizontalHeader(QStringLiteral("Name"), QStringLiteral("Size"));
    EXPECT_EQ(popup.table()->horizontalHeaderItem(1)->text(), QStringLiteral("Size"));
    popup.addRow(QStringLiteral("File"), QStringLiteral("scan.pdf"));
    popup.show();
    // The click needs a window that is really on screen, so the test stops here if it never
    // appears.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    QTest::mouseClick(popup.findChild<QPushButton*>(QStringLiteral("closeButton")), Qt::LeftButton);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(popup.table()->rowCount(), 1);
    EXPECT_EQ(popup.windowTitle(), QStringLiteral("Upload Details"));
    // The label inside the popup must show the same text as the window title.
    EXPECT_EQ(popup.findChild<QLabel*>(QStringLiteral("awayMessageLabel"))->text(),
              QStringLiteral("Upload Details"));
    popup.clear();
    EXPECT_EQ(popup.table()->rowCount(), 0);
    // Clearing drops the rows but leaves the column labels in place.
    EXPECT_EQ(popup.table()->horizontalHeaderItem(1)->text(), QStringLiteral("Size"));
}

} // namespace
} // namespace kivo::test
