// The server's change notifications in a signed-in session: sent by the test
// service's SIP side as the notifier through a real Kamailio, encrypted for
// the user, or kept by the service for the download at sign-in; each subject
// carried out against the service's records, each finishing with its code.

#include "HeadlessSessionFixture.h"

#include "LogCapture.h"
#include "RawSipPeer.h"

#include "core/Crypto.h"
#include "dao/ConversationDao.h"
#include "dao/InvitationDao.h"
#include "dao/KivoUserDao.h"
#include "db/Database.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/dao/KxChangeNotificationDao.h"
#include "duvoz/duvoz/dao/KxMediaFileDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadEventDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "session/ChangeNotificationReceiver.h"
#include "sip/KivoSip.h"
#include "webclient/WebClient.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QSettings>
#include <QUuid>

#include <functional>

namespace {

using kivo::test::LogCapture;
using kivo::test::processEventsUntil;
using kivo::testservice::ServiceSip;

// Signs Alice in, hands her session a change notification and watches what becomes of it. It is
// sent as the service, sent as a user of the proxy, or kept for the download at sign-in. The
// outcome is read from several places: the finish codes in the log, the rows left in the
// notification table, the service's request counters and the records the notification was about.
// The log capture is shared by the whole process, so it has to be cleared before the sending whose
// lines a test waits for, not after it.
class ChangeNotificationSessionTest : public HeadlessSessionTest
{
protected:
    static constexpr char ArchivePassword[] = "Archive-pw-3";

    // Carol, a third contact the service may remove; the archive server of
    // Alice's group g1.
    void adjustPeers(kivo::test::MessagingPeers::Options& peerOptions) override
    {
        kivo::test::TestUser carol = kivo::test::MessagingPeers::person(
            QStringLiteral("u3"), QStringLiteral("Carol"), QStringLiteral("Carol-pw-3"));
        // Group and contact link Carol to Alice, so that there is a contact for the "delete"
        // notification to remove.
        carol.groups = QStringList{QStringLiteral("g1")};
        carol.contacts = QStringList{QStringLiteral("u1")};
        peerOptions.service.state.addUser(carol);
        peerOptions.service.state.addUser(kivo::test::MessagingPeers::person(
            QStringLiteral("stor-1"), QStringLiteral("Archive"), QString::fromLatin1(ArchivePassword)));
        kivo::test::TestGroup group{QStringLiteral("g1"), QStringLiteral("Cardiology"),
                                    QStringLiteral("CARD")};
        // The upload tests name this kivo_id as the target of an upload and also send as this
        // account, so the three have to agree.
        group.kivoStorInfo =
            QVariantMap{{QStringLiteral("kivo_id"), QStringLiteral("stor-1")},
                        {QStringLiteral("sip_uri"), QStringLiteral("sip:stor-1@example.test")}};
        peerOptions.service.state.addGroup(group);
        // Alice's second group g2 and its own archive server.
        peerOptions.service.state.addUser(kivo::test::MessagingPeers::person(
            QStringLiteral("stor-2"), QStringLiteral("Archive2"), QString::fromLatin1(ArchivePassword)));
        kivo::test::TestGroup second{QStringLiteral("g2"), QStringLiteral("Radiology"), QStringLiteral("RAD")};
        second.kivoStorInfo =
            QVariantMap{{QStringLiteral("kivo_id"), QStringLiteral("stor-2")},
                        {QStringLiteral("sip_uri"), QStringLiteral("sip:stor-2@example.test")}};
        peerOptions.service.state.addGroup(second);
        // Makes stor-2 an archive server of one of Alice's own groups. Without this, its notices
        // could be refused because it is a stranger, and the test could not show that the upload's
        // target matters. The line relies on u1 being in the state already.
        peerOptions.service.state.userById(QStringLiteral("u1"))->groups << QStringLiteral("g2");
    }

    void signIn()
    {
        session = std::make_unique<HeadlessSession>(options());
        bool registered = false;
        bool downloaded = false;
        QObject::connect(session.get(), &HeadlessSession::registrationChanged,
                         [&](bool isRegistered, int) { registered |= isRegistered; });
        QObject::connect(session.get(), &HeadlessSession::keptTrafficDownloadFinished,
                         [&](bool) { downloaded = true; });
        session->start();
        // Registration lets live notifications arrive. Waiting for the download too keeps the kept
        // traffic of the sign-in out of what a test measures afterwards.
        ASSERT_TRUE(processEventsUntil([&] { return registered && downloaded; }, 30000));
        ASSERT_TRUE(session->changeNotificationReceiver());
    }

    QByteArray alicesKey()
    {
        // Returns a copy of the key as bytes, so nothing points into the service's state once the
        // callback has ended.
        return service.withState([](kivo::test::ServiceState& state) {
            return state.userById(QStringLiteral("u1"))->publicKey.toUtf8();
        });
    }

    // As the service, through the proxy, encrypted for Alice.
    void fromService(const QByteArray& envelope)
    {
        // A failed ASSERT leaves only this helper. A caller that does not wrap the call in
        // ASSERT_NO_FATAL_FAILURE goes on and fails at its next wait.
        ASSERT_TRUE(serviceSip->sendEncryptedMessage("u1", alicesKey(), envelope));
    }

