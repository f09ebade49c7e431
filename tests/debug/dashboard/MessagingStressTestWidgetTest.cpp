// The stress test window against a peer of the test's own: a pair of stress
// test sockets that plays another program, on a discovery port of the test's
// own and with short heartbeats. The chat engine's signals are the window's
// slots, called as the engine calls them; the burst through the real engine
// is the program's test (tests/application).

#include "debug/dashboard/MessagingStressTestWidget.h"

#include "DaoTest.h"
#include "EventLoopWait.h"
#include "ViewerTesting.h"

#include "dao/KivoUserDao.h"
#include "debug/msgtest/ChatMessageModel.h"
#include "debug/msgtest/StressTestSockets.h"
#include "models/ChatMessage.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QUdpSocket>

namespace {

using kivo::test::answerMessageBox;
using kivo::test::processEventsUntil;
using msgtest::MessagingStressTestWidget;
using msgtest::StressDatagram;

constexpr int HeartbeatMs = 50;

// Another program's stress test window, as its datagrams show it.
class Peer
{
public:
    Peer(quint16 discoveryPort, const QString& userName) : userName(userName)
    {
        EXPECT_TRUE(sockets.bindDiscovery(discoveryPort));
        EXPECT_TRUE(sockets.bindOwn());
        QObject::connect(&sockets, &msgtest::StressTestSockets::datagramReceived, [this](const QByteArray& bytes) {
            QStringList errors;
            const StressDatagram d = StressDatagram::decode(bytes, &errors);
            // The group brings a peer's own heartbeats back to it as well.
            if (d.type == msgtest::HeartbeatDatagram && d.userName != this->userName)
                heard.push_back(d);
            else if (d.type == msgtest::HeartbeatDatagram)
                return;
            else
                received.push_back(d);
        });
    }

    void announce()
    {
        StressDatagram d;
        d.type = msgtest::HeartbeatDatagram;
        d.instanceId = instanceId;
        d.userName = userName;
        d.address = sockets.ownAddress().toString();
        d.port = sockets.ownPort();
        sockets.announce(d.encode());
    }

    // To the window whose heartbeat came last.
    void say(StressDatagram d)
    {
        ASSERT_FALSE(heard.empty());
        d.instanceId = d.instanceId.isEmpty() ? instanceId : d.instanceId;
        sockets.sendTo(d.encode(), QHostAddress(heard.back().address), heard.back().port);
    }

    std::vector<StressDatagram> of(msgtest::MessageType type) const
    {
        std::vector<StressDatagram> found;
        for (const StressDatagram& d : received)
            if (d.type == type)
                found.push_back(d);
        return found;
    }

    QString userName;
    QString instanceId = QStringLiteral("2024-03-05T14:07:09-") + userName;
    msgtest::StressTestSockets sockets;
    std::vector<StressDatagram> heard;
    std::vector<StressDatagram> received;
};

StressDatagram datagram(msgtest::MessageType type, const QString& testName)
{
    StressDatagram d;
    d.type = type;
    d.testName = testName;
    return d;
}

class MessagingStressTestWidgetTest : public kivo::test::DaoTest
{
protected:
    void SetUp() override
    {
        DaoTest::SetUp();
        for (const char* id : {"u-me", "u-bob"})
            ASSERT_TRUE(KivoUserDao::insertOrUpdate(user(QLatin1String(id)), db()));
        SipContactDao::setMyId(QStringLiteral("u-me"));
        QUdpSocket probe;
        ASSERT_TRUE(probe.bind(QHostAddress(QHostAddress::LocalHost), 0));
        port = probe.localPort();
        probe.close();
        MessagingStressTestWidget::setDiscoveryPort(port);
        MessagingStressTestWidget::setHeartbeatInterval(HeartbeatMs);
        window = std::make_unique<MessagingStressTestWidget>(nullptr);
        window->show();
        bob = std::make_unique<Peer>(port, QStringLiteral("u-bob@x.org"));
    }

    void TearDown() override
    {
        window.reset();
        bob.reset();
        MessagingStressTestWidget::setDiscoveryPort(msgtest::StressTestSockets::DefaultDiscoveryPort);
        MessagingStressTestWidget::setHeartbeatInterval(1000);
        DaoTest::TearDown();
    }

