// The main road end to end: two users' sessions (kivo-headless processes)
// log in to the local test service over HTTPS, register with a real Kamailio
// and exchange chat messages through their chat engines.

#include "EndToEndFixture.h"

#include "RawSipPeer.h"
#include "WireTap.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QUuid>

#include <algorithm>
#include <functional>


namespace {

using kivo::test::EndToEnd;
namespace testservice = kivo::testservice;
using kivo::test::HeadlessProcess;
using kivo::test::KamailioHarness;
using kivo::test::RawSipPeer;
using kivo::test::WireTap;

constexpr int Sending = 0;
constexpr int Delivered = 200;
constexpr int WaitingForRecipient = 202;
constexpr int Read = 298;

QString canary()
{
    return QStringLiteral("canary-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

qint64 nowSecs()
{
    return QDateTime::currentSecsSinceEpoch();
}

// Statuses only move forward: Sending, then Waiting or Delivered, then Read.
// A failure on the way is a try that failed (the message is sent again);
// once delivered, no failure may follow.
bool movesForward(std::vector<int> codes)
{
    auto rank = [](int code) {
        switch (code) {
        case Sending:
            return 0;
        case WaitingForRecipient:
            return 1;
        case Delivered:
            return 2;
        case Read:
            return 3;
        default:
            return -1;
        }
    };
    int last = -1;
    for (const int code : codes) {
        if (rank(code) < 0) {
            if (last >= rank(Delivered))
                return false;
            continue;
        }
        if (rank(code) < last)
            return false;
        last = rank(code);
    }
    return true;
}

TEST_F(EndToEnd, ATextIsStoredDecryptedForTheRecipientAndIsReadAndNothingLeaksToDisk)
{
    aliceSession = startSession(alice);
    ASSERT_TRUE(aliceSession);
    bobSession = startSession(bob);
    ASSERT_TRUE(bobSession);

    const QString text = canary();
    const qint64 before = nowSecs();
    const QString uuid = send(*aliceSession, bob.kivoId, text);
    ASSERT_FALSE(uuid.isEmpty());
    // Bob's layer took the recipient copy: delivered.
    const QJsonObject delivered = waitForStatus(*aliceSession, uuid, Delivered);
    EXPECT_EQ(delivered.value(QStringLiteral("status")).toString(), QStringLiteral("Delivered"))
        << aliceSession->transcript().toStdString();
    const std::vector<int> codes = statusCodes(*aliceSession, uuid);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), Sending);

    const QJsonObject received = bobSession->waitFor(QStringLiteral("message-received"), withText(text));
    EXPECT_FALSE(received.isEmpty()) << bobSession->transcript().toStdString();
    EXPECT_EQ(received.value(QStringLiteral("from")).toString(), alice.kivoId);
    EXPECT_EQ(received.value(QStringLiteral("uuid")).toString(), uuid);
    EXPECT_FALSE(received.value(QStringLiteral("conversation")).toString().isEmpty());
    const qint64 time = received.value(QStringLiteral("time")).toVariant().toLongLong();
    EXPECT_GE(time, before - 1);
    EXPECT_LE(time, nowSecs() + 1);
    bobSession->command(QStringLiteral("read ") + uuid);
    const bool read = !waitForStatus(*aliceSession, uuid, Read).isEmpty();
    EXPECT_TRUE(movesForward(statusCodes(*aliceSession, uuid))) << aliceSession->transcript().toStdString();

    ASSERT_EQ(aliceSession->logout(), 0) << aliceSession->standardError().constData();
    ASSERT_EQ(bobSession->logout(), 0) << bobSession->standardError().constData();
    EXPECT_FALSE(aliceSession->waitFor(QStringLiteral("logged-out")).isEmpty());
    EXPECT_FALSE(bobSession->waitFor(QStringLiteral("logged-out")).isEmpty());

    // Nothing on disk holds the text in clear (the whole temporary home: data,
    // logs, settings, temporary files); the databases are not readable without their key.
    EXPECT_EQ(filesHolding({home.path()}, text.toUtf8()), QStringList());
    for (const User* user : {&alice, &bob}) {
        const QString file = QDir(user->dataDir).filePath(user->kivoId + QStringLiteral("/kivo.db"));
        ASSERT_TRUE(QFile::exists(file));
        const kivo::test::CommandResult plain = kivo::test::runCommand(
            QStringLiteral("sqlite3"), {file, QStringLiteral("SELECT COUNT(*) FROM sqlite_master;")});
        EXPECT_FALSE(plain.succeeded()) << plain.out.toStdString();
    }
    // Alice's own database holds her sent message, read.
    {
        QSqlDatabase db = openDatabaseOf(alice);
        const QVariantList sent =
            row(db, QStringLiteral("SELECT message, to_user_id, delivery_status FROM message WHERE uuid = ?"), {uuid});
        ASSERT_EQ(sent.size(), 3);
        EXPECT_EQ(sent[0].toString(), text);
        EXPECT_EQ(sent[1].toString(), bob.kivoId);
        EXPECT_EQ(sent[2].toInt(), Read);
        db.close();
    }

    // Bob's database holds it decrypted, from Alice, in their conversation, at its time.
    {
        QSqlDatabase db = openDatabaseOf(bob);
        const QVariantList message = row(db,
                                         QStringLiteral("SELECT message, from_user_id, timestamp, conversation_id "
                                                        "FROM message WHERE uuid = ?"),
                                         {uuid});
        ASSERT_EQ(message.size(), 4);
        EXPECT_EQ(message[0].toString(), text);
        EXPECT_EQ(message[1].toString(), alice.kivoId);
        EXPECT_EQ(message[2].toLongLong(), time);
        const QVariantList conversation =
            row(db, QStringLiteral("SELECT contact_kivo_id, conversation_uuid FROM conversation WHERE id = ?"),
                {message[3]});
        ASSERT_EQ(conversation.size(), 2);
        EXPECT_EQ(conversation[0].toString(), alice.kivoId);
        EXPECT_EQ(conversation[1].toString(), received.value(QStringLiteral("conversation")).toString());
        EXPECT_EQ(row(db, QStringLiteral("SELECT COUNT(*) FROM message WHERE uuid = ?"), {uuid}).value(0).toInt(), 1);
        db.close();
    }

    EXPECT_TRUE(read) << aliceSession->transcript().toStdString();
}

// A message asked for before the contact list came waits for it: the
// recipient's row in that list is what the message is addressed by.
TEST_F(EndToEnd, AMessageAskedForBeforeTheContactListCameWaitsForIt)
{
    service.addFault(QStringLiteral("get_paged_contacts"), kivo::test::Fault::hold(), -1);
    aliceSession = startSession(alice);
    ASSERT_TRUE(aliceSession);
    const size_t from = aliceSession->eventCount();
    aliceSession->command(QStringLiteral("send %1 %2").arg(bob.kivoId, canary()));
    // Commands are taken in order: once this one failed, the send was taken.
    aliceSession->command(QStringLiteral("read no-such-message"));
    ASSERT_FALSE(aliceSession->waitFor(QStringLiteral("command-failed"), {}, 20000, from).isEmpty());
    ASSERT_TRUE(kivo::test::processEventsUntil(
        [&] { return service.requestCount(QStringLiteral("get_paged_contacts")) > 0; }, 10000));
    EXPECT_TRUE(aliceSession->events(QStringLiteral("message-sent")).empty()) << aliceSession->transcript().toStdString();

    service.clearFaults();
    ASSERT_GT(service.releaseHeld(QStringLiteral("get_paged_contacts")), 0);
    const QString uuid =
        aliceSession->waitFor(QStringLiteral("message-sent"), {}, 20000, from).value(QStringLiteral("uuid")).toString();
    ASSERT_FALSE(uuid.isEmpty()) << aliceSession->transcript().toStdString();
    // Bob is away: the service keeps it for him.
    EXPECT_FALSE(waitForStatus(*aliceSession, uuid, WaitingForRecipient)
                     .isEmpty())
        << aliceSession->transcript().toStdString();
    EXPECT_TRUE(movesForward(statusCodes(*aliceSession, uuid))) << aliceSession->transcript().toStdString();
}

TEST_F(EndToEnd, AMessageToAnAbsentUserWaitsAndArrivesThroughTheDumpOnce)
{
    aliceSession = startSession(alice);
    ASSERT_TRUE(aliceSession);
    const QString text = canary();
    const QString uuid = send(*aliceSession, bob.kivoId, text);
    ASSERT_FALSE(uuid.isEmpty());
    // The service kept it for Bob.
    EXPECT_FALSE(waitForStatus(*aliceSession, uuid, WaitingForRecipient)
                     .isEmpty())
        << aliceSession->transcript().toStdString();
    EXPECT_TRUE(serviceSip->waitFor([&] { return serviceSip->storedCount(bob.kivoId.toLatin1()) == 1; }));

    bobSession = startSession(bob);
    ASSERT_TRUE(bobSession);
    // Handed over after Bob's registration; Alice is told by the service.
    EXPECT_TRUE(serviceSip->waitFor([&] { return serviceSip->storedCount(bob.kivoId.toLatin1()) == 0; }));
    EXPECT_TRUE(serviceSip->waitFor([&] {
        for (const auto& notify : serviceSip->notifies())
            if (notify.user == alice.kivoId.toLatin1() && notify.xEvent.startsWith("id=m-status") &&
                notify.status == 200)
                return true;
        return false;
    }));

    ASSERT_FALSE(bobSession->waitFor(QStringLiteral("message-received"), withText(text)).isEmpty())
        << bobSession->transcript().toStdString();
    ASSERT_EQ(bobSession->logout(), 0) << bobSession->standardError().constData();
    // A second login brings nothing new: the server's dump ends without it.
    bobSession = startSession(bob);
    ASSERT_TRUE(bobSession);
    EXPECT_FALSE(bobSession->waitFor(QStringLiteral("dump-finished")).isEmpty()) << bobSession->transcript().toStdString();
    EXPECT_TRUE(bobSession->events(QStringLiteral("message-received")).empty()) << bobSession->transcript().toStdString();
    ASSERT_EQ(bobSession->logout(), 0) << bobSession->standardError().constData();
    {
        QSqlDatabase db = openDatabaseOf(bob);
        EXPECT_EQ(row(db, QStringLiteral("SELECT COUNT(*) FROM message WHERE uuid = ?"), {uuid}).value(0).toInt(), 1);
        db.close();
    }

    EXPECT_FALSE(waitForStatus(*aliceSession, uuid, Delivered)
                     .isEmpty())
        << aliceSession->transcript().toStdString();
    EXPECT_TRUE(movesForward(statusCodes(*aliceSession, uuid)));
    ASSERT_EQ(aliceSession->logout(), 0) << aliceSession->standardError().constData();
    EXPECT_EQ(filesHolding({home.path()}, text.toUtf8()), QStringList());
}

// A server restart in the middle of Alice's messages to Bob: the first is
// delivered, `whileDown` more are sent while the server is away (their
// copies time out on Alice's side), `afterStart` more once it runs again.
// Every message arrives, exactly once and in the order written, no status
// goes back after "Delivered", and none is given up.
class EndToEndRestart : public EndToEnd
{
protected:
    void restart(const QStringList& sessionOptions, int whileDown, int afterStart,
                 const std::function<void()>& started = std::function<void()>())
    {
        aliceSession = startSession(alice, 0, sessionOptions);
        ASSERT_TRUE(aliceSession);
        bobSession = startSession(bob, 0, sessionOptions);
        ASSERT_TRUE(bobSession);
        QStringList texts{canary()};
        QStringList uuids{send(*aliceSession, bob.kivoId, texts.front())};
        ASSERT_TRUE(sawStatus(uuids.front(), Delivered, 20000));

        kamailio->stop();
        for (int i = 0; i < whileDown; ++i) {
            texts << canary();
            uuids << send(*aliceSession, bob.kivoId, texts.back());
            ASSERT_FALSE(uuids.back().isEmpty());
        }
        // While it is away, the copies time out on Alice's side.
        EXPECT_FALSE(aliceSession->waitFor(QStringLiteral("delivery-status"),
                                           [&](const QJsonObject& e) {
                                               return withUuid(uuids.at(1))(e) &&
                                                      e.value(QStringLiteral("code")).toInt() != Sending;
                                           },
                                           30000)
                         .isEmpty())
            << aliceSession->transcript().toStdString();
        QString error;
        ASSERT_TRUE(kamailio->start(&error)) << error.toStdString();
        if (started)
            started();
        for (int i = 0; i < afterStart; ++i) {
            texts << canary();
            uuids << send(*aliceSession, bob.kivoId, texts.back());
        }

        for (const QString& uuid : uuids.mid(1))
            EXPECT_TRUE(sawStatus(uuid, Delivered, 90000)) << aliceSession->transcript().toStdString();
        ASSERT_FALSE(bobSession->waitFor(QStringLiteral("message-received"), withText(texts.back()), 30000).isEmpty());
        for (const QString& uuid : uuids.mid(1)) {
            const std::vector<int> codes = statusCodes(*aliceSession, uuid);
            EXPECT_TRUE(movesForward(codes)) << aliceSession->transcript().toStdString();
            for (const int code : codes)
                EXPECT_LT(code, 1000) << "no message is given up: " << aliceSession->transcript().toStdString();
        }
        ASSERT_EQ(aliceSession->logout(), 0) << aliceSession->standardError().constData();
        ASSERT_EQ(bobSession->logout(), 0) << bobSession->standardError().constData();
        QStringList received;
        for (const QJsonObject& e : bobSession->events(QStringLiteral("message-received")))
            received << e.value(QStringLiteral("text")).toString();
        EXPECT_EQ(received, texts) << received.join(QLatin1Char(' ')).toStdString() << " for "
                                   << texts.join(QLatin1Char(' ')).toStdString();
        QSqlDatabase db = openDatabaseOf(bob);
        for (const QString& uuid : uuids)
            EXPECT_EQ(row(db, QStringLiteral("SELECT COUNT(*) FROM message WHERE uuid = ?"), {uuid}).value(0).toInt(), 1);
        db.close();
    }