    // Through the proxy as one of its users, encrypted for Alice: the SIP
    // layer takes it (200), and the receiver heard it.
    void fromUser(const QByteArray& user, const QString& password, const QByteArray& envelope)
    {
        // Encrypted with Alice's public key like the service's own messages, so a refusal in the
        // tests comes from who sent it or what it says, not from a body she cannot read.
        std::string body;
        ASSERT_TRUE(
            core::Crypto::encryptWithKeyToBase64(envelope.toStdString(), alicesKey().toStdString(), &body));
        kivo::test::RawSipPeer peer;
        kivo::test::RawSipPeer::Message message;
        const QByteArray domain = kamailio->domain().toLatin1();
        message.from = "<sip:" + user + '@' + domain + '>';
        message.to = "sip:u1@" + domain;
        // Unique in the process: a Call-ID (and so the branch) the suite's
        // proxy saw in an earlier test would be taken for that transaction.
        message.callId = "from-" + user + '-' + QByteArray::number(++m_sent) + '-' +
                         QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        message.contentType = "application/octet-stream";
        message.body = QByteArray::fromStdString(body);
        // The login matches the From address, so the sender the session sees is one the proxy has
        // a password for.
        message.user = user;
        message.password = kivo::test::MessagingPeers::sipPassword(password).toLatin1();
        ASSERT_TRUE(peer.send(kamailio->port(), message));
        kivo::test::RawSipPeer::Answer answer;
        ASSERT_TRUE(peer.waitForAnswer(message.callId, 10000, &answer));
        // A notification that is dropped afterwards is still answered with 200. Callers therefore
        // have to look for the refusal in the log and in the records.
        ASSERT_EQ(answer.status, 200) << answer.reason.toStdString();
    }

    // The codes the notifications finished with since the capture was cleared.
    static QList<int> finishedCodes()
    {
        // "Processing of CN(7) finished with code: 200" gives 200. The sign is optional, so a
        // negative code is caught too instead of being passed over.
        static const QRegularExpression finished(
            QStringLiteral("Processing of CN\\(\\d+\\) finished with code: (-?\\d+)"));
        QList<int> codes;
        for (const kivo::test::CapturedLine& line : LogCapture::instance().lines()) {
            const QRegularExpressionMatch match = finished.match(line.text);
            if (match.hasMatch())
                codes << match.captured(1).toInt();
        }
        // The codes are in the order of the log lines, which is why tests compare them as a list.
        return codes;
    }

    // The notifications still kept in the database. One that finished with 200 or 0 is expected to
    // leave no row, one that failed with 500 to stay.
    static std::vector<kx::ChangeNotification> stored()
    {
        return kx::ChangeNotificationDao::selectAll(*KxDatabase::database());
    }

    // Needs a session, so it can be used only after signIn has made one.
    QSqlDatabase db() const { return session->database()->database(); }

    // Starts again at 0 with each fixture, so the number alone would repeat from test to test. The
    // uuid beside it in the Call-ID prevents that.
    int m_sent = 0;
};

// Runs the whole table through one session, so rows, counters and mute states carry over from case
// to case. Inserting or moving a case can change what the later ones find.
TEST_F(ChangeNotificationSessionTest, EverySubjectIsCarriedOutAndFinishesWithItsCode)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    WebClient* web = session->webClient();
    int userConfigsHeard = 0;
    // The request counter shows that the service was asked, this signal that the answer came back
    // and was read. Connected after signIn, it does not count the configuration fetched during the
    // sign-in.
    QObject::connect(web, &WebClient::gotUserConfig, [&](const QString&) { ++userConfigsHeard; });
    // Two pending invitations, one for the answer with a kivo id and one for the answer without.
    // Both answers look up their row by its uuid.
    ASSERT_TRUE(InvitationDao::insert({QStringLiteral("inv-out-1"), QString(), QDateTime::currentDateTime(),
                                       Invitation::SentPending, KivoUser()},
                                      db()));
    ASSERT_TRUE(InvitationDao::insert({QStringLiteral("inv-out-2"), QString(), QDateTime::currentDateTime(),
                                       Invitation::SentPending, KivoUser()},
                                      db()));
    Conversation conversation;
    conversation.conversationUuid = QStringLiteral("conv-1");
    conversation.contactKivoId = QStringLiteral("u2");
    conversation.contactType = 1;
    // The notifications name the conversation by its uuid, but the mute is read back by this row
    // id.
    const int conversationId = ConversationDao::insert(conversation, db());
    ASSERT_GT(conversationId, 0);