    template <typename T>
    T* child(const char* name) const
    {
        auto* found = window->findChild<T*>(QLatin1String(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    QTableWidget* instances() const { return child<QTableWidget>("instancesTableWidget"); }
    QString label(const char* name) const { return child<QLabel>(name)->text(); }
    QStringList log() const
    {
        QStringList lines;
        auto* list = child<QListWidget>("logListWidget");
        for (int i = 0; i < list->count(); ++i)
            lines << list->item(i)->text();
        return lines;
    }

    // The peer and the window have heard each other.
    void meet(Peer& peer)
    {
        ASSERT_TRUE(processEventsUntil(
            [&] {
                peer.announce();
                return !peer.heard.empty() && window->instances().contains(peer.userName);
            },
            5000));
    }

    // Bob listed, selected, `count` messages asked for, Start clicked; Bob
    // has the start datagram.
    void startTestWithBob(int count)
    {
        // Bob announces only when a test says so: on a loaded machine the
        // window would drop him as silent (three short intervals) while the
        // test still talks to him. The window's own heartbeat keeps its short
        // period, set when it was made.
        MessagingStressTestWidget::setHeartbeatInterval(1000);
        ASSERT_NO_FATAL_FAILURE(meet(*bob));
        instances()->selectRow(window->instances().value(bob->userName).tableRow);
        child<QSpinBox>("messageCountSpinBox")->setValue(count);
        QTest::mouseClick(child<QPushButton>("startButton"), Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return !bob->of(msgtest::StartTestDatagram).empty(); }, 5000));
    }

    // Bob's datagrams, then an empty one on the same way, which the window
    // logs: once that line is there, the window has read them all.
    void sayAndWaitForTheWindowToRead(const std::vector<StressDatagram>& datagrams)
    {
        const int marks = log().count(QStringLiteral("Error: Received empty datagram"));
        for (const StressDatagram& d : datagrams)
            bob->say(d);
        const StressDatagram& to = bob->heard.back();
        bob->sockets.sendTo(QByteArray(), QHostAddress(to.address), to.port);
        ASSERT_TRUE(processEventsUntil(
            [&] { return log().count(QStringLiteral("Error: Received empty datagram")) > marks; }, 5000));
    }

    quint16 port = 0;
    std::unique_ptr<MessagingStressTestWidget> window;
    std::unique_ptr<Peer> bob;
};

TEST_F(MessagingStressTestWidgetTest, OtherUsersAreListedUntilTheyFallSilent)
{
    // The window announces its user, its own socket's address and port.
    ASSERT_TRUE(processEventsUntil([&] { return !bob->heard.empty(); }, 5000));
    EXPECT_EQ(bob->heard.back().userName, QStringLiteral("u-me@x.org"));
    EXPECT_EQ(bob->heard.back().address, QStringLiteral("127.0.0.1"));
    EXPECT_NE(bob->heard.back().port, 0);

    // Another program of the window's own user is never listed.
    Peer myself(port, QStringLiteral("u-me@x.org"));
    Peer carol(port, QStringLiteral("u-carol@x.org"));
    ASSERT_NO_FATAL_FAILURE(meet(*bob));
    ASSERT_NO_FATAL_FAILURE(meet(carol));
    myself.announce();
    ASSERT_TRUE(processEventsUntil([&] { return !myself.heard.empty() && myself.heard.size() > 2; }, 5000));
    ASSERT_EQ(instances()->rowCount(), 2);
    EXPECT_EQ(instances()->item(0, 0)->text(), QStringLiteral("127.0.0.1:%1").arg(bob->sockets.ownPort()));
    EXPECT_EQ(instances()->item(0, 1)->text(), bob->userName);
    EXPECT_EQ(instances()->item(1, 1)->text(), carol.userName);
    EXPECT_FALSE(window->instances().contains(myself.userName));

    // Bob falls silent; Carol goes on and moves up to his row.
    EXPECT_TRUE(processEventsUntil(
        [&] {
            carol.announce();
            return instances()->rowCount() == 1;
        },
        5000));
    EXPECT_EQ(instances()->item(0, 1)->text(), carol.userName);
    EXPECT_EQ(window->instances().value(carol.userName).tableRow, 0);
}

// A port above 32767 is shown as announced.
TEST_F(MessagingStressTestWidgetTest, AHighPortIsListedUnsigned)
{
    StressDatagram d;
    d.type = msgtest::HeartbeatDatagram;
    d.instanceId = QStringLiteral("x");
    d.userName = QStringLiteral("u-high@x.org");
    d.address = QStringLiteral("127.0.0.1");
    d.port = 50000;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            bob->sockets.announce(d.encode());
            return instances()->rowCount() == 1;
        },
        5000));
    EXPECT_EQ(instances()->item(0, 0)->text(), QStringLiteral("127.0.0.1:50000"));
}

