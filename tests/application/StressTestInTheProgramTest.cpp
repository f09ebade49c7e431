// The messaging stress test between two running programs on one display:
// Alice's in this process, Bob's the GUI driver, both signed in to the test
// service through Kamailio and both with the stress test window opened from
// the Expert page's dashboard. They find each other; Alice's burst of real
// chat messages reaches Bob and both count every message sent, received and
// delivered; a second test, cancelled after 50 messages, stops sending.

#include "ProgramRoads.h"

#include "core/connect/store/DBHelperConversation.h"
#include "dao/ConversationDao.h"
#include "debug/msgtest/ChatMessageModel.h"
#include "debug/msgtest/StressTestSockets.h"
#include "duvoz/duvoz/model/KxSession.h"

#include <QSpinBox>
#include <QSqlDatabase>
#include <QTableWidget>
#include <QUdpSocket>

#include <algorithm>
#include <cstdio>

namespace {

using kivo::test::processEventsUntil;
using msgtest::MessagingStressTestWidget;

class StressTestInTheProgram : public kivo::test::TwoPrograms
{
protected:
    StressTestInTheProgram() { shotsFolder = QStringLiteral("stress-test"); }

    void beforeLoginWindow() override
    {
        // A discovery port of this run's own: runs at the same time never meet.
        QUdpSocket probe;
        ASSERT_TRUE(probe.bind(QHostAddress(QHostAddress::LocalHost), 0));
        port = probe.localPort();
        MessagingStressTestWidget::setDiscoveryPort(port);
    }

    void TearDown() override
    {
        if (bobs)
            bobs->logout();
        bobs.reset();
        kx::Session::instance()->setIsTesterMode(false);
        MessagingStressTestWidget::setDiscoveryPort(msgtest::StressTestSockets::DefaultDiscoveryPort);
        TwoPrograms::TearDown();
    }

    // Both programs signed in, their stress test windows open and each
    // listing the other.
    void bothOpen()
    {
        SignedInWindow alices;
        ASSERT_NO_FATAL_FAILURE(signInThroughTheLoginWindow(QStringLiteral("01-alice-login"), &alices, QPoint(0, 0)));
        bobs = startBobsProgram({QStringLiteral("--stress-port"), QString::number(port)});
        ASSERT_TRUE(bobs);
        ASSERT_TRUE(ok(perform(*bobs, QStringLiteral("login %1 %2").arg(bob.email, bob.password),
                               QStringLiteral("logged-in"))))
            << bobs->transcript().toStdString() << bobs->standardError().toStdString();
        ASSERT_TRUE(ok(perform(*bobs, QStringLiteral("place 1300 0"), QStringLiteral("placed"))));
        ASSERT_TRUE(ok(perform(*bobs, QStringLiteral("stress-open"), QStringLiteral("stress-open"))));

        kx::Session::instance()->setIsTesterMode(true);
        window = kivo::test::openStressTest(alices.window);
        ASSERT_TRUE(window);
        EXPECT_FALSE(window->parentWidget());
        window->move(0, 500);
        ASSERT_TRUE(processEventsUntil([&] { return window->instances().contains(bob.email); }, 20000));
        ASSERT_TRUE(ok(perform(*bobs, QStringLiteral("stress-listed ") + alice.email, QStringLiteral("stress-listed"))));
    }

    // Bob's row selected, the count set, Start clicked.
    void start(int count)
    {
        auto* table = window->findChild<QTableWidget*>(QStringLiteral("instancesTableWidget"));
        table->selectRow(window->instances().value(bob.email).tableRow);
        window->findChild<QSpinBox*>(QStringLiteral("messageCountSpinBox"))->setValue(count);
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("startButton")), Qt::LeftButton);
        ASSERT_EQ(window->testState(), 1);
    }

    // Bob's labels once they read so; his answer.
    QJsonObject bobsCounts(const QString& wanted)
    {
        return perform(*bobs, QStringLiteral("stress-counts ") + wanted, QStringLiteral("stress-counts"));
    }

    quint16 port = 0;
    std::unique_ptr<kivo::test::HeadlessProcess> bobs;
    QPointer<MessagingStressTestWidget> window;
};

