// What the server reports of stored messages, through a real Kamailio: status
// messages one engine sends reach the other side's SIP layer, the test
// service's SIP side turns them into the server's NOTIFYs, and the engine
// listening on that layer changes its rows.
#include "EngineFixture.h"
#include "StatusRelay.h"

#include "core/connect/store/DBHelperConversation.h"
#include "dao/ConversationDao.h"
#include "dao/KivoUserDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "models/DeliveryStatusOrder.h"

#include "../../duvoz/duvoz/web/RecordingWebClient.h"
#include "CipherFiles.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

using namespace kivo::test;
using core::connect::ChatMessageAttachment;
using core::connect::ChatMessageAttachmentSharedPtr;
using core::connect::ChatSoundPlayer;
using core::connect::DBHelperConversation;

namespace {

// Keeps each event instead of playing it, so a test can compare the whole list: exactly one event
// when another person acknowledges, an empty list when the user did it on another device.
class RecordingSound : public ChatSoundPlayer
{
public:
    void playSound(Event event) override { played.push_back(event); }
    std::vector<Event> played;
};

// A test calls startWithServer first, stores rows straight into the databases so that a report has
// a message to act on, then sends the report through relay and waits with processEventsUntil until
// the row shows the change. The helpers that run a query return -1 when it fails, so a broken
// query cannot pass for an expected count of zero.
class ChatEngineNotifications : public EngineFixture
{
protected:
    void TearDown() override
    {
        // Some tests open the default instance on alice.db, and it is process-wide state. Deleting
        // it here covers a test that an ASSERT has ended early, and doing so before the base class
        // tears down means the file is no longer held open by then.
        KxDatabase::deleteDefaultInstance();
        EngineFixture::TearDown();
    }

    // Both engines, and the service that speaks for the server.
    void startWithServer()
    {
        // The order matters: the SIP server comes before the service and the engines that talk
        // through it. A fatal failure inside a helper only returns from that helper, hence the
        // ASSERT_NO_FATAL_FAILURE around each call, and around this method in the tests.
        startKamailio();
        ASSERT_NO_FATAL_FAILURE(startService());
        ASSERT_NO_FATAL_FAILURE(startBoth());
        // The tests compare stored times with localAt for a party, so both parties must know the
        // server's clock before the first report arrives.
        for (const Party* party : {&alice, &bob})
            ASSERT_TRUE(waitForServerClock(*party)) << party->kivoId.toStdString();
        aliceEngine = engineOf(alice);
        bobEngine = engineOf(bob);
        // Built last, because it takes the service's pointer, which startService must have filled.
        relay = std::make_unique<StatusRelay>(service.get());
    }

    // The defaults describe an ordinary delivered message, so a test names only what differs. Many
    // calls write just {from, to}, which fills the fields by position: the order of the first two
    // decides who is the sender.
    struct Stored
    {
        QString from;
        QString to;
        // What the sender's copy shows about the recipient. Reports move it, for example from 200
        // to 298 once the message is opened by everyone.
        int deliveryStatus = 200;
        int priority = ChatMessage::Normal;
        int selfDeliveryStatus = 200;
        bool withAttachment = false;
        // 0: a new conversation with the other party.
        int conversationId = 0;
    };

    // The message in one database (each device keeps its own row under the
    // message's uuid), in a conversation with the other party.
    ChatMessage store(QSqlDatabase db, RiruDodevar& engine, const QString& owner, const QString& uuid,
                      const Stored& s)
    {
        ChatMessage m;
        // The conversation is named after whoever is not the owner. For a message from alice to
        // bob, Alice's database gets a conversation with bob and Bob's gets one with alice; for a
        // group message the other party is the group's id.
        const QString other = s.from == owner ? s.to : s.from;
        // A test that needs two messages in the same conversation, or a conversation of a special
        // type, creates it itself and passes its id.
        m.conversationId = s.conversationId != 0
                               ? s.conversationId
                               : engine.createConversation(other, QStringLiteral("Rounds")).id;
        // EXPECT rather than ASSERT, here and below, because the ASSERT macros return without a
        // value and so cannot be used in a method that returns one.
        EXPECT_GT(m.conversationId, 0);
        m.fromUserId = s.from;
        m.toUserId = s.to;
        m.text = QStringLiteral("Bed 4 needs a review");
        m.metadata = core::Metadata::createNew();
        // Replaces the uuid of the new metadata: both parties' rows and the reports have to go by
        // the same one.
        m.metadata.uuid = uuid;
        m.timestamp = static_cast<unsigned int>(QDateTime::currentSecsSinceEpoch());
        m.deliveryStatus = s.deliveryStatus;
        m.selfDeliveryStatus = s.selfDeliveryStatus;
        m.priority = s.priority;
        // Urgency and the request for an acknowledgement are set together, so that a recall can be
        // seen to clear both.
        m.ackRequired = s.priority == ChatMessage::Urgent;
        m.hasAttachment = s.withAttachment;
        m.serverContext = QStringLiteral("ctx-9");
        // The row id belongs to this database alone, and the history and attachment rows are
        // looked up by it. The uuid is what the copies share.
        m.id = DBHelperConversation::addMessage(m, db);
        EXPECT_GT(m.id, 0);
        if (s.withAttachment) {
            auto attachment = ChatMessageAttachmentSharedPtr::create();
            // The attachment takes the message's uuid, so one id serves for the message, the
            // attachment row and the attachment-deleted signal.
            attachment->uuid = uuid;
            attachment->fileName = QStringLiteral("scan.png");
            // All parties' files lie in the same home directory. The connection name keeps the
            // copies of two databases apart, and the uuid keeps two messages apart, so deleting
            // one copy cannot make the check of another succeed.
            attachment->localPath = file(db.connectionName() + uuid + QStringLiteral(".enc"));
            attachment->decryptedPath = file(db.connectionName() + uuid + QStringLiteral(".png"));
            EXPECT_TRUE(DBHelperConversation::insertAttachment(attachment, db));
        }
        return m;
    }