    // The counters keep running over all cases, so a case compares with the value it noted before
    // sending, not with a fixed number.
    auto count = [&](const char* operation) { return service.requestCount(QLatin1String(operation)); };
    struct Case
    {
        const char* name;
        QByteArray envelope;
        // The codes expected in the log, in order. There can be fewer than notifications sent: the
        // envelope with the same invitation twice logs a single 0.
        QList<int> codes;
        // Before it is sent; after it finished (may wait for the database thread).
        std::function<void()> before;
        std::function<bool()> done;
    };
    // Written by a case's before and read by its done. One variable is enough because the cases
    // run one after another.
    int requestsBefore = 0;
    auto cn = &ServiceSip::changeNotification;
    // "no", 0.5 and {} are no answer to whether a conversation is muted (they
    // all read as muted before): the notice is refused, the conversation stays.
    const auto refusedMute = [] {
        // Works for three cases in a row only because the loop clears the log before each sending.
        // Otherwise the first refusal would also satisfy the next two.
        return LogCapture::instance().contains(QStringLiteral("Refusing a conversation change notification"));
    };
    // The order matters in two places. The two contact list cases share one held download. The
    // refused mutes come before the accepted one, so that a wrongly accepted value would show, and
    // the notification without a mute follows it to show that a missing value does not unmute.
    const std::vector<Case> cases = {
        {"the user's own record",
         cn("user", R"({"kivo_id":"u1","operation":"update"})"),
         {200},
         [&] { requestsBefore = count("get_user_config"); },
         [&] { return count("get_user_config") == requestsBefore + 1 && userConfigsHeard == 1; }},
        {"a contact changed",
         cn("user", R"({"kivo_id":"u2","operation":"Remove"})"),
         {200},
         [&] { requestsBefore = count("get_contact_info"); },
         [&] { return count("get_contact_info") == requestsBefore + 1; }},
        {"a contact removed",
         cn("user", R"({"kivo_id":"u3","operation":"delete"})"),
         {200},
         [&] { requestsBefore = count("get_contact_info"); },
         [&] {
             // "delete" is carried out in the local database without asking the service. The
             // "Remove" of the case before it, by contrast, is handled like a change and fetches
             // the contact's record.
             return count("get_contact_info") == requestsBefore &&
                    !KivoUserDao::existsNotDeletedWith(KivoUserDao::KivoId, QStringLiteral("u3"), db());
         }},
        {"a group",
         cn("group", R"({"kivo_id":"g1"})"),
         {200},
         [&] { requestsBefore = count("get_group_info"); },
         [&] { return count("get_group_info") == requestsBefore + 1; }},
        {"the contact list",
         cn("sync_contacts", "{}"),
         {0},
         [&] {
             // Holds back the answer, so the download is still running when this case finishes and
             // when the next one sends its notification.
             service.addFault(QStringLiteral("get_paged_contacts"), kivo::test::Fault::hold());
             requestsBefore = count("get_paged_contacts");
         },
         [&] {
             // The finish code 0 is there while the download is still open, so the notification
             // does not wait for the list to arrive.
             return count("get_paged_contacts") == requestsBefore + 1 && web->isGetPagedContactsInProcess();
         }},
        {"the contact list while it is downloaded",
         cn("sync_contacts", "{}"),
         {0},
         [&] { requestsBefore = count("get_security_settings") + count("get_paged_contacts"); },
         [&] {
             // The earlier download is still held here. A second sync_contacts must neither start
             // another one nor ask for the security settings, so the sum stays the same.
             const bool none = count("get_security_settings") + count("get_paged_contacts") == requestsBefore;
             // Released after the comparison, since the download may go on as soon as it has its
             // answer. Without the release it would stay open during the cases that follow.
             service.releaseHeld(QStringLiteral("get_paged_contacts"));
             return none;
         }},
        {"another user's credentials",
         cn("login_credentials", R"({"kivo_id":"u2","email":"new@example.test"})"),
         {0},
         nullptr,
         [&] { return session->state() == HeadlessSession::State::LoggedIn; }},
        {"an answered invitation",
         cn("invitation-response",
            R"({"invitation_guid":"inv-out-1","kivo_id":"u2","connection_state":"active"})"),
         {200},
         [&] { requestsBefore = count("get_contact_info"); },
         [&] {
             // The connection state "active" counts as accepted, just like "accepted" in the next
             // case. The new contact's record is fetched once.
             return count("get_contact_info") == requestsBefore + 1 &&
                    InvitationDao::selectOneBy(InvitationDao::Uuid, QStringLiteral("inv-out-1"), db())
                            .status == Invitation::SentAccepted;
         }},
        {"an invitation accepted without a kivo id",
         cn("invitation-response",
            R"({"invitation_guid":"inv-out-2","kivo_id":"","connection_state":"accepted"})"),
         {0},
         [&] { requestsBefore = count("get_contact_info"); },
         [&] {
             // With an empty kivo id there is nobody to fetch, so the invitation is marked as
             // accepted without a request and the code is 0 instead of 200.
             return count("get_contact_info") == requestsBefore &&
                    InvitationDao::selectOneBy(InvitationDao::Uuid, QStringLiteral("inv-out-2"), db())
                            .status == Invitation::SentAccepted;
         }},
        {"an invitation sent twice",
         ServiceSip::bulkChangeNotification(
             {cn("invitation-request", R"({"invitation_guid":"inv-in-1","kivo_id":"u9","first_name":"Dan"})"),
              cn("invitation-request",
                 R"({"invitation_guid":"inv-in-1","kivo_id":"u9","first_name":"Dan"})")}),
         {0},
         nullptr,
         [&] {
             // Both requests carry the same guid, so the second must not add another row.
             return InvitationDao::selectBy(InvitationDao::Uuid, QStringLiteral("inv-in-1"), db()).size() ==
                    1;
         }},
        // "no", 0.5 and {} are no answer: the notice is refused and the
        // conversation stays as it was (they all read as muted before).
        {"a conversation's mute as a text",
         cn("conversation", R"({"payload":{"conversation_uuid":"conv-1","muted":"no"}})"),
         {0},
         nullptr,
         [&] { return !ConversationDao::muted(conversationId, db()) && refusedMute(); }},
        {"a conversation's mute as a fraction",
         cn("conversation", R"({"payload":{"conversation_uuid":"conv-1","muted":0.5}})"),
         {0},
         nullptr,
         [&] { return !ConversationDao::muted(conversationId, db()) && refusedMute(); }},
        {"a conversation's mute as an object",
         cn("conversation", R"({"payload":{"conversation_uuid":"conv-1","muted":{}}})"),
         {0},
         nullptr,
         [&] { return !ConversationDao::muted(conversationId, db()) && refusedMute(); }},
        {"a conversation muted",
         cn("conversation", R"({"payload":{"conversation_uuid":"conv-1","muted":true}})"),
         {0},
         nullptr,
         [&] { return ConversationDao::muted(conversationId, db()); }},
        {"a conversation without its mute",
         cn("conversation", R"({"payload":{"conversation_uuid":"conv-1"}})"),
         {0},
         nullptr,
         [&] { return ConversationDao::muted(conversationId, db()); }},
        {"an unknown multiparty chat",
         cn("multiparty", R"({"kivo_id":"mp-9"})"),
         {0},
         [&] { requestsBefore = count("get_multiparty"); },
         [&] { return count("get_multiparty") == requestsBefore; }},
        {"the settings, quick messages and on-call groups",
         ServiceSip::bulkChangeNotification({cn("security_settings", "{}"), cn("quick_messages", "{}"),
                                             cn("sync_oncall_groups", "{}"), cn("application", "{}")}),
         {200, 200, 200, 0},
         [&] {
             // The three counters are added up, because one envelope triggers all three refreshes.
             // The expected increase of 3 matches the three codes of 200, while "application"
             // finishes with 0 and adds no request here.
             requestsBefore = count("get_security_settings") + count("get_quick_messages") +
                              count("get_all_oncall_groups");
         },
         [&] {
             return count("get_security_settings") + count("get_quick_messages") +
                        count("get_all_oncall_groups") ==
                    requestsBefore + 3;
         }},
        {"an unknown subject", cn("weather", R"({"kivo_id":"u2"})"), {0}, nullptr, [] { return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before)
            c.before();
        // Cleared after before and ahead of the sending, so finish lines of the previous case are
        // gone and none of this case's lines can be lost.
        LogCapture::instance().clear();
        fromService(c.envelope);
        // The >= ends the wait even if too many codes arrive, and the exact comparison below then
        // reports them. Because && stops early, done is not asked until the codes are there, and
        // it can be asked several times.
        EXPECT_TRUE(
            processEventsUntil([&] { return finishedCodes().size() >= c.codes.size() && c.done(); }, 10000));
        EXPECT_EQ(finishedCodes(), c.codes);
        // Neither 200 nor 0 may leave the notification in the database, where it would also
        // disturb the next case.
        EXPECT_TRUE(stored().empty());
    }
    EXPECT_EQ(session->changeNotificationReceiver()->receivedCount(), 16);
}

TEST_F(ChangeNotificationSessionTest, ARefreshTheServerFailsStaysStoredWithItsCode)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    // Added after the sign-in, so the requests made while signing in are not hit by the fault.
    service.addFault(QStringLiteral("get_group_info"), kivo::test::Fault::httpStatus(500));
    LogCapture::instance().clear();
    fromService(ServiceSip::changeNotification("group", R"({"kivo_id":"g1"})"));
    ASSERT_TRUE(processEventsUntil([&] { return !finishedCodes().isEmpty(); }, 10000));
    // The HTTP status of the failed request becomes the finish code of the notification.
    EXPECT_EQ(finishedCodes(), QList<int>{500});
    const std::vector<kx::ChangeNotification> rows = stored();
    // Unlike after 200 or 0, the row is kept, and it holds the same code as text.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].subject, "group");
    EXPECT_EQ(rows[0].errors, "500");
}