TEST_F(MessagingStressTestWidgetTest, StartNeedsASelectedInstanceOfAKnownUser)
{
    auto box = answerMessageBox();
    QTest::mouseClick(child<QPushButton>("startButton"), Qt::LeftButton);
    EXPECT_TRUE(box->shown);
    EXPECT_EQ(box->title, QStringLiteral("Messaging Stress Test"));
    EXPECT_EQ(box->text, QStringLiteral("Please select a recipient instance on the Instances tab"));

    Peer stranger(port, QStringLiteral("nobody@x.org"));
    ASSERT_NO_FATAL_FAILURE(meet(stranger));
    instances()->selectRow(0);
    box = answerMessageBox();
    QTest::mouseClick(child<QPushButton>("startButton"), Qt::LeftButton);
    EXPECT_EQ(box->text, QStringLiteral("Cannot find recipient user in db nobody@x.org"));

    // Above a thousand messages the user is asked first; No starts nothing.
    ASSERT_NO_FATAL_FAILURE(meet(*bob));
    instances()->selectRow(window->instances().value(bob->userName).tableRow);
    child<QSpinBox>("messageCountSpinBox")->setValue(1001);
    box = answerMessageBox(QMessageBox::No);
    QTest::mouseClick(child<QPushButton>("startButton"), Qt::LeftButton);
    EXPECT_TRUE(box->text.startsWith(QStringLiteral("Send 1001 test messages to u-bob@x.org?")))
        << box->text.toStdString();
    EXPECT_EQ(window->testState(), 0);
    EXPECT_TRUE(stranger.received.empty());
    EXPECT_TRUE(bob->received.empty());
}

TEST_F(MessagingStressTestWidgetTest, TheSendingSideCountsEachMomentOnceAndReportsIt)
{
    ASSERT_NO_FATAL_FAILURE(startTestWithBob(3));
    const StressDatagram start = bob->of(msgtest::StartTestDatagram).front();
    EXPECT_TRUE(QTime::fromString(start.testName, QStringLiteral("HH:mm:ss")).isValid()) << start.testName.toStdString();
    const QString u = start.testUuid;
    EXPECT_EQ(u, window->testUuid());
    EXPECT_EQ(label("activeTestLabel"), QStringLiteral("Active test with u-bob@x.org"));
    EXPECT_FALSE(child<QPushButton>("cancelButton")->isHidden());
    EXPECT_TRUE(child<QPushButton>("startButton")->isHidden());

    bob->say(datagram(msgtest::TestAckDatagram, start.testName));
    ASSERT_TRUE(processEventsUntil([&] { return bob->of(msgtest::MessageSentDatagram).size() == 3; }, 5000));
    QStringList callIds;
    for (const StressDatagram& d : bob->of(msgtest::MessageSentDatagram))
        callIds << d.callId;
    EXPECT_EQ(callIds, QStringList({u + "_1", u + "_2", u + "_3"}));
    // All sent: the window no longer calls the test active.
    EXPECT_EQ(label("activeTestLabel"), QStringLiteral("Test with u-bob@x.org: 3 of 3 sent"));
    EXPECT_EQ(label("sentCountLabel"), QStringLiteral("0/0")) << "refreshed only on reports";

    // The engine's statuses: 202 and 200 count and travel, once each.
    const auto statuses = [&] { return bob->of(msgtest::MessageStatusDatagram); };
    window->onChatMessageStatusChanged(QStringLiteral("u-bob"), u + "_2", 202);
    window->onChatMessageStatusChanged(QStringLiteral("u-bob"), u + "_2", 202);
    window->onChatMessageStatusChanged(QStringLiteral("u-bob"), u + "_2", 404);
    window->onChatMessageStatusChanged(QStringLiteral("u-bob"), QStringLiteral("other-test_2"), 200);
    window->onChatMessageStatusChanged(QStringLiteral("u-bob"), u, 200);
    window->onChatMessageStatusChanged(QStringLiteral("u-bob"), u + "_1", 200);
    ASSERT_TRUE(processEventsUntil([&] { return statuses().size() >= 2; }, 5000));
    EXPECT_EQ(label("wfrCountLabel"), QStringLiteral("1/3"));
    EXPECT_EQ(label("deliveredCountLabel"), QStringLiteral("1/3"));
    EXPECT_EQ(label("sentCountLabel"), QStringLiteral("3/3"));
    const msgtest::ChatMessageModel* table = window->messages();
    EXPECT_TRUE(table->message(1).wfrAt.isValid());
    EXPECT_EQ(statuses().at(0).callId, u + "_2");
    EXPECT_EQ(statuses().at(0).status, msgtest::WfrStatus);
    EXPECT_EQ(statuses().at(0).time, table->message(1).wfrAt);
    EXPECT_EQ(statuses().at(1).callId, u + "_1");
    EXPECT_EQ(statuses().at(1).status, msgtest::DeliveredStatus);

    // Bob's receipts, one of them twice; and one of another test.
    StressDatagram received = datagram(msgtest::MessageStatusDatagram, start.testName);
    received.callId = u + "_3";
    received.status = msgtest::ReceivedStatus;
    received.time = QDateTime::currentDateTime();
    bob->say(received);
    bob->say(received);
    received.testName = QStringLiteral("00:00:00");
    bob->say(received);
    ASSERT_TRUE(processEventsUntil([&] { return log().size() > 0 && log().last().contains("doesn't match"); }, 5000));
    EXPECT_EQ(log().last(), QStringLiteral("Error: Received message status %1_3 from u-bob@x.org doesn't match test id").arg(u));
    EXPECT_EQ(label("receivedCountLabel"), QStringLiteral("1/3"));
    EXPECT_EQ(table->message(2).receivedAt, received.time);
    // Nothing more went to Bob than the two statuses.
    EXPECT_EQ(statuses().size(), 2u);
}