    // Creates a real file and returns its path, so that a later check that the file is gone proves
    // a deletion.
    QString file(const QString& name)
    {
        const QString path = home.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("scan");
        return path;
    }

    // Returns a default message when no row has the uuid, so the polling conditions can read a
    // field without a null check.
    static ChatMessage rowOf(QSqlDatabase db, const QString& uuid)
    {
        const auto row = DBHelperConversation::getMessageWithUuid(uuid, db);
        return row ? *row : ChatMessage();
    }

    // The call returns the number of attachments; the list is only there because the call fills
    // one.
    static int attachmentRows(QSqlDatabase db, int messageId)
    {
        core::connect::ChatMessageAttachmentList list;
        return DBHelperConversation::getAttachmentsWithMessageId(messageId, &list, db);
    }

    // Rows for the user's own action carry no user id, and IFNULL lets an empty kivoId find them.
    // The tests look for status 12 after a recall, 6 after an opened report, 5 after another
    // person's acknowledgement, 9 after the user's own, and otherwise the code the report carried.
    static int historyRowsBy(QSqlDatabase db, int messageId, int status, const QString& kivoId)
    {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("SELECT COUNT(*) FROM message_status_log WHERE message_id = ? AND "
                                     "status = ? AND IFNULL(kivo_id, '') = ?"));
        query.addBindValue(messageId);
        query.addBindValue(status);
        // A null text would bind as NULL, which equals nothing.
        query.addBindValue(kivoId.isNull() ? QString(QLatin1String("")) : kivoId);
        return query.exec() && query.next() ? query.value(0).toInt() : -1;
    }

    // Reads the table and not the engine, so the test sees what was really stored. The result is
    // -1 if there is no such conversation as well as when the query fails.
    static int conversationStatus(QSqlDatabase db, int conversationId)
    {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("SELECT status FROM conversation WHERE id = ?"));
        query.addBindValue(conversationId);
        return query.exec() && query.next() ? query.value(0).toInt() : -1;
    }

    // Counts the rows of a message whatever their status or user, which is how the tests notice a
    // report that was recorded twice or should not have been recorded.
    static int historyRowsIn(QSqlDatabase db, int messageId)
    {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("SELECT COUNT(*) FROM message_status_log WHERE message_id = ?"));
        query.addBindValue(messageId);
        return query.exec() && query.next() ? query.value(0).toInt() : -1;
    }

    // Gives a baseline. The tests take it before they connect their observers, so the signals
    // recorded afterwards come from the report and not from this recount.
    static int recountedUnread(RiruDodevar& engine, QSqlDatabase db)
    {
        engine.refreshUnreadAndUrgentCountsOnCurrentThread(db);
        QCoreApplication::sendPostedEvents(); // the recount signals come through the thread's mailbox
        return engine.unreadCount();
    }

    // The urgent count as the engine holds it after a recount.
    static int recountedUrgent(RiruDodevar& engine, QSqlDatabase db)
    {
        engine.refreshUnreadAndUrgentCountsOnCurrentThread(db);
        QCoreApplication::sendPostedEvents(); // the recount signals come through the thread's mailbox
        return engine.urgentCount();
    }

    // Whole seconds, as the at= field of a report has them. The tests subtract some seconds, so a
    // row that holds the report's time can be told from one stamped with the moment it was
    // handled.
    static qint64 now() { return QDateTime::currentSecsSinceEpoch(); }

    // Null until startWithServer has run to its end.
    std::unique_ptr<StatusRelay> relay;
    // The engine is given a pointer to it, so it is a fixture member, which lasts beyond the test
    // body and through TearDown.
    RecordingArchivePush archive;
};