TEST_F(ChangeNotificationSessionTest, OnlyTheServiceLogsTheUserOut)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    QStringList reasons;
    QObject::connect(session.get(), &HeadlessSession::serverOrderedLogout,
                     [&](const QString& message) { reasons << message; });
    // The same bytes are sent twice, first as Bob and then as the service, so the sender is the
    // only thing that can make the difference.
    const QByteArray logout = ServiceSip::changeNotification("logout", "{}");

    LogCapture::instance().clear();
    ASSERT_NO_FATAL_FAILURE(fromUser("u2", QStringLiteral("Bob-pw-2"), logout));
    // The checks below expect that nothing happened, which would also hold before the message was
    // handled. Waiting for the drop line rules that out.
    ASSERT_TRUE(processEventsUntil(
        [] { return LogCapture::instance().contains(QStringLiteral("Dropping a \"change-notification\"")); },
        10000));
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(session->state(), HeadlessSession::State::LoggedIn);
    // The message is dropped before the receiver counts it, so it does not even show up as
    // received.
    EXPECT_EQ(session->changeNotificationReceiver()->receivedCount(), 0);

    fromService(logout);
    ASSERT_TRUE(
        processEventsUntil([&] { return session->state() == HeadlessSession::State::LoggedOut; }, 15000));
    // Exactly one reason in the list also shows that Bob's attempt did not announce a logout.
    EXPECT_EQ(reasons, QStringList{QStringLiteral("You were logged out by the administrator")});
}

TEST_F(ChangeNotificationSessionTest, ChangedCredentialsEndTheSessionAndWhatWasSavedForIt)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    const QString keys = SettingsHelper::dataDirPath(QStringLiteral("u1"), {QStringLiteral("keys")});
    // A precondition: if the file had not been there, its absence after the logout would prove
    // nothing.
    ASSERT_TRUE(QFile::exists(QDir(keys).filePath(QStringLiteral("private_key"))));
    QStringList reasons;
    QObject::connect(session.get(), &HeadlessSession::serverOrderedLogout,
                     [&](const QString& message) { reasons << message; });

    // Names Alice herself. The same subject with u2 is part of the table test, where the session
    // stays signed in.
    fromService(ServiceSip::changeNotification("login_credentials",
                                               R"({"kivo_id":"u1","email":"alice.new@example.test"})"));
    ASSERT_TRUE(
        processEventsUntil([&] { return session->state() == HeadlessSession::State::LoggedOut; }, 15000));
    EXPECT_EQ(reasons,
              QStringList{QStringLiteral("You were logged out because your email or password was changed")});
    // Opened after the logout, to read what the session left in the application's settings.
    QSettings settings;
    settings.beginGroup(QStringLiteral("KivoApplication"));
    // The saved login name is the new address from the notification, although the session was
    // opened with the old one.
    EXPECT_EQ(settings.value(QStringLiteral("userId")).toString(), QStringLiteral("alice.new@example.test"));
    EXPECT_FALSE(settings.contains(QStringLiteral("lastNetworkLoginEmail")));
    // The keys on disk go as well, so the next sign-in cannot rely on the saved pair.
    EXPECT_FALSE(QFile::exists(QDir(keys).filePath(QStringLiteral("private_key"))));
    EXPECT_FALSE(QFile::exists(QDir(keys).filePath(QStringLiteral("public_key"))));
}

