// The session's archive client: made beside the SIP layer, it reaches the
// archive server of the user's group through the Kamailio with the key the
// service hands out, and goes at logout.

#include "HeadlessSessionFixture.h"

#include "ArchiveServerPeer.h"
#include "KeyForms.h"
#include "RecordingArchiveDelegates.h"
#include "TestKeys.h"

#include "core/connect/PushMessageToKivoStorHelper.h"
#include "core/connect/RiruDodevar.h"
#include "core/kivostor/KivoStorClient.h"
#include "dao/KivoUserDao.h"
#include "dao/MessageStatusLogDao.h"
#include "db/Database.h"
#include "models/ChatMessage.h"
#include "models/Metadata.h"

namespace {

using kivo::test::ArchiveServerPeer;
using kivo::test::processEventsUntil;

// Signs Alice in against a real Kamailio and a test service whose state also holds an archive
// account, then checks that content reaches that archive encrypted and complete. On the state
// prepared by adjustPeers, a test first registers the archive peer, then signs in, then sends.
// Results arrive while the event loop runs, so each step is followed by a wait on a signal flag, a
// database row or a request the peer recorded. The two members at the end carry the sign-in result
// from the signal handlers to such a wait.
class ArchiveClientSessionTest : public HeadlessSessionTest
{
protected:
    static constexpr char ArchivePassword[] = "Archive-pw-3";

    // The archive account "kivostor" with its own key pair, the archive
    // server of Alice's group g1.
    void adjustPeers(kivo::test::MessagingPeers::Options& peerOptions) override
    {
        kivo::test::TestUser archive = kivo::test::MessagingPeers::person(
            QStringLiteral("kivostor"), QStringLiteral("Archive"), QString::fromLatin1(ArchivePassword));
        // Taken from the same PEM that startArchiveServer gives the peer. With two different key
        // pairs the peer could not open what clients encrypt for the published key.
        archive.publicKey = QString::fromStdString(kivo::test::publicKeySpki(kivo::test::Rsa4096Pem));
        archive.privateKey = kivo::test::ServiceState::encryptPrivateKey(
            QString::fromLatin1(kivo::test::Rsa4096Pem), archive.password);
        peerOptions.service.state.addUser(archive);
        kivo::test::TestGroup group{QStringLiteral("g1"), QStringLiteral("Cardiology"),
                                    QStringLiteral("CARD")};
        // The kivo_id has to equal the id of the account added above: it is the link from the
        // group to the archive's key and SIP address.
        group.kivoStorInfo =
            QVariantMap{{QStringLiteral("kivo_id"), QStringLiteral("kivostor")},
                        {QStringLiteral("sip_uri"), QStringLiteral("sip:kivostor@example.test")}};
        peerOptions.service.state.addGroup(group);
    }

    std::unique_ptr<ArchiveServerPeer> startArchiveServer() const
    {
        // The peer registers with the SIP password derived from the account password, not with the
        // account password itself.
        ArchiveServerPeer::Options peerOptions =
            ArchiveServerPeer::Options::through(*kamailio, "kivostor",
                                                kivo::test::MessagingPeers::sipPassword(
                                                    QString::fromLatin1(ArchivePassword))
                                                    .toLatin1());
        auto peer =
            std::make_unique<ArchiveServerPeer>(peerOptions, QString::fromLatin1(kivo::test::Rsa4096Pem));
        QString error;
        // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is
        // recorded and null returned. Callers have to check the pointer before going on.
        if (!peer->start(&error)) {
            ADD_FAILURE() << "the archive server does not register: " << error.toStdString();
            return nullptr;
        }
        return peer;
    }

    // Alice's session, signed in and registered.
    void signInAndRegister()
    {
        session = std::make_unique<HeadlessSession>(options());
        // Connected before start(), so that no early signal is missed. The |= latches the flag:
        // true followed by false still leaves it true.
        QObject::connect(session.get(), &HeadlessSession::registrationChanged,
                         [this](bool isRegistered, int) { registered |= isRegistered; });
        QObject::connect(session.get(), &HeadlessSession::loginFailed,
                         [this](const QString& error, int code) {
                             failure = QStringLiteral("%1 %2").arg(code).arg(error);
                         });
        session->start();
        // Ends on failure as well as on success, so a refused login shows its code and text at
        // once instead of after 30 seconds.
        ASSERT_TRUE(processEventsUntil([&] { return registered || !failure.isEmpty(); }, 30000));
        ASSERT_TRUE(registered) << failure.toStdString();
    }