// Alice recalls an urgent message with an attachment: Bob's copy loses its
// text, files and attachment rows, its urgency and its acknowledgement
// request; the urgent count drops. Alice's own attachment shows as deleted
// in kxlib's table. A second recall report changes nothing more.
TEST_F(ChatEngineNotifications, ARecallFromTheSenderEmptiesTheRecipientsCopy)
{
    ASSERT_NO_FATAL_FAILURE(startWithServer());
    // Opens Alice's database file a second time, as kxlib's default instance, with the key in raw
    // hex form. TearDown deletes the instance.
    ASSERT_TRUE(
        KxDatabase::openDefaultInstance(home.filePath(QStringLiteral("alice.db")).toUtf8().constData(),
                                        hexKey.c_str(), KxDatabase::RawHexKey, nullptr, false));
    const QString id = uuid();
    Stored s{alice.kivoId, bob.kivoId};
    s.withAttachment = true;
    ChatMessage sent = store(alice.database, *aliceEngine, alice.kivoId, id, s);
    // Set after Alice's copy is stored, so only Bob's copy is urgent.
    s.priority = ChatMessage::Urgent;
    const ChatMessage received = store(bob.database, *bobEngine, bob.kivoId, id, s);
    // The paths are read now, because the recall removes the attachment rows and with them the
    // only record of where the files were.
    core::connect::ChatMessageAttachmentList bobsFiles;
    ASSERT_EQ(DBHelperConversation::getAttachmentsWithMessageId(received.id, &bobsFiles, bob.database), 1);
    KivoUserDao::setMyId(bob.kivoId);
    // The count has to start at 1, or the later signal with 0 would not show a drop.
    ASSERT_EQ(recountedUrgent(*bobEngine, bob.database), 1);

    std::vector<int> urgent;
    std::vector<int> statuses;
    QStringList attachmentsDeleted;
    QObject::connect(bobEngine.get(), &RiruDodevar::urgentCountChanged, [&](int v) { urgent.push_back(v); });
    QObject::connect(bobEngine.get(), &RiruDodevar::chatMessageStatusChanged,
                     [&](const QString&, const QString&, int status) { statuses.push_back(status); });
    QObject::connect(bobEngine.get(), &RiruDodevar::chatMessageAttachmentDeleted,
                     [&](const QString& uuid) { attachmentsDeleted.append(uuid); });

    actAs(alice);
    aliceEngine->recallMessage(&sent);
    // Checked without waiting for the server: the sender's own attachment is marked by the time
    // recallMessage returns.
    EXPECT_EQ(
        value(alice, QStringLiteral("SELECT media_file_status FROM message_attachment WHERE uuid = ?"), {id})
            .toInt(),
        2);
    const qint64 at = now() - 5;
    // The recall that Alice's engine sent becomes a NOTIFY to Bob, carrying a time five seconds
    // back.
    ASSERT_TRUE(relay->relay(bob, alice.kivoId, id, {}, 0, at));
    ASSERT_TRUE(processEventsUntil([&] { return rowOf(bob.database, id).recallStatus == 2; }, 10000));

    const ChatMessage row = rowOf(bob.database, id);
    // The text is replaced by a fixed sentence and not left empty, so the conversation still shows
    // that something was there.
    EXPECT_EQ(row.text, QStringLiteral("Message recalled by the sender"));
    EXPECT_EQ(row.priority, ChatMessage::Normal);
    EXPECT_FALSE(row.ackRequired);
    EXPECT_EQ(attachmentRows(bob.database, received.id), 0);
    // Both the encrypted file and its decrypted copy must go; removing the row alone would leave
    // the content on disk.
    EXPECT_FALSE(QFile::exists(bobsFiles[0]->localPath));
    EXPECT_FALSE(QFile::exists(bobsFiles[0]->decryptedPath));
    EXPECT_EQ(historyRowsBy(bob.database, received.id, 12, alice.kivoId), 1);
    // The history row holds the server's time for the recall, converted for Bob's clock, and not
    // the time at which his engine handled it.
    EXPECT_EQ(value(bob, QStringLiteral("SELECT timestamp FROM message_status_log WHERE message_id = ?"),
                    {received.id})
                  .toLongLong(),
              localAt(bob, at));
    // One signal each: the urgent count goes from 1 to 0 once, and the status signal carries 200,
    // since a recall leaves the delivery status as it was.
    EXPECT_EQ(urgent, std::vector<int>{0});
    EXPECT_EQ(statuses, std::vector<int>{200});
    EXPECT_EQ(attachmentsDeleted, QStringList{id});

    // The repeated recall arrives with a time one second later, so a second application would add
    // a history row or another status signal.
    aliceEngine->recallMessage(&sent);
    ASSERT_TRUE(relay->relay(bob, alice.kivoId, id, {}, 1, at + 1));
    // Nothing is expected to change, so there is no condition to wait for; the events just get a
    // fixed time to run.
    processEventsFor(300);
    EXPECT_EQ(historyRowsIn(bob.database, received.id), 1);
    EXPECT_EQ(statuses.size(), 1u);
}

// A recall reported by someone who is neither the message's sender nor the
// user changes nothing; the sender's own report that follows still applies.
TEST_F(ChatEngineNotifications, ARecallReportedByAThirdUserIsIgnored)
{
    ASSERT_NO_FATAL_FAILURE(startWithServer());
    const QString id = uuid();
    const ChatMessage received =
        store(bob.database, *bobEngine, bob.kivoId, id, Stored{alice.kivoId, bob.kivoId});
    // The refusal leaves no trace in the database, so the test waits for its log line. The log is
    // cleared first, or a line from before could end the wait too early.
    VerboseLogs verbose;
    LogCapture::instance().clear();
    const qint64 at = now() - 5;
    const QString carol = QStringLiteral("carol");
    // No engine runs for carol, so the event is built here and sent directly, without a status
    // message from a client.
    ASSERT_TRUE(relay->notify(
        bob.kivoId, StatusRelay::eventOf(QStringLiteral("deleted; reason=recall"), carol, at, {}), id));
    ASSERT_TRUE(processEventsUntil(
        [] { return LogCapture::instance().contains(QStringLiteral("Ignoring a recall of message:")); },
        10000));
    ChatMessage row = rowOf(bob.database, id);
    EXPECT_EQ(row.text, received.text);
    EXPECT_EQ(row.recallStatus, 0);
    EXPECT_EQ(historyRowsIn(bob.database, received.id), 0);

    // The same event with the sender's name is accepted, which shows that the name decided the
    // outcome and that the refused report did not block the later one.
    ASSERT_TRUE(relay->notify(
        bob.kivoId, StatusRelay::eventOf(QStringLiteral("deleted; reason=recall"), alice.kivoId, at + 1, {}),
        id));
    ASSERT_TRUE(processEventsUntil([&] { return rowOf(bob.database, id).recallStatus == 2; }, 10000));
    EXPECT_EQ(rowOf(bob.database, id).text, QStringLiteral("Message recalled by the sender"));
    EXPECT_EQ(historyRowsBy(bob.database, received.id, 12, alice.kivoId), 1);
    EXPECT_EQ(historyRowsBy(bob.database, received.id, 12, carol), 0);
}