TEST_F(ChangeNotificationSessionTest, ANotificationKeptByTheServiceIsCarriedOutAtTheNextSignIn)
{
    // Placed in the service before signIn, so that the download at sign-in finds it. Data holds
    // the same member that a live "group" notification carries as its JSON.
    service.withState([](kivo::test::ServiceState& state) {
        state.keepItem(QStringLiteral("u1"), QStringLiteral("change_notifications"),
                       {{QStringLiteral("Message"),
                         QVariantMap{{QStringLiteral("Type"), QStringLiteral("a2a")},
                                     {QStringLiteral("Command"), QStringLiteral("change-notification")},
                                     {QStringLiteral("Subject"), QStringLiteral("group")},
                                     {QStringLiteral("Data"),
                                      QVariantMap{{QStringLiteral("kivo_id"), QStringLiteral("g1")}}}}}});
    });
    // Has to come before signIn, because the notification may already be finished when signIn
    // returns.
    LogCapture::instance().clear();
    ASSERT_NO_FATAL_FAILURE(signIn());
    // The codes must equal the one-element list, so handling the item twice would let the wait run
    // out. The request count is only required to be above 0, as the sign-in may ask for the group
    // on its own.
    EXPECT_TRUE(processEventsUntil(
        [&] {
            return finishedCodes() == QList<int>{200} &&
                   service.requestCount(QStringLiteral("get_group_info")) > 0;
        },
        10000));
    EXPECT_TRUE(stored().empty());
    // A notification from the download is counted by the same receiver as one that arrives over
    // SIP.
    EXPECT_EQ(session->changeNotificationReceiver()->receivedCount(), 1);
}