    // Not reset by signInAndRegister. GoogleTest builds a new fixture object for each test, which
    // is what makes it start as false.
    bool registered = false;
    QString failure;
};

TEST_F(ArchiveClientSessionTest, TheArchiveClientReachesTheGroupsArchiveServerUntilLogout)
{
    // Registered before Alice signs in, so the proxy already knows where to find the archive when
    // the session first sends to it.
    const std::unique_ptr<ArchiveServerPeer> server = startArchiveServer();
    ASSERT_TRUE(server);
    ASSERT_NO_FATAL_FAILURE(signInAndRegister());
    core::KivoStorClient* client = session->kivoStorClient();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->sip(), session->sip());
    // The user configuration names the group's archive server.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            // Polled because a registered session does not yet mean that the user configuration
            // has been written to the database.
            for (const KivoUser& user :
                 KivoUserDao::kivoStorsForUser(QStringLiteral("u1"), session->database()->database()))
                if (user.kivoId == QLatin1String("kivostor"))
                    return true;
            return false;
        },
        10000));

    // Its key is not stored yet: the SIP layer asks the service for it first.
    const QString uuid = core::Metadata::generateUuid();
    const QVariantMap document{{QStringLiteral("message"), QStringLiteral("archived text")}};
    kivo::test::RecordingUpdateDelegate delegate;
    // The returned id and the uuid chosen above are both looked for again in what the server
    // received, which ties that request to this call.
    const QString id = client->sendUpdate(QStringLiteral("kivostor"), document, {}, uuid,
                                          QStringLiteral("chat-message"), &delegate, false);
    ASSERT_TRUE(processEventsUntil([&] { return delegate.finished(); }, 15000));
    // Comparing the whole list also fixes the order and rules out a second report or an additional
    // error.
    EXPECT_EQ(delegate.heard,
              (QStringList{QStringLiteral("successful %1 ").arg(uuid), QStringLiteral("finished 1")}));
    EXPECT_FALSE(service.requests(QStringLiteral("get_contact_pubkey")).isEmpty());
    // The server records a request after it answered it.
    ASSERT_TRUE(processEventsUntil([&] { return !server->requests().isEmpty(); }, 10000));
    ASSERT_EQ(server->requests().size(), 1);
    const ArchiveServerPeer::Request request = server->requests().first();
    EXPECT_EQ(request.callId, "qsp-" + uuid.toLatin1());
    // The body as it travelled must not show the text, while the decrypted data below must contain
    // it.
    EXPECT_FALSE(request.wireBody.contains("archived text"));
    EXPECT_EQ(request.requestId(), id);
    // The document travels as the $set part of a modifier, so {"message":"archived text"} is found
    // under data.modifier.$set.
    EXPECT_EQ(request.data.value(QStringLiteral("modifier")).toMap().value(QStringLiteral("$set")).toMap(),
              document);

    session->logout();
    ASSERT_TRUE(
        processEventsUntil([&] { return session->state() == HeadlessSession::State::LoggedOut; }, 20000));
    // The session is asked anew, because the pointer taken before the logout must not be used from
    // here on.
    EXPECT_FALSE(session->kivoStorClient());
}

// What Alice sends to Bob, whose group keeps the archive server, is pushed
// there by the session's chat engine, and the message's history says so.
TEST_F(ArchiveClientSessionTest, ASentMessageIsArchivedOnTheRecipientsArchiveServer)
{
    const std::unique_ptr<ArchiveServerPeer> server = startArchiveServer();
    ASSERT_TRUE(server);
    ASSERT_NO_FATAL_FAILURE(signInAndRegister());
    ASSERT_TRUE(session->archivePush());
    EXPECT_TRUE(session->engine()->isKivoStorEnabled());
    // Looks up u2, not u1: the archive that counts is the recipient's, so the message is sent once
    // the database knows one for Bob.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return !KivoUserDao::kivoStorsForUser(QStringLiteral("u2"), session->database()->database())
                        .isEmpty();
        },
        10000));

    const std::shared_ptr<core::connect::ChatMessage> message =
        session->sendText(QStringLiteral("u2"), QStringLiteral("kept for the record"));
    ASSERT_TRUE(message);
    // Checks status and archive id together, so that an entry about the delivery to Bob himself
    // does not end the wait.
    const auto archived = [&] {
        for (const MessageStatusLog::Entry& entry :
             MessageStatusLogDao::selectOneById(message->id, session->database()->database()).entries)
            if (entry.status == MessageStatusLog::SentToKivoStor && entry.kivoId == QLatin1String("kivostor"))
                return true;
        return false;
    };
    ASSERT_TRUE(processEventsUntil(archived, 20000));
    // The history entry can be there before the peer has recorded the request, hence a second
    // wait.
    ASSERT_TRUE(processEventsUntil([&] { return !server->requests().isEmpty(); }, 10000));
    const ArchiveServerPeer::Request request = server->requests().last();
    EXPECT_EQ(request.subject, QStringLiteral("chat-message"));
    // The archive request reuses the uuid of the chat message, so both can be matched by it.
    EXPECT_EQ(request.callId, "qsp-" + message->metadata.uuid.toLatin1());
    const QVariantMap document =
        request.data.value(QStringLiteral("modifier")).toMap().value(QStringLiteral("$set")).toMap();
    EXPECT_EQ(document.value(QStringLiteral("text")).toString(), QStringLiteral("kept for the record"));
    EXPECT_EQ(document.value(QStringLiteral("toUserId")).toString(), QStringLiteral("u2"));
    EXPECT_EQ(document.value(QStringLiteral("sentFromDevice")).toString(), QStringLiteral("Desktop (Linux)"));

    session->logout();
    ASSERT_TRUE(
        processEventsUntil([&] { return session->state() == HeadlessSession::State::LoggedOut; }, 20000));
    EXPECT_FALSE(session->archivePush());
}

} // namespace