TEST_F(MessagingStressTestWidgetTest, ACancelStopsTheBurstAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(startTestWithBob(MessagingStressTestWidget::ConfirmAbove));
    const QString name = bob->of(msgtest::StartTestDatagram).front().testName;
    bob->say(datagram(msgtest::TestAckDatagram, name));
    ASSERT_TRUE(processEventsUntil([&] { return bob->of(msgtest::MessageSentDatagram).size() >= 3; }, 5000));
    QTest::mouseClick(child<QPushButton>("cancelButton"), Qt::LeftButton);
    const int sent = window->messages()->rowCount();
    EXPECT_EQ(window->testState(), 0);
    EXPECT_FALSE(child<QPushButton>("startButton")->isHidden());
    // The cancel is the last datagram Bob gets, however many ticks of the
    // burst's pace pass (a heartbeat comes at the same pace).
    const size_t heartbeats = bob->heard.size();
    ASSERT_TRUE(processEventsUntil(
        [&] { return !bob->of(msgtest::CancelTestDatagram).empty() && bob->heard.size() >= heartbeats + 4; }, 5000));
    EXPECT_EQ(bob->received.back().type, msgtest::CancelTestDatagram);
    EXPECT_EQ(bob->received.back().testName, name);
    EXPECT_EQ(int(bob->of(msgtest::MessageSentDatagram).size()), sent);
    EXPECT_EQ(window->messages()->rowCount(), sent);
    // The table stays until the next test.
    EXPECT_EQ(window->messages()->rowCount(), sent);
    EXPECT_TRUE(log().contains(QStringLiteral("Warning: Canceling test (%1)").arg(name)));

    // The messages already on their way are still followed.
    window->onChatMessageStatusChanged(QStringLiteral("u-bob"), window->testUuid() + QStringLiteral("_1"), 200);
    EXPECT_EQ(label("deliveredCountLabel"), QStringLiteral("1/%1").arg(sent));

    // A late ack of the cancelled test sends nothing.
    bob->say(datagram(msgtest::TestAckDatagram, name));
    ASSERT_TRUE(processEventsUntil([&] { return log().last().contains(QLatin1String("Received test ack")); }, 5000));
    EXPECT_EQ(window->messages()->rowCount(), sent);
}