// The archive server's verdict on uploads: one this device made and one it
// learns of from another device, whose file key it takes from the key
// wrapped for the user. Also from the archive server of the user's group,
// about its own uploads; never from a colleague.
TEST_F(ChangeNotificationSessionTest, UploadStatusNoticesReachTheUploadsOfThisAndOtherDevices)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    const KxDatabase::Connection kx = KxDatabase::database();
    // An upload made on this device that has reached the cloud but has no verdict from the archive
    // yet. Its target stor-1 decides later whose notices about it are accepted.
    kx::MediaFileUpload own;
    own.uploadUuid = "up-own";
    own.shareType = kx::MediaFileUpload::ShareType::KivoStor;
    own.kivoStorKivoId = "stor-1";
    own.status = kx::MediaFileUpload::OnClientStatus::UploadedToCloud;
    own.mediaFile.fileName = "scan.pdf";
    own.mediaFile.checksum = "sum-1";
    // The file is inserted before the upload, so that it has its row when the upload that belongs
    // to it is stored.
    ASSERT_GT(kx::MediaFileDao::insert(&own.mediaFile, *kx), 0);
    ASSERT_GT(kx::MediaFileUploadDao::insert(&own, *kx), 0);

    bool ok = false;
    // The file key encrypted for Alice. For "up-elsewhere", which has no row here, the notice is
    // the only place this device can get the key from.
    const std::string wrapped =
        kx::Crypto::encryptToBase64WithKey("the-file-key", alicesKey().toStdString(), &ok);
    ASSERT_TRUE(ok);
    // Sent along with the wrapped key to say which public key it was made for, here the one this
    // session uses.
    const std::string ownMd5 = kx::Crypto::instance()->publicKeyMd5();
    // Builds a notice for one file. The url is made from the uuid, so "up-own" gives "f-up-own",
    // which is checked below. Values are pasted into the JSON without escaping, so they must not
    // contain quotes or backslashes.
    auto notice = [&](const QByteArray& uuid, int code, const QByteArray& archive = "stor-1",
                      const QByteArray& checksum = "sum-1") {
        return ServiceSip::changeNotification(
            "kivostor-upload-status",
            R"({"payload":{"upload_uuid":")" + uuid +
                R"(","upload_type":"kivoStor","upload_target":{"kivostor_kivo_id":")" + archive +
                R"("},"media_files":[{"fileName":"scan.pdf","checksum":")" + checksum + R"(","url":"f-)" +
                uuid + R"(","extraKeys":[{"encryptedKey":")" + QByteArray::fromStdString(wrapped) +
                R"(","kivoId":"u1","publicKeyMd5":")" + QByteArray::fromStdString(ownMd5) +
                R"("}]}],"status":{"code":)" + QByteArray::number(code) +
                R"(,"detailCode":0,"message":"Stored"}}})");
    };
    // Finds the row by uuid and then reads it again by its id, as the tests also look at the media
    // file in it. An unknown uuid gives an empty upload, which the wait below uses to see whether
    // the row has arrived.
    auto uploadWith = [](const std::string& uuid) {
        const kx::MediaFileUpload found = KxBaseDao<kx::MediaFileUpload>::selectOneBy(
            kx::MediaFileUploadDao::UploadUuid, uuid, 0, *KxDatabase::database());
        return found.isEmpty() ? found : kx::MediaFileUploadDao::selectOneWithId(found.id);
    };
    // The types are compared as a list, so a missing, repeated or misplaced event fails the test.
    auto events = [](int uploadId) {
        std::vector<kx::MediaFileUploadEvent::Type> types;
        for (const kx::MediaFileUploadEvent& event :
             kx::MediaFileUploadEventDao::selectWithUploadId(uploadId))
            types.push_back(event.type);
        return types;
    };
    using Event = kx::MediaFileUploadEvent::Type;
    using Status = kx::MediaFileUpload::OnClientStatus;

    // One envelope with two notices: the first finds its upload on this device, the second has to
    // create one.
    fromService(ServiceSip::bulkChangeNotification({notice("up-own", 200), notice("up-elsewhere", 200)}));
    // The table of notifications is also empty before the envelope arrives, so the new upload row
    // is needed to tell that the work is done.
    ASSERT_TRUE(
        processEventsUntil([&] { return stored().empty() && !uploadWith("up-elsewhere").isEmpty(); }, 10000));
    EXPECT_EQ(uploadWith("up-own").status, Status::UploadedToKivoStor);
    EXPECT_EQ(uploadWith("up-own").mediaFile.url, "f-up-own");
    EXPECT_EQ(events(own.id), std::vector<Event>{Event::UploadedToKivoStor});
    const kx::MediaFileUpload synced = uploadWith("up-elsewhere");
    EXPECT_EQ(synced.status, Status::UploadedToKivoStor);
    // The plain key, recovered from the wrapped one in the notice with Alice's private key.
    EXPECT_EQ(synced.mediaFile.key, "the-file-key");
    // The upload learned from elsewhere gets a Synced event ahead of the verdict. The one made
    // here has the verdict alone.
    EXPECT_EQ(events(synced.id), (std::vector<Event>{Event::Synced, Event::UploadedToKivoStor}));

    // A colleague's word is not taken; the group's archive server's is.
    LogCapture::instance().clear();
    // Had Bob been believed, the code 500 would have turned the status into KivoStorServerError,
    // as the same notice from stor-1 does next.
    ASSERT_NO_FATAL_FAILURE(fromUser("u2", QStringLiteral("Bob-pw-2"), notice("up-own", 500)));
    ASSERT_TRUE(processEventsUntil(
        [] { return LogCapture::instance().contains(QStringLiteral("Dropping a \"change-notification\"")); },
        10000));
    EXPECT_EQ(uploadWith("up-own").status, Status::UploadedToKivoStor);
    ASSERT_NO_FATAL_FAILURE(fromUser("stor-1", QString::fromLatin1(ArchivePassword), notice("up-own", 500)));
    // This 500 is the archive's verdict on the upload, not a failure to handle the notice. The
    // notice itself is carried out and leaves no row, unlike the group refresh that failed with
    // 500.
    EXPECT_TRUE(processEventsUntil(
        [&] { return uploadWith("up-own").status == Status::KivoStorServerError && stored().empty(); },
        10000));

    // The archive server of Alice's other group, about the upload that went
    // to the first: it may speak only of uploads naming it, and this one
    // went elsewhere. Neither its name nor the first's gets it changed.
    LogCapture::instance().clear();
    // Here stor-2 names itself as the target. The notice gets past the check of the sender and is
    // refused only when the upload turns out to have gone to stor-1, hence a different log line.
    ASSERT_NO_FATAL_FAILURE(
        fromUser("stor-2", QString::fromLatin1(ArchivePassword), notice("up-own", 200, "stor-2", "sum-2")));
    ASSERT_TRUE(processEventsUntil(
        [] { return LogCapture::instance().contains(QStringLiteral("Dropping the status of upload up-own")); },
        10000));
    // Now stor-2 names stor-1, so sender and target do not match and the notice is dropped with
    // the same line as Bob's. That line was cleared from the log above, so the old one cannot end
    // the wait.
    ASSERT_NO_FATAL_FAILURE(
        fromUser("stor-2", QString::fromLatin1(ArchivePassword), notice("up-own", 200, "stor-1", "sum-2")));
    ASSERT_TRUE(processEventsUntil(
        [] { return LogCapture::instance().contains(QStringLiteral("Dropping a \"change-notification\"")); },
        10000));
    // Accepting either notice would show in three places: 200 would change the status, "sum-2" the
    // checksum, and a further event would be added.
    EXPECT_EQ(uploadWith("up-own").status, Status::KivoStorServerError);
    EXPECT_EQ(uploadWith("up-own").mediaFile.checksum, "sum-1");
    EXPECT_EQ(events(own.id), (std::vector<Event>{Event::UploadedToKivoStor, Event::KivoStorFailed}));
    // The first one's word on it still counts.
    ASSERT_NO_FATAL_FAILURE(
        fromUser("stor-1", QString::fromLatin1(ArchivePassword), notice("up-own", 200, "stor-1", "sum-2")));
    EXPECT_TRUE(processEventsUntil(
        [&] {
            // Read once per round, so status and checksum are judged on the same state of the row.
            const kx::MediaFileUpload upload = uploadWith("up-own");
            return upload.status == Status::UploadedToKivoStor && upload.mediaFile.checksum == "sum-2";
        },
        10000));
}

