// The stress test's message table: each moment counts once, keeps its first
// time, and waits for its row when it comes first.

#include "debug/msgtest/ChatMessageModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using msgtest::ChatMessageModel;

// A fixed local time, so the expected cell text does not depend on the clock: one second later
// reads 14:07:10.
const QDateTime t0(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::LocalTime);

// Only the call ID and the sent time are filled in; the other three moments stay null, which is
// how a message looks before any report about it.
msgtest::ChatMessage sent(const QString& callId, int second = 0)
{
    return {callId, t0.addSecs(second), {}, {}, {}};
}

// The order is sent, WFR, received, delivered, so {3, 0, 0, 1} means three messages sent and one
// delivered.
std::vector<int> counts(const ChatMessageModel& model)
{
    return {model.sentCount(), model.wfrCount(), model.receivedCount(), model.deliveredCount()};
}

TEST(ChatMessageModelTest, RowsShowTheirMomentsAndHeaders)
{
    ChatMessageModel model;
    // Watches the model's signals and indexes during the whole test and aborts when one breaks
    // Qt's rules for item models.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(model.append(sent(QStringLiteral("U_1"))));
    ASSERT_TRUE(model.append(sent(QStringLiteral("U_2"), 1)));
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.columnCount(), 5);
    QStringList headers;
    for (int c = 0; c < 5; ++c)
        headers << model.headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, QStringList({"Sent", "WFR", "Received", "Delivered", "Call-ID"}));
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
    EXPECT_EQ(model.data(model.index(1, ChatMessageModel::SentColumn)).toString(), QStringLiteral("14:07:10"));
    // A moment that has not come yet shows as empty text, not as an invalid date.
    EXPECT_EQ(model.data(model.index(1, ChatMessageModel::WfrColumn)).toString(), QString());
    EXPECT_EQ(model.data(model.index(1, ChatMessageModel::CallIdColumn)).toString(), QStringLiteral("U_2"));
    EXPECT_FALSE(model.data(model.index(1, ChatMessageModel::CallIdColumn), Qt::EditRole).isValid());
    EXPECT_EQ(model.row(QStringLiteral("U_2")), 1);
    // An unknown call ID gives -1, which is no valid row.
    EXPECT_EQ(model.row(QStringLiteral("U_3")), -1);
}

TEST(ChatMessageModelTest, AMomentCountsOnceAndKeepsItsFirstTime)
{
    ChatMessageModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (int i = 1; i <= 3; ++i)
        model.append(sent(QStringLiteral("U_%1").arg(i)));
    // Created after the rows were added, so it records only what the updates below cause.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(model.update(QStringLiteral("U_2"), ChatMessageModel::DeliveredColumn, t0.addSecs(5)));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().at(0).toModelIndex(), model.index(1, ChatMessageModel::DeliveredColumn));
    // The same report again, and a later one: neither counts, the first time stays.
    EXPECT_FALSE(model.update(QStringLiteral("U_2"), ChatMessageModel::DeliveredColumn, t0.addSecs(5)));
    EXPECT_FALSE(model.update(QStringLiteral("U_2"), ChatMessageModel::DeliveredColumn, t0.addSecs(9)));
    EXPECT_EQ(model.message(1).deliveredAt, t0.addSecs(5));
    // A second message-sent report of a row adds no row.
    EXPECT_FALSE(model.append(sent(QStringLiteral("U_2"), 7)));
    // Not a column of moments.
    EXPECT_FALSE(model.update(QStringLiteral("U_1"), ChatMessageModel::CallIdColumn, t0));
    // Delivery of U_2 was reported three times and counts once; the repeated message-sent report
    // leaves the sent count at 3.
    EXPECT_EQ(counts(model), (std::vector<int>{3, 0, 0, 1}));
    // Refused updates must not announce a change either.
    EXPECT_EQ(changed.count(), 1);
}

TEST(ChatMessageModelTest, AMomentBeforeItsRowWaitsForIt)
{
    ChatMessageModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_TRUE(model.update(QStringLiteral("U_1"), ChatMessageModel::ReceivedColumn, t0.addSecs(2)));
    // The first time also wins while the moment is waiting: the row later gets second 2, not
    // second 3.
    EXPECT_FALSE(model.update(QStringLiteral("U_1"), ChatMessageModel::ReceivedColumn, t0.addSecs(3)));
    EXPECT_EQ(model.rowCount(), 0);
    // A waiting moment is in no count until its row exists; the append below then raises sent and
    // received together.
    EXPECT_EQ(counts(model), (std::vector<int>{0, 0, 0, 0}));
    model.append(sent(QStringLiteral("U_1")));
    EXPECT_EQ(model.message(0).receivedAt, t0.addSecs(2));
    EXPECT_EQ(counts(model), (std::vector<int>{1, 0, 1, 0}));

    // Clearing forgets rows, counts and waiting moments.
    model.update(QStringLiteral("U_9"), ChatMessageModel::DeliveredColumn, t0);
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    model.append(sent(QStringLiteral("U_9")));
    // If clear() had kept the waiting delivery of U_9, the last count would be 1 here.
    EXPECT_EQ(counts(model), (std::vector<int>{1, 0, 0, 0}));
}

// Reports of messages that never get a row (forged ones, say) wait no
// further than the bound; those already waiting still get their rows.
TEST(ChatMessageModelTest, NoMoreMomentsWaitThanTheBound)
{
    // The bound is on waiting messages, not on moments. U_1 to U_MaxWaiting fill it, so the 100 V
    // messages are refused, yet U_1 can still take a second moment without raising the count.
    ChatMessageModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (int i = 1; i <= ChatMessageModel::MaxWaiting; ++i)
        ASSERT_TRUE(model.update(QStringLiteral("U_%1").arg(i), ChatMessageModel::ReceivedColumn, t0));
    for (int i = 1; i <= 100; ++i)
        EXPECT_FALSE(model.update(QStringLiteral("V_%1").arg(i), ChatMessageModel::ReceivedColumn, t0));
    EXPECT_EQ(model.waitingCount(), ChatMessageModel::MaxWaiting);
    // Another moment of a message already waiting still has its place.
    EXPECT_TRUE(model.update(QStringLiteral("U_1"), ChatMessageModel::DeliveredColumn, t0.addSecs(1)));
    EXPECT_EQ(model.waitingCount(), ChatMessageModel::MaxWaiting);

    // The row takes over both moments that waited for U_1 and frees its one place.
    model.append(sent(QStringLiteral("U_1")));
    EXPECT_EQ(model.message(0).deliveredAt, t0.addSecs(1));
    EXPECT_EQ(model.waitingCount(), ChatMessageModel::MaxWaiting - 1);
    // V_1 was refused earlier and left nothing behind, so the same report is now taken as new and
    // fills the freed place.
    EXPECT_TRUE(model.update(QStringLiteral("V_1"), ChatMessageModel::ReceivedColumn, t0));
    EXPECT_EQ(model.waitingCount(), ChatMessageModel::MaxWaiting);
}

} // namespace