    // Whether Alice heard that status of the message in time.
    bool sawStatus(const QString& uuid, int code, int timeoutMs)
    {
        return !waitForStatus(*aliceSession, uuid, code, timeoutMs).isEmpty();
    }
};

// The server kept the registrations: Alice's next try of each copy goes through.
TEST_F(EndToEndRestart, MessagesSentWhileTheServerIsDownArriveOnceAndInOrder)
{
    // Requests that time out within 64 × 25 ms while the server is away.
    restart({QStringLiteral("--sip-timer-t1"), QStringLiteral("25")}, 2, 0);
}

// A Kamailio that forgets every registration when it restarts (no location
// table): until each party has registered again, the server answers the
// sender's tries with time-outs, 503 and "Not Found" in quick turns. Those
// count once per registration cycle and are tried again after a pause, so
// every message still arrives, exactly once and in order, and none is given
// up; a message sent meanwhile waits behind the earlier one. The service
// keeps nothing for a user who is away: a kept message would reach Bob by
// the service's own way when he registers, in an order against Alice's
// later copies that is the service's, not the sender's.
class EndToEndForgetfulServer : public EndToEndRestart
{
protected:
    void adjust(KamailioHarness::Options* kamailioOptions, testservice::ServiceSip::Options* serviceOptions) override
    {
        kamailioOptions->keepRegistrationsAcrossRestart = false;
        serviceOptions->storeAndForward = false;
    }
};

TEST_F(EndToEndForgetfulServer, MessagesSentAroundARestartThatForgetsRegistrationsArriveOnceAndInOrder)
{
    // Requests that time out within 64 × 25 ms, and registrations the
    // sessions renew every few seconds, so they are known again soon after
    // the restart. (Not every 2 s: the registrar counts a binding's life in
    // whole seconds, so a 2 s one may lapse before its refresh at 1.8 s, and
    // the sender's tries, made at its own refreshes, keep meeting the gap.)
    // The service's channel to the proxy broke while the proxy was down;
    // then it registers again, as the real one does when the registrar
    // comes back.
    restart({QStringLiteral("--sip-timer-t1"), QStringLiteral("25"), QStringLiteral("--sip-registration-expiry"),
             QStringLiteral("4")},
            1, 1, [&] {
                serviceSip->renewConnections();
                QString error;
                EXPECT_TRUE(serviceSip->registerAgain(&error)) << error.toStdString();
            });
}

// What Alice puts on the wire (through a relay that records it) carries no
// plaintext. The recipient's layer checks what arrives: a body whose
// X-checksum does not match is refused with 406 and the sender sends it
// again; a body it cannot decrypt is refused with 493. (Requests to Alice do
// not pass the relay, and her layer takes NOTIFYs only from its proxy, so
// this test follows no status NOTIFY.)
TEST_F(EndToEnd, TheBodyOnTheWireIsEncryptedATamperedOneIsRefusedAndSentAgainAnUndecryptableOneRefused)
{
    WireTap tap(WireTap::Udp, kamailio->port());
    ASSERT_GT(tap.port(), 0);
    // The first MESSAGE transaction to Bob (and its retransmissions) gets a wrong checksum.
    auto branch = std::make_shared<QByteArray>();
    const QByteArray toBob = "MESSAGE sip:" + bob.kivoId.toLatin1() + "@";
    tap.setClientRewrite([branch, toBob](const QByteArray& datagram) {
        if (!datagram.startsWith(toBob))
            return datagram;
        const int via = datagram.indexOf(";branch=");
        const QByteArray thisBranch = via < 0 ? QByteArray() : datagram.mid(via, datagram.indexOf('\r', via) - via);
        if (branch->isEmpty())
            *branch = thisBranch;
        if (thisBranch != *branch)
            return datagram;
        QByteArray tampered = datagram;
        const int at = tampered.indexOf("X-checksum: ");
        if (at >= 0) {
            const int value = at + int(qstrlen("X-checksum: "));
            tampered[value] = tampered[value] == '0' ? '1' : '0';
        }
        return tampered;
    });
    aliceSession = startSession(alice, tap.port());
    ASSERT_TRUE(aliceSession);
    bobSession = startSession(bob);
    ASSERT_TRUE(bobSession);

    const QString text = canary();
    const QString uuid = send(*aliceSession, bob.kivoId, text);
    ASSERT_FALSE(uuid.isEmpty());
    QString refused;
    // On Alice's wire: MESSAGEs to Bob under the message's Call-ID, none with the text in it.
    auto wire = [&] {
        QByteArray bytes;
        for (const WireTap::Chunk& chunk : tap.clientChunks())
            bytes += chunk.bytes;
        return bytes;
    };
    // The own-devices copy goes first, the copy to Bob after its answer.
    EXPECT_TRUE(kivo::test::processEventsUntil(
        [&] { return wire().contains("MESSAGE sip:" + bob.kivoId.toLatin1() + "@"); }, 10000));
    EXPECT_TRUE(wire().contains("Call-ID: " + uuid.toLatin1()));
    EXPECT_TRUE(wire().contains("application/octet-stream"));
    EXPECT_TRUE(kamailio->waitForLine(
        QStringLiteral("REPLY"),
        [&](const QString& line) {
            return KamailioHarness::field(line, QStringLiteral("callid")) == uuid &&
                   KamailioHarness::field(line, QStringLiteral("status")) == QLatin1String("406");
        },
        20000, &refused));

    // A body no key of Bob's opens, with a checksum that matches it.
    RawSipPeer peer;
    RawSipPeer::Message message;
    // Alice's own identity, authenticated at the proxy: the device takes
    // nothing from a sender the proxy does not vouch for.
    message.from = "<sip:" + alice.kivoId.toLatin1() + "@" + kamailio->domain().toLatin1() + ">";
    message.user = alice.kivoId.toLatin1();
    message.password = sipPassword(alice).toLatin1();
    message.to = "sip:" + bob.kivoId.toLatin1() + "@" + kamailio->domain().toLatin1();
    message.callId = "e2e-undecryptable";
    message.contentType = "application/octet-stream";
    message.body = QByteArray(256, 'A').toBase64();
    message.headers.append(qMakePair(QByteArray("X-checksum"),
                                     QCryptographicHash::hash(message.body, QCryptographicHash::Md5).toHex()));
    ASSERT_TRUE(peer.send(kamailio->port(), message));
    RawSipPeer::Answer answer;
    ASSERT_TRUE(peer.waitForAnswer(message.callId, 10000, &answer));
    EXPECT_EQ(answer.status, 493);

    EXPECT_FALSE(wire().contains(text.toUtf8()));

    EXPECT_FALSE(waitForStatus(*aliceSession, uuid, Delivered, 60000)
                     .isEmpty())
        << aliceSession->transcript().toStdString();
    ASSERT_FALSE(bobSession->waitFor(QStringLiteral("message-received"), withText(text)).isEmpty());
    ASSERT_EQ(aliceSession->logout(), 0) << aliceSession->standardError().constData();
    ASSERT_EQ(bobSession->logout(), 0) << bobSession->standardError().constData();
    EXPECT_EQ(bobSession->events(QStringLiteral("message-received")).size(), 1u);
    EXPECT_FALSE(wire().contains(text.toUtf8()));
}

TEST_F(EndToEnd, AWrongPasswordFailsTheLoginWithTheServiceCode)
{
    User wrong = alice;
    wrong.password = QStringLiteral("not the password");
    HeadlessProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tempDir);
    ASSERT_TRUE(process.start({QStringLiteral("--data-dir"), wrong.dataDir, QStringLiteral("--log-dir"), wrong.logDir,
                               QStringLiteral("--web-server"), service.url(), QStringLiteral("--ca-file"),
                               service.caCertificatePath(), QStringLiteral("--prefill-username"), wrong.email,
                               QStringLiteral("--prefill-password"), wrong.password},
                              environment));
    const QJsonObject failed = process.waitFor(QStringLiteral("login-failed"));
    ASSERT_FALSE(failed.isEmpty()) << process.transcript().toStdString();
    EXPECT_NE(failed.value(QStringLiteral("code")).toInt(), 0);
    EXPECT_EQ(process.logout(), 2);
    EXPECT_TRUE(process.events(QStringLiteral("logged-in")).empty());
}