TEST_F(MessagingStressTestWidgetTest, TheReceivingSideFollowsTheSendersMessagesOnly)
{
    // A start from a program never heard is refused.
    ASSERT_NO_FATAL_FAILURE(meet(*bob));
    StressDatagram start = datagram(msgtest::StartTestDatagram, QStringLiteral("10:00:00"));
    start.testUuid = QStringLiteral("U");
    start.instanceId = QStringLiteral("never-heard");
    bob->say(start);
    ASSERT_TRUE(processEventsUntil([&] { return log().contains("Error: Cannot find instance for test request"); }, 5000));
    EXPECT_EQ(window->testState(), 0);

    start.instanceId.clear();
    bob->say(start);
    ASSERT_TRUE(processEventsUntil([&] { return !bob->of(msgtest::TestAckDatagram).empty(); }, 5000));
    EXPECT_EQ(bob->of(msgtest::TestAckDatagram).front().testName, QStringLiteral("10:00:00"));
    EXPECT_EQ(window->testState(), 2);
    EXPECT_TRUE(log().contains("Info: Starting receiving test (10:00:00) initiated by u-bob@x.org"));
    EXPECT_TRUE(log().contains("Info: Acknowleding test (10:00:00)"));

    const auto message = [](const QString& from, const QString& uuid) {
        core::connect::ChatMessage m;
        m.fromUserId = from;
        m.metadata.uuid = uuid;
        return m;
    };
    // Another sender, another test: nothing.
    window->onChatMessagesReceived(message(QStringLiteral("u-carol"), QStringLiteral("U_1")));
    window->onChatMessagesReceived(message(QStringLiteral("u-bob"), QStringLiteral("V_1")));
    window->onChatMessagesReceived(message(QStringLiteral("u-bob"), QStringLiteral("U")));
    // A receipt before Bob's message-sent report: reported, and kept for its row.
    window->onChatMessagesReceived(message(QStringLiteral("u-bob"), QStringLiteral("U_2")));
    window->onChatMessagesReceived(message(QStringLiteral("u-bob"), QStringLiteral("U_2")));
    ASSERT_TRUE(processEventsUntil([&] { return !bob->of(msgtest::MessageStatusDatagram).empty(); }, 5000));
    for (const char* id : {"U_1", "U_2"}) {
        StressDatagram sent = datagram(msgtest::MessageSentDatagram, QStringLiteral("10:00:00"));
        sent.callId = QLatin1String(id);
        sent.time = QDateTime::currentDateTime();
        bob->say(sent);
    }
    ASSERT_TRUE(processEventsUntil([&] { return label("sentCountLabel") == QLatin1String("2/2"); }, 5000));
    EXPECT_EQ(label("receivedCountLabel"), QStringLiteral("1/2"));
    const auto reports = bob->of(msgtest::MessageStatusDatagram);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.front().callId, QStringLiteral("U_2"));
    EXPECT_EQ(reports.front().status, msgtest::ReceivedStatus);

    // A cancel of another test leaves this one running; its own ends it.
    bob->say(datagram(msgtest::CancelTestDatagram, QStringLiteral("09:59:59")));
    ASSERT_TRUE(processEventsUntil(
        [&] { return log().contains("Error: Received cancel message from u-bob@x.org doesn't match test id"); }, 5000));
    EXPECT_EQ(window->testState(), 2);
    bob->say(datagram(msgtest::CancelTestDatagram, QStringLiteral("10:00:00")));
    ASSERT_TRUE(processEventsUntil([&] { return window->testState() == 0; }, 5000));
    EXPECT_EQ(log().last(), QStringLiteral("Warning: Test cancelled by the other party"));
    EXPECT_EQ(label("sentCountLabel"), QStringLiteral("2/2"));
}

// Any program on the machine reaches the window's socket. Without a test,
// nothing but a heartbeat or a start means anything, whatever test or
// program the datagram names.
TEST_F(MessagingStressTestWidgetTest, AnIdleWindowTakesNothingButHeartbeatsAndStarts)
{
    ASSERT_NO_FATAL_FAILURE(meet(*bob));
    std::vector<StressDatagram> forged;
    for (const msgtest::MessageType type : {msgtest::TestAckDatagram, msgtest::CancelTestDatagram,
                                            msgtest::MessageSentDatagram, msgtest::MessageStatusDatagram}) {
        for (const QString& testName : {QString(), QStringLiteral("10:00:00")}) {
            for (const QString& instanceId : {QString(), QStringLiteral("forged")}) {
                StressDatagram d = datagram(type, testName);
                d.instanceId = instanceId;
                d.callId = QStringLiteral("_1");
                d.status = msgtest::ReceivedStatus;
                d.time = QDateTime::currentDateTime();
                forged.push_back(d);
            }
        }
    }
    ASSERT_NO_FATAL_FAILURE(sayAndWaitForTheWindowToRead(forged));
    EXPECT_EQ(window->messages()->rowCount(), 0);
    EXPECT_EQ(window->messages()->waitingCount(), 0);
    EXPECT_EQ(label("sentCountLabel"), QStringLiteral("0/0"));
    EXPECT_EQ(window->testState(), 0);
    EXPECT_EQ(log(), QStringList({"Error: Received empty datagram", "Error: Invalid datagram received"}));
    EXPECT_TRUE(bob->received.empty());
}