TEST_F(StressTestInTheProgram, TwoHundredMessagesReachBobAndACancelStopsTheNextTest)
{
    ASSERT_NO_FATAL_FAILURE(bothOpen());
    shoot(QStringLiteral("02-instances"));

    ASSERT_NO_FATAL_FAILURE(start(200));
    const QString u = window->testUuid();
    const QString name = window->testName();
    const QString all = QStringLiteral("200/200");
    EXPECT_TRUE(processEventsUntil(
        [&] {
            const QStringList counts = kivo::test::stressTestCounts(window).split(QLatin1Char(' '));
            return counts.at(0) == all && counts.at(2) == all && counts.at(3) == all;
        },
        120000))
        << kivo::test::stressTestCounts(window).toStdString();
    const QJsonObject bobs200 = bobsCounts(all + QStringLiteral(" - ") + all + QLatin1Char(' ') + all);
    EXPECT_TRUE(ok(bobs200)) << bobs200.value(QStringLiteral("counts")).toString().toStdString();
    shoot(QStringLiteral("03-test-done"));

    // The messages went through the engine as test messages of one conversation.
    QSqlDatabase db = QSqlDatabase::database();
    for (int i : {1, 2, 200}) {
        const auto message = core::connect::DBHelperConversation::getMessageWithUuid(QStringLiteral("%1_%2").arg(u).arg(i), db);
        ASSERT_TRUE(message) << i;
        EXPECT_EQ(message->text, QStringLiteral("Message #%1").arg(i));
        EXPECT_EQ(message->toUserId, bob.kivoId);
        const Conversation conversation = ConversationDao::selectOneBy(ConversationDao::Id, message->conversationId, db);
        EXPECT_EQ(conversation.conversationUuid, u);
        EXPECT_EQ(conversation.subject, QStringLiteral("Test ") + name);
    }

    // The next test, cancelled after 50 messages: not one more goes out.
    ASSERT_NO_FATAL_FAILURE(start(200));
    ASSERT_NE(window->testUuid(), u);
    ASSERT_TRUE(processEventsUntil([&] { return window->messages()->rowCount() >= 50; }, 30000));
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("cancelButton")), Qt::LeftButton);
    const int sent = window->messages()->rowCount();
    EXPECT_LT(sent, 200);
    EXPECT_EQ(window->testState(), 0);
    const QString n = QStringLiteral("%1/%1").arg(sent);
    EXPECT_TRUE(processEventsUntil(
        [&] {
            const QStringList counts = kivo::test::stressTestCounts(window).split(QLatin1Char(' '));
            return counts.at(2) == n && counts.at(3) == n;
        },
        60000))
        << kivo::test::stressTestCounts(window).toStdString();
    const QJsonObject cancelled = bobsCounts(n + QStringLiteral(" - ") + n + QStringLiteral(" - 0"));
    EXPECT_TRUE(ok(cancelled)) << cancelled.value(QStringLiteral("counts")).toString().toStdString()
                               << " state " << cancelled.value(QStringLiteral("state")).toInt();
    EXPECT_EQ(window->messages()->rowCount(), sent);
    EXPECT_FALSE(core::connect::DBHelperConversation::getMessageWithUuid(QStringLiteral("%1_%2").arg(window->testUuid()).arg(sent + 1), db));
    shoot(QStringLiteral("04-cancelled"));
}

// The figures of a long run, printed for the notes; run by hand with
// --gtest_also_run_disabled_tests (it takes a minute at 20 messages a second).
TEST_F(StressTestInTheProgram, DISABLED_MeasureAThousandMessages)
{
    ASSERT_NO_FATAL_FAILURE(bothOpen());
    ASSERT_NO_FATAL_FAILURE(start(1000));
    const QString all = QStringLiteral("1000/1000");
    ASSERT_TRUE(processEventsUntil(
        [&] {
            const QStringList counts = kivo::test::stressTestCounts(window).split(QLatin1Char(' '));
            return counts.at(0) == all && counts.at(3) == all;
        },
        300000))
        << kivo::test::stressTestCounts(window).toStdString();
    const msgtest::ChatMessageModel* table = window->messages();
    std::vector<qint64> delays;
    QDateTime first = table->message(0).sentAt;
    QDateTime last = first;
    for (int row = 0; row < table->rowCount(); ++row) {
        const msgtest::ChatMessage& m = table->message(row);
        delays.push_back(m.sentAt.msecsTo(m.deliveredAt));
        last = std::max(last, m.deliveredAt);
    }
    std::sort(delays.begin(), delays.end());
    const double seconds = first.msecsTo(last) / 1000.0;
    std::printf("stress: %d messages in %.1f s, %.1f messages/s; send-to-delivered median %lld ms, p95 %lld ms, max %lld ms\n",
                table->rowCount(), seconds, table->rowCount() / seconds, static_cast<long long>(delays[delays.size() / 2]),
                static_cast<long long>(delays[delays.size() * 95 / 100]), static_cast<long long>(delays.back()));
}

} // namespace