// Bob reads Alice's message: his opened status reaches Alice as the server's
// report, and her sent copy moves to "Read".
TEST_F(ChatEngineNotifications, AnOpenedStatusMovesTheSendersCopyToRead)
{
    ASSERT_NO_FATAL_FAILURE(startWithServer());
    const QString id = uuid();
    const ChatMessage sent =
        store(alice.database, *aliceEngine, alice.kivoId, id, {alice.kivoId, bob.kivoId});
    ChatMessage received = store(bob.database, *bobEngine, bob.kivoId, id, {alice.kivoId, bob.kivoId});
    std::vector<std::tuple<QString, QString, int>> changes;
    QObject::connect(
        aliceEngine.get(), &RiruDodevar::chatMessageStatusChanged,
        [&](const QString& to, const QString& uuid, int status) { changes.emplace_back(to, uuid, status); });

    actAs(bob);
    bobEngine->sendOpenedStatus(&received);
    const qint64 at = now() - 60;
    // The pair {1, 1} gives one opened out of one recipient, as the row's two counts show below.
    // With everyone done, the status goes to 298.
    ASSERT_TRUE(relay->relay(alice, bob.kivoId, id, {1, 1}, 0, at));
    ASSERT_TRUE(processEventsUntil([&] { return rowOf(alice.database, id).deliveryStatus == 298; }, 10000));
    const ChatMessage row = rowOf(alice.database, id);
    EXPECT_EQ(row.readAt, localAt(alice, at));
    EXPECT_EQ(row.openedRecipientCount, 1);
    EXPECT_EQ(row.totalRecipientCount, 1);
    EXPECT_EQ(historyRowsBy(alice.database, sent.id, 6, bob.kivoId), 1);
    ASSERT_EQ(changes.size(), 1u);
    // The signal names the recipient, the message and the new status, and it comes once.
    EXPECT_EQ(changes[0], std::make_tuple(bob.kivoId, id, 298));
}

// The server's opened reports for a message to a group of five, in the order
// they arrive; a late, lower count is old news.
TEST_F(ChatEngineNotifications, OpenedReportsOfAGroupMessageCountUpToRead)
{
    ASSERT_NO_FATAL_FAILURE(startWithServer());
    const QString id = uuid();
    const ChatMessage sent =
        store(alice.database, *aliceEngine, alice.kivoId, id, {alice.kivoId, QStringLiteral("ward-7")});
    // One report and the whole state expected after it; readRows is the total number of history
    // rows so far.
    struct Step
    {
        const char* by;
        int count;
        int status;
        int opened;
        int readRows;
        bool readAtSet;
    };
    // Two of five leaves the status at 200 and sets no read time. Five of five moves it to 298 and
    // sets the time. The same report again adds nothing, and dave's count of 3 is below the 5
    // already stored, so he does not even get a history row.
    const Step steps[] = {
        {"carol", 2, 200, 2, 1, false},
        {"erin", 5, 298, 5, 2, true},
        {"erin", 5, 298, 5, 2, true},
        {"dave", 3, 298, 5, 2, true},
    };
    qint64 at = now() - 100;
    for (const Step& step : steps) {
        // The time grows with every step, so dave's report carries the newest time of all; it is
        // his lower count that makes it old.
        const QByteArray event = "id=opened; by=" + QByteArray(step.by) +
                                 "; rcount=5; count=" + QByteArray::number(step.count) +
                                 "; at=" + QByteArray::number(++at);
        ASSERT_TRUE(relay->notify(alice.kivoId, event, id)) << event.constData();
        // Each report runs on the GUI thread after its answer; an answered
        // report that changes nothing is given time to show that it does not.
        processEventsUntil(
            [&] {
                // Waits for both the history row and the count. For the last two steps this holds
                // from the start, so the wait ends at once and the extra time after it does the
                // work. The result is not asserted, because the checks below say more about what
                // went wrong.
                return historyRowsIn(alice.database, sent.id) == step.readRows &&
                       rowOf(alice.database, id).openedRecipientCount == step.opened;
            },
            5000);
        processEventsFor(100);
        const ChatMessage row = rowOf(alice.database, id);
        EXPECT_EQ(row.deliveryStatus, step.status) << event.constData();
        EXPECT_EQ(row.openedRecipientCount, step.opened) << event.constData();
        // The total comes from the rcount field of the report and not from any stored member list.
        EXPECT_EQ(row.totalRecipientCount, 5) << event.constData();
        EXPECT_EQ(historyRowsIn(alice.database, sent.id), step.readRows) << event.constData();
        EXPECT_EQ(row.readAt != 0, step.readAtSet) << event.constData();
    }
    EXPECT_EQ(historyRowsBy(alice.database, sent.id, 6, QStringLiteral("carol")), 1);
}