// The group's archive server, through Kamailio, about an upload this device
// made, with a member of a shape its reading refuses: the notice is refused
// whole, the rows stay as they were and both local copies of the file stay.
// A checksum of 5 read as empty counted as another file and deleted them.
TEST_F(ChangeNotificationSessionTest, AMistypedUploadStatusKeepsBothLocalCopies)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    // Writes a small file and returns its path. The file is closed when the lambda returns, so the
    // content is on disk before the session can touch it.
    const auto localCopy = [&](const QString& name) {
        QFile file(files.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the user's bytes");
        return file.fileName().toStdString();
    };
    const KxDatabase::Connection kx = KxDatabase::database();
    kx::MediaFileUpload own;
    own.uploadUuid = "up-own";
    own.shareType = kx::MediaFileUpload::ShareType::KivoStor;
    own.kivoStorKivoId = "stor-1";
    own.status = kx::MediaFileUpload::OnClientStatus::UploadedToCloud;
    own.mediaFile.fileName = "scan.pdf";
    own.mediaFile.checksum = "sum-1";
    // Url, key and both paths are filled in, so a notice that is taken in part would have
    // something to overwrite.
    own.mediaFile.url = "f-1";
    own.mediaFile.key = "own-key";
    own.mediaFile.encryptedFilePath = localCopy(QStringLiteral("scan.enc"));
    own.mediaFile.decryptedFilePath = localCopy(QStringLiteral("scan.pdf"));
    ASSERT_GT(kx::MediaFileDao::insert(&own.mediaFile, *kx), 0);
    ASSERT_GT(kx::MediaFileUploadDao::insert(&own, *kx), 0);
    // Puts the cells of the three tables into one list of strings, so a changed value as well as
    // an added or removed row makes it differ. The event table is included because a refused
    // notice must not leave an event either.
    const auto rows = [this] {
        QStringList all;
        for (const char* table : {"kx_media_file", "kx_media_file_upload", "kx_media_file_upload_event"}) {
            QSqlQuery query(db());
            EXPECT_TRUE(query.exec(QStringLiteral("SELECT * FROM ") + QLatin1String(table)));
            while (query.next())
                for (int i = 0; i < query.record().count(); ++i)
                    all << query.value(i).toString();
        }
        return all;
    };
    // Taken once before the loop. Later cases are compared with this first state too, not with
    // what the previous case left.
    const QStringList before = rows();

    // Has no braces of its own, because it is pasted between other members of the payload.
    const QByteArray target = R"("upload_type":"kivoStor","upload_target":{"kivostor_kivo_id":"stor-1"})";
    // The checksum differs from the stored "sum-1", so accepting a notice with this file would be
    // visible in the rows.
    const QByteArray file = R"({"fileName":"scan.pdf","checksum":"sum-2","url":"f-2"})";
    const QByteArray status = R"({"code":200,"detailCode":0,"message":"Stored"})";
    // Several values would pass if they were converted instead of refused. 4294967496 is
    // 4294967296 + 200, so cut to 32 bits it reads as 200, which means success. 200.5 would be cut
    // to 200 and a size of 1.5 to 1, and "200" would turn into the number.
    const struct
    {
        const char* name;
        QByteArray payload;
    } wrong[] = {
        {"a numeric checksum", R"({"upload_uuid":"up-own",)" + target +
                                   R"(,"media_files":[{"fileName":"scan.pdf","checksum":5}],"status":)" + status + "}"},
        {"an object checksum", R"({"upload_uuid":"up-own",)" + target +
                                   R"(,"media_files":[{"checksum":{}}],"status":)" + status + "}"},
        {"a checksum with NUL", R"({"upload_uuid":"up-own",)" + target +
                                    R"(,"media_files":[{"checksum":"sum\u0000-2"}],"status":)" + status + "}"},
        {"a lone surrogate in the name", R"({"upload_uuid":"up-own",)" + target +
                                             R"(,"media_files":[{"fileName":"scan\ud800.pdf","checksum":"sum-2"}],"status":)" +
                                             status + "}"},
        {"the files as an object", R"({"upload_uuid":"up-own",)" + target + R"(,"media_files":)" + file +
                                       R"(,"status":)" + status + "}"},
        {"a negative size", R"({"upload_uuid":"up-own",)" + target +
                                R"(,"media_files":[{"checksum":"sum-2","size":-1}],"status":)" + status + "}"},
        {"a size with a fraction", R"({"upload_uuid":"up-own",)" + target +
                                       R"(,"media_files":[{"checksum":"sum-2","size":1.5}],"status":)" + status + "}"},
        {"the code as text", R"({"upload_uuid":"up-own",)" + target + R"(,"media_files":[)" + file +
                                 R"(],"status":{"code":"200"}})"},
        {"the code as -0", R"({"upload_uuid":"up-own",)" + target + R"(,"media_files":[)" + file +
                               R"(],"status":{"code":-0}})"},
        {"the code past 32 bits", R"({"upload_uuid":"up-own",)" + target + R"(,"media_files":[)" + file +
                                      R"(],"status":{"code":4294967496}})"},
        {"the code with a fraction", R"({"upload_uuid":"up-own",)" + target + R"(,"media_files":[)" + file +
                                         R"(],"status":{"code":200.5}})"},
    };
    for (const auto& c : wrong) {
        SCOPED_TRACE(c.name);
        LogCapture::instance().clear();
        // Sent by stor-1, which may speak about this upload, so what is refused is the form of the
        // notice and not its sender.
        ASSERT_NO_FATAL_FAILURE(fromUser("stor-1", QString::fromLatin1(ArchivePassword),
                                         ServiceSip::changeNotification("kivostor-upload-status",
                                                                        "{\"payload\":" + c.payload + "}")));
        // How far a payload gets before it is refused depends on what is wrong with it, so one of
        // four log lines ends the wait.
        EXPECT_TRUE(processEventsUntil(
            [] {
                return LogCapture::instance().contains(QStringLiteral("Refusing the status of upload")) ||
                       LogCapture::instance().contains(QStringLiteral("Cannot parse CN payload JSON")) ||
                       LogCapture::instance().contains(QStringLiteral("Refusing CN(")) ||
                       // A surrogate half: no JSON to the reader of notices.
                       LogCapture::instance().contains(QStringLiteral("Exception while processing SIP message"));
            },
            10000));
        EXPECT_EQ(rows(), before);
        // The rows alone would not show it if a local copy had been deleted while its path stayed
        // in the database.
        EXPECT_TRUE(QFile::exists(QString::fromStdString(own.mediaFile.encryptedFilePath)));
        EXPECT_TRUE(QFile::exists(QString::fromStdString(own.mediaFile.decryptedFilePath)));
    }

    // Well typed, the same server's word is taken.
    ASSERT_NO_FATAL_FAILURE(fromUser("stor-1", QString::fromLatin1(ArchivePassword),
                                     ServiceSip::changeNotification("kivostor-upload-status",
                                                                    R"({"payload":{"upload_uuid":"up-own",)" +
                                                                        target + R"(,"media_files":[)" + file +
                                                                        R"(],"status":)" + status + "}}")));
    // The counterpart to the loop: with the same upload, sender and target, a well-formed notice
    // changes the checksum. So the refusals above were due to the malformed members.
    EXPECT_TRUE(processEventsUntil(
        [&] { return kx::MediaFileDao::selectOneWithId(own.mediaFile.id).checksum == "sum-2"; }, 10000));
}