// The service's "logout" notice ends a session without windows too.
TEST_F(EndToEnd, AHeadlessSessionLogsOutWhenTheServiceSaysSo)
{
    aliceSession = startSession(alice);
    ASSERT_TRUE(aliceSession);
    const QByteArray key = service.withState(
        [&](kivo::test::ServiceState& state) { return state.userById(alice.kivoId)->publicKey.toUtf8(); });
    ASSERT_TRUE(serviceSip->sendEncryptedMessage(
        alice.kivoId.toLatin1(), key, testservice::ServiceSip::changeNotification("logout", "{}")));
    const QJsonObject ordered = aliceSession->waitFor(QStringLiteral("logout-ordered"));
    ASSERT_FALSE(ordered.isEmpty()) << aliceSession->transcript().toStdString();
    EXPECT_EQ(ordered.value(QStringLiteral("message")).toString(),
              QStringLiteral("You were logged out by the administrator"));
    EXPECT_EQ(aliceSession->waitForExit(), 0) << aliceSession->transcript().toStdString();
    EXPECT_EQ(aliceSession->events(QStringLiteral("logged-out")).size(), 1u);
}

// A second kivo-headless on a data folder another one holds says so and
// ends at once with its own exit code, as a second start of the program
// does; the first session goes on as before.
TEST_F(EndToEnd, ASecondSessionOnTheSameDataFolderSaysItIsInUseAndEnds)
{
    aliceSession = startSession(alice);
    ASSERT_TRUE(aliceSession);
    for (const User& second : {alice, User{bob.kivoId, bob.email, bob.password, alice.dataDir, bob.logDir}}) {
        SCOPED_TRACE(second.email.toStdString());
        HeadlessProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), tempDir);
        ASSERT_TRUE(process.start(
            {QStringLiteral("--data-dir"), second.dataDir, QStringLiteral("--log-dir"), second.logDir,
             QStringLiteral("--web-server"), service.url(), QStringLiteral("--ca-file"),
             service.caCertificatePath(), QStringLiteral("--prefill-username"), second.email,
             QStringLiteral("--prefill-password"), second.password, QStringLiteral("--stdin")},
            environment));
        EXPECT_EQ(process.waitForExit(), 3)
            << process.transcript().toStdString() << process.standardError().toStdString();
        const std::vector<QJsonObject> inUse = process.events(QStringLiteral("data-dir-in-use"));
        ASSERT_EQ(inUse.size(), 1u) << process.transcript().toStdString();
        EXPECT_EQ(QDir(inUse.front().value(QStringLiteral("data_dir")).toString()), QDir(alice.dataDir));
        EXPECT_TRUE(process.standardError().contains("is in use by another kivo-headless"))
            << process.standardError().toStdString();
        EXPECT_TRUE(process.events(QStringLiteral("logged-in")).empty());
    }
    // The first one is untouched: it still sends and logs out cleanly.
    bobSession = startSession(bob);
    ASSERT_TRUE(bobSession);
    const QString uuid = send(*aliceSession, bob.kivoId, QStringLiteral("still here"));
    EXPECT_FALSE(bobSession->waitFor(QStringLiteral("message-received"), withUuid(uuid)).isEmpty());
    EXPECT_EQ(aliceSession->logout(), 0);
}

} // namespace