// A recipient's own status report (its presence word and a code) moves a
// message to one recipient forward only; a group message keeps its status.
// Each report is recorded in the history, but never one about the user.
TEST_F(ChatEngineNotifications, RecipientStatusReportsOnlyMoveAStatusForward)
{
    ASSERT_NO_FATAL_FAILURE(startWithServer());
    // The status the sent copy starts with, the report that arrives, and what the row must show
    // afterwards.
    struct Case
    {
        int stored;
        int reported;
        const char* word;
        int recipients;
        int expected;
        const char* expectedText;
    };
    // Forward does not mean a higher number: 202 moves to 200, while 298 stays when 200 arrives.
    // With three recipients 202 stays as it is, since one person's report does not speak for the
    // group. Where the status does not move, the row's text stays empty too.
    const Case cases[] = {
        // "Delivered" after "Read" changes nothing.
        {298, 200, "online", 1, 298, ""},
        {202, 200, "online", 1, 200, "online"},
        {0, 404, "offline", 1, 404, "offline"},
        {202, 480, "away", 1, 480, "away"},
        // An error never takes a delivered message back.
        {200, 480, "away", 1, 200, ""},
        {202, 200, "online", 3, 202, ""},
    };
    // A report about the user itself is not the recipient's.
    const QString own = uuid();
    const ChatMessage ownMessage =
        store(alice.database, *aliceEngine, alice.kivoId, own, {alice.kivoId, bob.kivoId});
    const qint64 at = now() - 30;
    // Sent before all the others, so when the last of them has been recorded this one has had its
    // turn, and its missing history row means it was ignored.
    ASSERT_TRUE(relay->notify(alice.kivoId,
                              "id=recipient-status; recipient-id=alice; status=online; status-code=200; at=" +
                                  QByteArray::number(at) + "; rcount=1",
                              own));
    std::vector<ChatMessage> messages;
    for (const Case& c : cases) {
        Stored s{alice.kivoId, bob.kivoId};
        s.deliveryStatus = c.stored;
        messages.push_back(store(alice.database, *aliceEngine, alice.kivoId, uuid(), s));
        const QByteArray event = "id=recipient-status; recipient-id=bob; status=" + QByteArray(c.word) +
                                 "; status-code=" + QByteArray::number(c.reported) +
                                 "; at=" + QByteArray::number(at) +
                                 "; rcount=" + QByteArray::number(c.recipients);
        ASSERT_TRUE(relay->notify(alice.kivoId, event, messages.back().metadata.uuid)) << event.constData();
    }
    // Only the last message is waited for; the test relies on the reports being handled in the
    // order they were sent.
    ASSERT_TRUE(
        processEventsUntil([&] { return historyRowsIn(alice.database, messages.back().id) == 1; }, 10000));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const ChatMessage row = rowOf(alice.database, messages[i].metadata.uuid);
        EXPECT_EQ(row.deliveryStatus, c.expected) << "case " << i;
        EXPECT_EQ(row.statusText, QString::fromLatin1(c.expectedText)) << "case " << i;
        // The history gets the reported code even in the cases that leave the row's status alone,
        // and it keeps the presence word there as well.
        EXPECT_EQ(historyRowsBy(alice.database, row.id, c.reported, bob.kivoId), 1) << "case " << i;
        EXPECT_EQ(value(alice,
                        QStringLiteral("SELECT status_text FROM message_status_log WHERE message_id = ?"),
                        {row.id})
                      .toString(),
                  QString::fromLatin1(c.word))
            << "case " << i;
    }
    EXPECT_EQ(historyRowsIn(alice.database, ownMessage.id), 0);
    EXPECT_EQ(rowOf(alice.database, own).deliveryStatus, 200);
}

// Bob deletes two messages on his phone; his desk hears of each from the
// server. The conversation counts as deleted once its last ordinary message
// is, and the views hear that before the message's own deletion.
TEST_F(ChatEngineNotifications, ADeletionOnOneDeviceReachesTheUsersOtherDevice)
{
    ASSERT_NO_FATAL_FAILURE(startWithServer());
    ASSERT_NO_FATAL_FAILURE(startDesk(bob));
    const QString first = uuid();
    const QString second = uuid();
    Stored s{alice.kivoId, bob.kivoId};
    // Both desk copies go into one conversation, so that deleting the first leaves an ordinary
    // message and deleting the second leaves none.
    s.conversationId = deskEngine->createConversation(alice.kivoId, QStringLiteral("Rounds")).id;
    store(desk, *deskEngine, bob.kivoId, first, s);
    s.withAttachment = true;
    const ChatMessage withFile = store(desk, *deskEngine, bob.kivoId, second, s);
    // Loaded before the deletion, which removes the rows that hold the paths.
    core::connect::ChatMessageAttachmentList files;
    ASSERT_EQ(DBHelperConversation::getAttachmentsWithMessageId(withFile.id, &files, desk), 1);
    ChatMessage onPhone[] = {store(bob.database, *bobEngine, bob.kivoId, first, {alice.kivoId, bob.kivoId}),
                             store(bob.database, *bobEngine, bob.kivoId, second, {alice.kivoId, bob.kivoId})};

    ASSERT_EQ(recountedUnread(*deskEngine, desk), 2);
    std::vector<int> unreadChanged;
    QObject::connect(deskEngine.get(), &RiruDodevar::conversationUnreadCountChanged,
                     [&](int id) { unreadChanged.push_back(id); });
    // Three signals write into one list, so the comparison covers their order as well as their
    // number.
    QStringList heard;
    QObject::connect(deskEngine.get(), &RiruDodevar::conversationDeleted,
                     [&](int id) { heard.append(QStringLiteral("conversation %1").arg(id)); });
    QObject::connect(deskEngine.get(), &RiruDodevar::chatMessageDeletedInConversation,
                     [&](const QString& uuid, int id) {
                         heard.append(QStringLiteral("message %1 %2").arg(uuid).arg(id));
                     });
    QObject::connect(deskEngine.get(), &RiruDodevar::chatMessageAttachmentDeleted,
                     [&](const QString& uuid) { heard.append(QStringLiteral("attachment ") + uuid); });

    actAs(bob);
    bobEngine->deleteMessage(&onPhone[0]);
    // The report goes out in Bob's own name, as sender and as receiver: the phone's deletion comes
    // back to the same user, and the desk is where the test looks for it.
    ASSERT_TRUE(relay->relay(bob, bob.kivoId, first));
    ASSERT_TRUE(processEventsUntil([&] { return rowOf(desk, first).deleted == 2; }, 10000));
    // With one message left, only the message's deletion is heard; the conversation stays active
    // and the unread count falls from 2 to 1.
    EXPECT_EQ(heard, QStringList{QStringLiteral("message %1 %2").arg(first).arg(s.conversationId)});
    EXPECT_EQ(conversationStatus(desk, s.conversationId), Conversation::Active);
    EXPECT_EQ(deskEngine->unreadCount(), 1);
    EXPECT_EQ(unreadChanged, std::vector<int>{s.conversationId});

    heard.clear();
    bobEngine->deleteMessage(&onPhone[1]);
    ASSERT_TRUE(relay->relay(bob, bob.kivoId, second));
    ASSERT_TRUE(processEventsUntil([&] { return rowOf(desk, second).deleted == 2; }, 10000));
    // The conversation comes first, then the message, then its attachment. A view that handled the
    // message first would still take the conversation for an active one.
    EXPECT_EQ(heard, (QStringList{QStringLiteral("conversation %1").arg(s.conversationId),
                                  QStringLiteral("message %1 %2").arg(second).arg(s.conversationId),
                                  QStringLiteral("attachment ") + second}));
    EXPECT_EQ(conversationStatus(desk, s.conversationId), Conversation::Deleted);
    EXPECT_EQ(attachmentRows(desk, withFile.id), 0);
    EXPECT_FALSE(QFile::exists(files[0]->localPath));
    EXPECT_FALSE(QFile::exists(files[0]->decryptedPath));

    // A repeated report finds the deletion done.
    heard.clear();
    // Sent directly, as the phone has nothing more to delete.
    ASSERT_TRUE(relay->notify(bob.kivoId, "id=deleted; reason=user; again=1", second));
    processEventsFor(300);
    EXPECT_TRUE(heard.isEmpty());
}