// A running test's partner, or a program that writes its id: reports of ids
// the test never makes are not kept, reports ahead of their messages wait
// within a bound, and the log keeps its last lines.
TEST_F(MessagingStressTestWidgetTest, AFloodOfReportsNeverGrowsTheWindowWithoutBound)
{
    ASSERT_NO_FATAL_FAILURE(meet(*bob));
    StressDatagram start = datagram(msgtest::StartTestDatagram, QStringLiteral("10:00:00"));
    start.testUuid = QStringLiteral("U");
    bob->say(start);
    ASSERT_TRUE(processEventsUntil([&] { return !bob->of(msgtest::TestAckDatagram).empty(); }, 5000));

    const auto report = [](msgtest::MessageType type, const QString& callId) {
        StressDatagram d = datagram(type, QStringLiteral("10:00:00"));
        d.callId = callId;
        d.status = msgtest::WfrStatus;
        d.time = QDateTime::currentDateTime();
        return d;
    };
    std::vector<StressDatagram> notOfTheTest;
    for (const char* id : {"U", "U_", "U_0", "U_x", "U_100001", "V_1", "U_1_2"})
        for (const msgtest::MessageType type : {msgtest::MessageSentDatagram, msgtest::MessageStatusDatagram})
            notOfTheTest.push_back(report(type, QLatin1String(id)));
    ASSERT_NO_FATAL_FAILURE(sayAndWaitForTheWindowToRead(notOfTheTest));
    EXPECT_EQ(window->messages()->rowCount(), 0);
    EXPECT_EQ(window->messages()->waitingCount(), 0);

    // In batches the socket's buffer holds.
    const int flood = msgtest::ChatMessageModel::MaxWaiting + 300;
    for (int first = 1; first <= flood; first += 100) {
        std::vector<StressDatagram> batch;
        for (int i = first; i < first + 100; ++i)
            batch.push_back(report(msgtest::MessageStatusDatagram, QStringLiteral("U_%1").arg(i)));
        ASSERT_NO_FATAL_FAILURE(sayAndWaitForTheWindowToRead(batch));
    }
    EXPECT_LE(window->messages()->waitingCount(), msgtest::ChatMessageModel::MaxWaiting);
    EXPECT_GT(window->messages()->waitingCount(), 0);

    // Bad datagrams are logged, and the oldest lines go. Each batch ends in
    // a type of its own, whose line shows the window has read the batch.
    const StressDatagram to = bob->heard.back();
    QString last;
    for (int batch = 0; batch < MessagingStressTestWidget::MaxLogLines / 100 + 1; ++batch) {
        for (int i = 0; i < 100; ++i)
            bob->sockets.sendTo(QByteArray::fromHex("09"), QHostAddress(to.address), to.port);
        bob->sockets.sendTo(QByteArray(1, char(10 + batch)), QHostAddress(to.address), to.port);
        last = QStringLiteral("Error: Unsupported message type: %1").arg(10 + batch);
        ASSERT_TRUE(processEventsUntil([&] { return log().contains(last); }, 5000)) << batch;
    }
    EXPECT_EQ(log().size(), MessagingStressTestWidget::MaxLogLines);
    EXPECT_TRUE(log().mid(log().size() - 2).contains(last));
    EXPECT_EQ(window->testState(), 2);
}

TEST_F(MessagingStressTestWidgetTest, BadDatagramsAreLoggedAndChangeNothing)
{
    ASSERT_NO_FATAL_FAILURE(meet(*bob));
    const StressDatagram& to = bob->heard.back();
    for (const QByteArray& bytes : {QByteArray(), QByteArray::fromHex("0900000002006900"),
                                    QByteArray::fromHex("0200000002")})
        bob->sockets.sendTo(bytes, QHostAddress(to.address), to.port);
    ASSERT_TRUE(processEventsUntil([&] { return log().size() >= 4; }, 5000));
    EXPECT_EQ(log(), QStringList({"Error: Received empty datagram", "Error: Invalid datagram received",
                                  "Error: Unsupported message type: 9", "Error: Invalid datagram received"}));
    EXPECT_EQ(window->testState(), 0);
    EXPECT_EQ(instances()->rowCount(), 1);
}

} // namespace