TEST(ChangeNotificationStatistics, TheDumpNamesEachSubjectWithItsTenMostFrequentRecords)
{
    // Collecting statistics needs none of the collaborators, so they are passed as null and no
    // session is started.
    ChangeNotificationReceiver receiver(nullptr, nullptr, nullptr, {}, QStringLiteral("device"));
    // With nothing recorded, the heading alone is returned.
    EXPECT_EQ(receiver.statsLines(), QStringList{QStringLiteral("CN stats:")});

    // Record i is named i times, so the order is certain.
    for (int i = 1; i <= 25; ++i)
        for (int n = 0; n < i; ++n)
            receiver.recordStat(QStringLiteral("user"), QStringLiteral("u%1").arg(i), {});
    // An empty record id still counts for its subject but gets no line of its own below it.
    receiver.recordStat(QStringLiteral("sync_contacts"), QString(), {});
    // 325 is 1 + 2 + ... + 25, or 25 * 26 / 2. The total covers all 25 records, including the 15
    // that are not listed.
    QStringList expected{QStringLiteral("CN stats:"), QStringLiteral("user: 325")};
    // Runs from u25 down to u16, which makes ten lines. Record u15 with its 15 entries is the
    // first one left out.
    for (int i = 25; i > 15; --i)
        expected << QStringLiteral("\tu%1: %2").arg(i).arg(i);
    expected << QStringLiteral("sync_contacts: 1");
    EXPECT_EQ(receiver.statsLines(), expected);
}

TEST(ChangeNotificationPullLogs, CarriedOutForThisDeviceUntilItExpiresWithTheDatabasesAsAsked)
{
    // One request with its expected outcome. The two attach flags are compared only if the request
    // is carried out, and a null logLine means that the log is not checked.
    struct Case
    {
        const char* name;
        QVariantMap data;
        bool carriedOut;
        bool attachDatabase;
        bool attachLogDatabase;
        const char* logLine;
    };
    // Both times are far from the present, so the result does not depend on when the test runs.
    // One has fractions of a second and the other has none, so both spellings are parsed.
    const QString past = QStringLiteral("2001-02-03T04:05:06Z");
    const QString future = QStringLiteral("2101-02-03T04:05:06.789Z");
    // Missing members have defaults: the log database is attached, the main one is not. An empty
    // device_uuid counts as no restriction, like a missing one. An expiry that cannot be parsed is
    // logged and then ignored, so the request is still carried out.
    const Case cases[] = {
        {"no members: any device, no expiry, only the log database", {}, true, false, true, nullptr},
        {"this device, databases asked for",
         {{"device_uuid", "device"}, {"attach_database", true}, {"attach_log_database", false}},
         true, true, false, nullptr},
        {"another device", {{"device_uuid", "other"}}, false, false, false,
         "'device_uuid' of pl-request does not match this device"},
        {"expired", {{"valid_until", past}}, false, false, false, "The pl-request has expired"},
        {"valid until later", {{"valid_until", future}, {"device_uuid", ""}}, true, false, true, nullptr},
        {"an expiry that is no date", {{"valid_until", "not-a-date"}}, true, false, true,
         "The 'valid_until' field cannot be parsed: not-a-date"},
    };
    for (const Case& c : cases) {
        LogCapture::instance().clear();
        // Keeps each call with its two flags. Comparing with a list of one pair therefore also
        // checks that the logs are pulled exactly once.
        QList<QPair<bool, bool>> orders;
        ChangeNotificationReceiver::Actions actions;
        actions.pullLogs = [&](bool database, bool logDatabase) { orders << qMakePair(database, logDatabase); };
        ChangeNotificationReceiver receiver(nullptr, nullptr, nullptr, actions, QStringLiteral("device"));
        EXPECT_EQ(receiver.processPullLogsRequest(c.data), c.carriedOut) << c.name;
        if (c.carriedOut) {
            EXPECT_EQ(orders, (QList<QPair<bool, bool>>{qMakePair(c.attachDatabase, c.attachLogDatabase)}))
                << c.name;
        } else {
            // Returning false is not enough: a refused request must not have started the pull
            // either.
            EXPECT_TRUE(orders.isEmpty()) << c.name;
        }
        if (c.logLine) {
            EXPECT_TRUE(LogCapture::instance().contains(QString::fromLatin1(c.logLine))) << c.name;
        }
    }
}

} // namespace