// Bob acknowledges Alice's message: his acknowledgement copy reaches Alice as
// the server's report under "ac-" and the uuid. Her copy records who
// acknowledged, counts again as not yet archived (an archive server keeps
// her messages), and the sound plays.
TEST_F(ChatEngineNotifications, ARecipientsAcknowledgementIsRecordedOnTheSentCopy)
{
    ASSERT_NO_FATAL_FAILURE(startWithServer());
    archive.servers = QStringList{QStringLiteral("store-1")};
    // The engine needs both the archive object, which lists a server, and the enabled setting
    // before the sent copy can count as waiting for the archive.
    aliceEngine->setArchivePush(&archive);
    aliceEngine->setKivoStorEnabled(true);
    RecordingSound sound;
    aliceEngine->setSoundPlayer(&sound);
    const QString id = uuid();
    const ChatMessage sent =
        store(alice.database, *aliceEngine, alice.kivoId, id, {alice.kivoId, bob.kivoId});
    Stored s{alice.kivoId, bob.kivoId};
    s.selfDeliveryStatus = 0;
    const ChatMessage received = store(bob.database, *bobEngine, bob.kivoId, id, s);
    std::vector<std::pair<QString, QString>> acks;
    QObject::connect(aliceEngine.get(), &RiruDodevar::chatAckReceived,
                     [&](const QString& by, const QString& uuid) { acks.emplace_back(by, uuid); });

    actAs(bob);
    bobEngine->sendAck(received);
    const qint64 at = now() - 20;
    // The report names the message with the "ac-" prefix, and the engine has to strip it to find
    // the row; the signal checked below carries the plain uuid.
    ASSERT_TRUE(relay->relay(alice, bob.kivoId, QStringLiteral("ac-") + id, {1, 1}, 0, at));
    // The wait is for the signal and the row is read right after it, so the row must be written
    // before the acknowledgement is announced.
    ASSERT_TRUE(processEventsUntil([&] { return !acks.empty(); }, 10000));
    const ChatMessage row = rowOf(alice.database, id);
    EXPECT_EQ(row.ackReceivedAt, localAt(alice, at));
    EXPECT_EQ(row.ackedRecipientCount, 1);
    // Stays 0 because this field is for the user's own acknowledgement; another person's goes into
    // ackReceivedAt and the count of those who acknowledged.
    EXPECT_EQ(row.ackSentAt, 0u);
    EXPECT_EQ(
        value(alice, QStringLiteral("SELECT is_rev_dirty FROM message WHERE id = ?"), {sent.id}).toInt(), 1);
    EXPECT_EQ(historyRowsBy(alice.database, sent.id, 5, bob.kivoId), 1);
    EXPECT_EQ(sound.played, std::vector<ChatSoundPlayer::Event>{ChatSoundPlayer::AckMessageEvent});
    EXPECT_EQ(acks, (std::vector<std::pair<QString, QString>>{{bob.kivoId, id}}));
}

// What the user did on another device is the user's own doing here: an
// acknowledgement owes nothing more and no longer counts as urgent; a read
// message is read once, and this device owes no opened status for it.
TEST_F(ChatEngineNotifications, TheUsersOwnActionsOnAnotherDeviceAreTakenOver)
{
    ASSERT_NO_FATAL_FAILURE(startWithServer());
    ASSERT_NO_FATAL_FAILURE(startDesk(bob));
    RecordingSound sound;
    deskEngine->setSoundPlayer(&sound);
    const QString id = uuid();
    Stored s{alice.kivoId, bob.kivoId};
    s.priority = ChatMessage::Urgent;
    const ChatMessage message = store(desk, *deskEngine, bob.kivoId, id, s);
    actAs(bob);
    KivoUserDao::setMyId(bob.kivoId);
    ASSERT_EQ(recountedUrgent(*deskEngine, desk), 1);
    std::vector<int> urgent;
    std::vector<int> unreadChanged;
    QObject::connect(deskEngine.get(), &RiruDodevar::urgentCountChanged, [&](int v) { urgent.push_back(v); });
    QObject::connect(deskEngine.get(), &RiruDodevar::conversationUnreadCountChanged,
                     [&](int id) { unreadChanged.push_back(id); });

    const qint64 at = now() - 40;
    // The reporter is the same user who is signed in here, and that alone makes it the user's own
    // acknowledgement and not a recipient's.
    ASSERT_TRUE(relay->notify(bob.kivoId, "id=acked; by=bob; rcount=1; count=1; at=" + QByteArray::number(at),
                              QStringLiteral("ac-") + id));
    ASSERT_TRUE(processEventsUntil([&] { return rowOf(desk, id).ackSentAt != 0; }, 10000));
    ChatMessage row = rowOf(desk, id);
    EXPECT_EQ(row.ackSentAt, localAt(bob, at));
    // Both times are set: with only the first, the acknowledgement would look as if it still had
    // to be sent from this device.
    EXPECT_EQ(row.ackSentToServerAt, localAt(bob, at));
    // Status 9 with no user id, where another person's acknowledgement is recorded as 5 with that
    // person's id.
    EXPECT_EQ(historyRowsBy(desk, message.id, 9, QString()), 1);
    EXPECT_EQ(urgent, std::vector<int>{0});
    EXPECT_TRUE(sound.played.empty());

    // Two opened reports one second apart. The first sets the read time and the second must not
    // move it, add a history row or signal the unread count again.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(relay->notify(
            bob.kivoId, "id=opened; by=bob; rcount=1; count=1; at=" + QByteArray::number(at + i), id));
    ASSERT_TRUE(processEventsUntil([&] { return rowOf(desk, id).readAt != 0; }, 10000));
    // The condition above is met by the first report, so the second gets some time of its own to
    // be handled.
    processEventsFor(200);
    row = rowOf(desk, id);
    EXPECT_EQ(row.readAt, localAt(bob, at));
    // Marked as sent, so this device does not send an opened status for a message read elsewhere.
    EXPECT_TRUE(row.openedSent);
    EXPECT_EQ(historyRowsBy(desk, message.id, 6, QString()), 1);
    EXPECT_EQ(unreadChanged, std::vector<int>{message.conversationId});
}

// In a conversation carried through a role, whoever else holds the role acts
// for the user; the conversation's contact is a recipient like any other.
TEST_F(ChatEngineNotifications, InARoleConversationAnotherHolderActsForTheUser)
{
    ASSERT_NO_FATAL_FAILURE(startWithServer());
    struct Case
    {
        const char* by;
        bool sentByUser;
        // Read as the user's own: readAt from the report, a "Read" row by the holder.
        bool ownRead;
    };
    // In the first case the role wrote to Alice and carol read it, which counts as Alice's own
    // reading. In the second Alice wrote to the role and the role itself reports, so it counts as
    // a recipient.
    const Case cases[] = {
        {"carol", false, true},
        {"role-er", true, false},
    };
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, QStringLiteral("role-er"), bob.publicKey(), SipContact::Group));
    // Created here with its type and passed to store by id, because store would create a
    // conversation without naming a type.
    const int role =
        aliceEngine
            ->createConversation(QStringLiteral("role-er"), QStringLiteral("Triage"),
                                 Conversation::RoleBroadcast)
            .id;
    actAs(alice);
    const qint64 at = now() - 50;
    for (const Case& c : cases) {
        const QString id = uuid();
        Stored s = c.sentByUser ? Stored{alice.kivoId, QStringLiteral("role-er")}
                                : Stored{QStringLiteral("role-er"), alice.kivoId};
        s.conversationId = role;
        const ChatMessage message = store(alice.database, *aliceEngine, alice.kivoId, id, s);
        ASSERT_TRUE(relay->notify(
            alice.kivoId,
            "id=opened; by=" + QByteArray(c.by) + "; rcount=1; count=1; at=" + QByteArray::number(at), id));
        ASSERT_TRUE(processEventsUntil([&] { return historyRowsIn(alice.database, message.id) == 1; }, 10000))
            << c.by;
        const ChatMessage row = rowOf(alice.database, id);
        EXPECT_EQ(row.readAt, localAt(alice, at)) << c.by;
        // Unlike the user's own action on another device, which is recorded without an id, the row
        // names the holder who acted.
        EXPECT_EQ(historyRowsBy(alice.database, message.id, 6, QString::fromLatin1(c.by)), 1) << c.by;
        EXPECT_EQ(row.openedSent, c.ownRead) << c.by;
        // Reading on the user's behalf sets openedSent and leaves the delivery status at 200;
        // opening by the contact moves the sent copy to 298 and leaves openedSent unset.
        EXPECT_EQ(row.deliveryStatus, c.ownRead ? 200 : 298) << c.by;
    }
}

// The presence word of a recipient-status report that disagrees with the
// stored presence of that recipient asks the server again, once.
TEST_F(ChatEngineNotifications, ARecipientsPresenceThatDisagreesIsAskedForAgain)
{
    ASSERT_NO_FATAL_FAILURE(startWithServer());
    ASSERT_TRUE(
        KxDatabase::openDefaultInstance(home.filePath(QStringLiteral("alice.db")).toUtf8().constData(),
                                        hexKey.c_str(), KxDatabase::RawHexKey, nullptr, false));
    // Takes the place of the default web client and keeps the requests, so the test can count them
    // and look at the last one.
    RecordingWebClient web;
    kx::web::WebClient::setDefaultInstance(&web);
    KivoUser known;
    known.kivoId = bob.kivoId;
    ASSERT_TRUE(KivoUserDao::insertOrUpdateWithoutFavouriteAndSipContact(known, alice.database));
    QSqlQuery(alice.database)
        .exec(QStringLiteral("UPDATE kivo_user SET presence_status = 1 WHERE kivo_id = 'bob'"));

    struct Case
    {
        const char* recipient;
        const char* word;
        bool asks;
    };
    // For bob, "online" agrees with the stored presence, so nothing is asked. Carol has no stored
    // presence to disagree with. Only "away" for bob contradicts the row and leads to a request.
    const Case cases[] = {{"bob", "online", false}, {"carol", "away", false}, {"bob", "away", true}};
    const qint64 at = now() - 10;
    std::vector<int> messageIds;
    for (const Case& c : cases) {
        const QString id = uuid();
        messageIds.push_back(
            store(alice.database, *aliceEngine, alice.kivoId, id, {alice.kivoId, bob.kivoId}).id);
        // Requests are counted as a difference, so each case answers only for its own.
        const std::size_t before = web.requests.size();
        ASSERT_TRUE(relay->notify(alice.kivoId,
                                  "id=recipient-status; recipient-id=" + QByteArray(c.recipient) +
                                      "; status=" + QByteArray(c.word) +
                                      "; status-code=200; at=" + QByteArray::number(at) + "; rcount=2",
                                  id));
        ASSERT_TRUE(
            processEventsUntil([&] { return historyRowsIn(alice.database, messageIds.back()) == 1; }, 10000));
        // Compared as soon as the history row is there, so a request belonging to this report must
        // have been made by then.
        ASSERT_EQ(web.requests.size() - before, c.asks ? 1u : 0u) << c.recipient << " " << c.word;
        if (c.asks) {
            EXPECT_EQ(web.last().path, "/services/get_presence_status");
            EXPECT_EQ(kx::json::stringValue(web.last().data, "kivo_id"), "bob");
        }
    }
    // The client is a local object, so the default must stop pointing to it before the test
    // returns.
    kx::web::WebClient::setDefaultInstance(nullptr);
}

// A report the store refuses (here a trigger stands for a full disk or a
// locked file) is neither recorded in the history nor announced.
TEST_F(ChatEngineNotifications, AReportTheStoreRefusesIsNotAnnounced)
{
    ASSERT_NO_FATAL_FAILURE(startWithServer());
    actAs(bob);
    const QString refused = uuid();
    // The control message. Its report is sent last, and once it has been applied the refused ones
    // before it have been handled as well.
    const QString taken = uuid();
    Stored s{alice.kivoId, bob.kivoId};
    s.priority = ChatMessage::Urgent;
    const ChatMessage message = store(bob.database, *bobEngine, bob.kivoId, refused, s);
    store(bob.database, *bobEngine, bob.kivoId, taken, {alice.kivoId, bob.kivoId});
    // The trigger aborts every update of this one row and touches no other table. A history row
    // could still be inserted, so its absence shows that the engine gave up after the failed
    // update.
    ASSERT_TRUE(QSqlQuery(bob.database)
                    .exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON message WHEN OLD.id = %1 "
                                         "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                              .arg(message.id)));
    // Each announcement a report could cause writes into the same list, so a single comparison
    // shows that none came for the refused message.
    QStringList heard;
    QObject::connect(
        bobEngine.get(), &RiruDodevar::chatMessageStatusChanged,
        [&](const QString&, const QString& uuid, int) { heard.append(QStringLiteral("status ") + uuid); });
    QObject::connect(
        bobEngine.get(), &RiruDodevar::chatAckReceived,
        [&](const QString&, const QString& uuid) { heard.append(QStringLiteral("ack ") + uuid); });
    QObject::connect(bobEngine.get(), &RiruDodevar::chatMessageDeletedInConversation,
                     [&](const QString& uuid, int) { heard.append(QStringLiteral("deleted ") + uuid); });
    QObject::connect(bobEngine.get(), &RiruDodevar::urgentCountChanged,
                     [&](int) { heard.append(QStringLiteral("urgent")); });

    const QByteArray at = QByteArray::number(now() - 5);
    // A recall, the user's own acknowledgement, the user's own reading and a deletion: each wants
    // to change the row in a different way, and each must stop at the refusal.
    const QByteArray events[] = {"id=deleted; reason=recall; by=alice; at=" + at,
                                 "id=acked; by=bob; rcount=1; count=1; at=" + at,
                                 "id=opened; by=bob; rcount=1; count=1; at=" + at, "id=deleted; reason=user"};
    for (const QByteArray& event : events)
        ASSERT_TRUE(relay->notify(bob.kivoId, event, refused)) << event.constData();
    ASSERT_TRUE(relay->notify(bob.kivoId, "id=deleted; reason=recall; by=alice; at=" + at, taken));
    ASSERT_TRUE(processEventsUntil([&] { return rowOf(bob.database, taken).recallStatus == 2; }, 10000));
    // The recall of the other message is announced as usual, and without an "urgent" entry, since
    // that message was stored with normal priority.
    EXPECT_EQ(heard, QStringList{QStringLiteral("status ") + taken});
    EXPECT_EQ(historyRowsIn(bob.database, message.id), 0);
    const ChatMessage row = rowOf(bob.database, refused);
    EXPECT_EQ(row.recallStatus, 0);
    EXPECT_EQ(row.deleted, 0);
    EXPECT_EQ(row.text, message.text);
}

} // namespace
