// kxlib's services through the real desktop web client against the test
// service, storing into a real migrated database.
#include "SignedInWebTest.h"

#include "CipherFiles.h"
#include "KeyForms.h"
#include "TestKeys.h"
#include "webclient/WebClient.h"
#include "dao/InvitationDao.h"
#include "dao/KivoUserDao.h"
#include "db/Database.h"
#include "db/DatabaseDriver.h"
#include "duvoz/duvoz/dao/KxSipContactDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/model/KxContactsListener.h"
#include "duvoz/duvoz/model/KxContactsModel.h"
#include "duvoz/duvoz/web/KxAmIKivoUserWebService.h"
#include "duvoz/duvoz/web/KxDeletePersonalContactWebService.h"
#include "duvoz/duvoz/web/KxGetContactInfoWebService.h"
#include "duvoz/duvoz/web/KxGetContactPubKeyWebService.h"
#include "duvoz/duvoz/web/KxGetDeviceStatusWebService.h"
#include "duvoz/duvoz/web/KxGetPresenceStatusWebService.h"
#include "duvoz/duvoz/web/KxSendMessageWebService.h"
#include "duvoz/duvoz/web/KxSetDeviceStatusWebService.h"

#include <memory>
#include <string>
#include <vector>

namespace kivo::test {
namespace {

using kx::DeviceStatus;
using kx::Json;
using kx::web::AmIKivoUserWebService;
using kx::web::DeletePersonalContactWebService;
using kx::web::GetContactInfoWebService;
using kx::web::GetContactPubKeyWebService;
using kx::web::GetDeviceStatusWebService;
using kx::web::GetPresenceStatusWebService;
using kx::web::SendMessageWebService;
using kx::web::SetDeviceStatusWebService;
using KxError = kx::web::KivoWebError;

// The key the service holds for Bob. It differs from oldKey, which his database row starts with,
// so a test can tell whether the row was replaced.
const std::string bobKey = publicKeySpki(Rsa2048Pem);
const std::string oldKey = publicKeySpki(OtherRsa2048Pem);

// Keeps each presence the model announces, in order, so that a test can count announcements as
// well as read them.
class PresenceHeard : public kx::ContactsListener
{
public:
    void onPresenceChanged(const kx::Presence& presence) override { heard.push_back(presence); }
    std::vector<kx::Presence> heard;
};

// Listens for as long as it lives. The listener list belongs to the web service class and not to
// an object, so the destructor has to take the pointer out before it dangles.
class DeviceStatusHeard : public kx::DeviceStatusListener
{
public:
    DeviceStatusHeard() { GetDeviceStatusWebService::addListener(this); }
    ~DeviceStatusHeard() override { GetDeviceStatusWebService::removeListener(this); }
    void onDeviceStatusChanged(const DeviceStatus& status) override { heard.push_back(status); }
    std::vector<DeviceStatus> heard;
};

// Alice is signed in: the web client holds her credentials and the database
// holds Bob as a contact with an old public key.
class KxServicesTest : public SignedInWebTest
{
protected:
    void SetUp() override
    {
        // The base fixture provides the database and the service that the next lines fill.
        SignedInWebTest::SetUp();
        // Bob starts with different keys on the two sides: the old one in the desktop's row, the
        // new one on the service. A fetched key that was stored is therefore visible as a change.
        storeUser(QStringLiteral("u101"), QStringLiteral("bob@example.test"), QString::fromStdString(oldKey));
        service.withState([](ServiceState& state) {
            state.userById(QStringLiteral("u101"))->publicKey = QString::fromStdString(bobKey);
        });
        model.addListener(&presence);
    }

    void TearDown() override
    {
        // Taken out while both the model and the listener still exist, and before the base fixture
        // takes down what lies beneath them.
        model.removeListener(&presence);
        SignedInWebTest::TearDown();
    }

    // Writes the row through the desktop's own DAO, while storedKey reads it through kxlib's. Both
    // work on the same data, which is what lets these tests see one side's writes from the other.
    // A failed insert fails the test but returns only from this helper.
    void storeUser(const QString& kivoId, const QString& email, const QString& publicKey)
    {
        KivoUser user;
        user.kivoId = kivoId;
        user.email = email;
        user.publicKey = publicKey;
        user.accountStatus = KivoUser::Active;
        ASSERT_TRUE(KivoUserDao::insert(user, database->database()));
    }

    // Gives an empty string when the contact has no row, so an empty result alone does not tell a
    // missing row from a row without a key.
    std::string storedKey(const std::string& kivoId)
    {
        return KxBaseDao<kx::SipContact>::selectOneBy(kx::SipContactDao::ContactKivoId, kivoId, 0,
                                                      *KxDatabase::database())
            .publicKey;
    }

    // Replies and queued signals are delivered by the event loop, so waiting means running it. The
    // result is false if the condition has not come true within the limit.
    template <typename Done> bool waitFor(Done&& done) { return processEventsUntil(done, 15000); }

    // What a public-key request ended with.
    struct KeyOutcome
    {
        int calls = 0;
        KxError error;
        std::string key;
    };
    // The service object is a temporary that is gone before the reply arrives, so the callback has
    // to work without it. The callback writes into a local, which is why the function waits for it
    // before returning.
    KeyOutcome fetchKey(const std::string& kivoId)
    {
        KeyOutcome outcome;
        GetContactPubKeyWebService().call(kivoId, [&outcome](const KxError& error, const std::string& key) {
            ++outcome.calls;
            outcome.error = error;
            outcome.key = key;
        });
        // The wait ends at the first callback; the callers that care about a repeated one check
        // the count.
        EXPECT_TRUE(waitFor([&] { return outcome.calls > 0; }));
        return outcome;
    }

    kx::ContactsModel model;
    PresenceHeard presence;
};

TEST_F(KxServicesTest, AReceivedPublicKeyIsStoredInTheContactsRow)
{
    const KeyOutcome outcome = fetchKey("u101");
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.error.isSuccess()) << outcome.error.toString();
    EXPECT_EQ(outcome.key, bobKey);
    // Success means both: the caller receives the key, and the contact's row already holds it when
    // the callback has run.
    EXPECT_EQ(storedKey("u101"), bobKey);
    EXPECT_EQ(
        service.requests(QStringLiteral("get_contact_pubkey")).value(0).data.value(QStringLiteral("kivo_id")),
        QStringLiteral("u101"));
}

// An empty, broken, too small or foreign key must never replace the key
// messages to the contact are encrypted with.
TEST_F(KxServicesTest, AnUnusableKeyLeavesTheStoredKeyAndIsAnError)
{
    // An empty string here would make the 1024-bit row a second test of the empty key, so the
    // helper's result is checked first.
    const std::string smallKey = publicKeySpki(Rsa1024Pem);
    ASSERT_FALSE(smallKey.empty());
    // In every row the transport succeeds with status 200 and the client itself turns the key down
    // with JSON error 1. In the last row the key is a good one, and only the id in the reply is
    // wrong.
    const struct
    {
        const char* name;
        std::string served;  // Bob's key on the service
        const char* replyId; // the kivo id the reply names; null: Bob's
        int status;
        int jsonError;
    } cases[] = {
        {"empty key", "", nullptr, 200, 1},
        {"not a key", "-----BEGIN PUBLIC KEY-----\nbroken\n-----END PUBLIC KEY-----\n", nullptr, 200, 1},
        {"1024-bit key", smallKey, nullptr, 200, 1},
        {"a private key", Rsa2048Pem, nullptr, 200, 1},
        {"another contact's id", bobKey, "u100", 200, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The operation is kept by the service and runs later, so it captures its own copies and
        // not references into the loop.
        const std::string served = c.served;
        const QString replyId = c.replyId ? QString::fromLatin1(c.replyId) : QStringLiteral("u101");
        // Answers the request with the row's key and id as they are, so that the client is the one
        // to judge them.
        service.addOperation(QStringLiteral("get_contact_pubkey"), [served, replyId](OperationContext&) {
            QVariantMap data;
            data.insert(QStringLiteral("kivo_id"), replyId);
            data.insert(QStringLiteral("public_key"), QString::fromStdString(served));
            return OperationReply::success(data);
        });
        const KeyOutcome outcome = fetchKey("u101");
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error.status(), c.status);
        EXPECT_EQ(outcome.error.jsonError(), c.jsonError);
        // The caller must not get the unusable key either: an error comes with an empty string.
        EXPECT_EQ(outcome.key, "");
        EXPECT_EQ(storedKey("u101"), oldKey);
    }
}

TEST_F(KxServicesTest, AFailedKeyRequestChangesNothing)
{
    // The three rows fail at different levels. A service error keeps status 200 and brings its own
    // code, 103; an HTTP error has its status and JSON error 0; a reply that is not JSON has
    // status 200 and the client's code 1.
    const struct
    {
        const char* name;
        Fault fault;
        int status;
        int jsonError;
    } cases[] = {
        {"unknown user", Fault::jsonError(103, QStringLiteral("No user")), 200, 103},
        {"HTTP error", Fault::httpStatus(500), 500, 0},
        {"not JSON", Fault::html(), 200, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault is set before the request goes out, so this round's request is the one that
        // meets it.
        service.addFault(QStringLiteral("get_contact_pubkey"), c.fault);
        const KeyOutcome outcome = fetchKey("u101");
        EXPECT_EQ(outcome.error.status(), c.status);
        EXPECT_EQ(outcome.error.jsonError(), c.jsonError);
        EXPECT_EQ(outcome.key, "");
        EXPECT_EQ(storedKey("u101"), oldKey);
    }
}

// No row is made here: the key is handed on, the missing row logged.
TEST_F(KxServicesTest, AKeyForAContactWithoutARowIsPassedOnOnly)
{
    // Carol is known to the service but never stored in the desktop's database, so her key can be
    // fetched while there is no row to put it in.
    service.withState([](ServiceState& state) {
        TestUser carol;
        carol.kivoId = QStringLiteral("u102");
        carol.email = QStringLiteral("carol@example.test");
        carol.password = QStringLiteral("x");
        carol.publicKey = QString::fromStdString(bobKey);
        state.addUser(carol);
    });
    const KeyOutcome outcome = fetchKey("u102");
    EXPECT_TRUE(outcome.error.isSuccess());
    EXPECT_EQ(outcome.key, bobKey);
    EXPECT_TRUE(storedKey("u102").empty());
    // The empty key above could also come from a row without a key; the count of 0 shows that no
    // row was made.
    EXPECT_EQ(
        KxBaseDao<kx::SipContact>::count(kx::SipContactDao::ContactKivoId, "u102", *KxDatabase::database()),
        0);
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel, QStringLiteral("Cannot find SipContact in db for kivo_id: u102")));
}

TEST_F(KxServicesTest, PresenceIsStoredAndAnnouncedOnlyWhenItChanged)
{
    // The service states presence as a number: 2 is read as Away here, and 1 as Online further
    // down.
    service.withState([](ServiceState& state) {
        TestUser* bob = state.userById(QStringLiteral("u101"));
        bob->presenceStatus = 2;
        bob->presenceMessage = QStringLiteral("lunch");
    });
    std::vector<kx::Presence> results;
    // Sends one request and waits for exactly one more result. The expected size is taken after
    // the call, which relies on the callback coming only once the event loop runs.
    auto ask = [&] {
        GetPresenceStatusWebService().call("u101", [&](const KxError& error, const kx::Presence& presence) {
            EXPECT_TRUE(error.isSuccess()) << error.toString();
            results.push_back(presence);
        });
        const std::size_t expected = results.size() + 1;
        return waitFor([&] { return results.size() == expected; });
    };
    ASSERT_TRUE(ask());
    EXPECT_EQ(results[0].kivoId, "u101");
    EXPECT_EQ(results[0].status, kx::Presence::Away);
    EXPECT_EQ(results[0].message, "lunch");
    ASSERT_EQ(presence.heard.size(), 1u);
    EXPECT_EQ(presence.heard[0].status, kx::Presence::Away);
    // Read back through the desktop's DAO, to show that the presence reached the database and not
    // just the listeners.
    EXPECT_EQ(KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("u101"), database->database())
                  .presenceMessage,
              QStringLiteral("lunch"));

    // The caller still gets its answer, as ask() waits for a second result; only the announcement
    // to the listeners is left out.
    ASSERT_TRUE(ask());
    EXPECT_EQ(presence.heard.size(), 1u) << "the same presence again is not news";
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::WarnLevel,
        QStringLiteral(
            "Skipping presence change notification because new value equals db value for kivo id: u101")));

    // Without a callback the presence is only stored.
    service.withState(
        [](ServiceState& state) { state.userById(QStringLiteral("u101"))->presenceStatus = 1; });
    // With an empty callback there is no result to wait for, so the listener's second announcement
    // serves as the sign that the reply was handled. The change from 2 to 1 is what makes it news.
    GetPresenceStatusWebService().call("u101", GetPresenceStatusWebService::Callback());
    ASSERT_TRUE(waitFor([&] { return presence.heard.size() == 2; }));
    EXPECT_EQ(presence.heard[1].status, kx::Presence::Online);
}

TEST_F(KxServicesTest, ContactInfoTellsOnlyWhetherTheServerAccepted)
{
    // Both callbacks write into one list. It tells how each request ended but not which request it
    // was.
    std::vector<KxError> heard;
    GetContactInfoWebService().call({"u101", "", "", ""},
                                    [&](const KxError& error) { heard.push_back(error); });
    // The service knows no user u999, so this request is the one that must come back with an
    // error.
    GetContactInfoWebService().call({"u999", "", "", ""},
                                    [&](const KxError& error) { heard.push_back(error); });
    ASSERT_TRUE(waitFor([&] { return heard.size() == 2; }));
    QStringList asked; // the two requests may arrive in either order
    for (const HttpRequest& request : service.requests(QStringLiteral("get_contact_info"))) {
        asked << request.data.value(QStringLiteral("kivo_id")).toString();
        // The empty strings passed above are left out of the request altogether, not sent as empty
        // fields.
        EXPECT_FALSE(request.data.contains(QStringLiteral("email")));
        EXPECT_FALSE(request.data.contains(QStringLiteral("reason")));
    }
    asked.sort();
    EXPECT_EQ(asked, (QStringList{QStringLiteral("u101"), QStringLiteral("u999")}));
    // The order of the two replies is open, so the outcomes are counted by kind: one success and
    // one unknown user, 103.
    int ok = 0;
    int unknown = 0;
    for (const KxError& error : heard) {
        ok += error.isSuccess() ? 1 : 0;
        unknown += error.jsonError() == 103 ? 1 : 0;
    }
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(unknown, 1);
}

TEST_F(KxServicesTest, AMessageThroughTheWebReachesTheService)
{
    std::vector<KxError> heard;
    SendMessageWebService().call("u101", "Ym9keQ==", "application/octet-stream", "call-7",
                                 {{"X-hash", "abc"}, {"X-conversation-uuid", "conv-1"}},
                                 [&](const KxError& error) { heard.push_back(error); });
    // A message to an unknown user runs beside the good one, to show that it leaves nothing in the
    // service's store.
    SendMessageWebService().call("u999", "Ym9keQ==", "application/octet-stream", "call-8", {},
                                 [&](const KxError& error) { heard.push_back(error); });
    // Both answers are awaited, so the store is complete when it is read and a second message
    // could no longer slip in later.
    ASSERT_TRUE(waitFor([&] { return heard.size() == 2; }));
    const QList<StoredMessage> stored =
        service.withState([](ServiceState& state) { return state.messages(); });
    ASSERT_EQ(stored.size(), 1);
    // The call names only the recipient; the sender u100 is Alice, the user who is signed in.
    EXPECT_EQ(stored[0].from, QStringLiteral("u100"));
    EXPECT_EQ(stored[0].to, QStringLiteral("u101"));
    // The body has to arrive exactly as it was passed in, without being encoded a second time.
    EXPECT_EQ(stored[0].body, QStringLiteral("Ym9keQ=="));
    QVariantMap sent; // the two requests may arrive in either order
    for (const HttpRequest& request : service.requests(QStringLiteral("kivo_message_to_kivo_user"))) {
        if (request.data.value(QStringLiteral("call_id")) == QStringLiteral("call-7"))
            sent = request.data;
    }
    // The two headers are copied into fields of their own, X-hash as xhash and X-conversation-uuid
    // as conversation_id. They also stay in sip_headers, hence the size of 2.
    EXPECT_EQ(sent.value(QStringLiteral("xhash")), QStringLiteral("abc"));
    EXPECT_EQ(sent.value(QStringLiteral("conversation_id")), QStringLiteral("conv-1"));
    EXPECT_EQ(sent.value(QStringLiteral("sip_headers")).toList().size(), 2);
}

TEST_F(KxServicesTest, ADeletedPersonalContactIsForgottenByTheDesktop)
{
    // Announced from the database thread; heard here on this one.
    qRegisterMetaType<QList<QString>>("QList<QString>");
    std::vector<QList<QString>> removed;
    // With the client as the receiver, the queued signal is delivered on the client's thread. The
    // vector is thus never touched from the database thread.
    QObject::connect(
        client.get(), &WebClient::usersRemoved, client.get(),
        [&removed](const QList<QString>& ids) { removed.push_back(ids); }, Qt::QueuedConnection);
    std::vector<QString> invitationsChanged;
    QObject::connect(
        client.get(), &WebClient::invitationStatusChanged, client.get(),
        [&invitationsChanged](const QString& uuid) { invitationsChanged.push_back(uuid); },
        Qt::QueuedConnection);
    // An invitation to Bob that is still open. Removing him has to settle it as well, or it would
    // go on waiting for an answer.
    Invitation invitation;
    invitation.uuid = QStringLiteral("inv-1");
    invitation.status = Invitation::SentPending;
    invitation.invitedAt = QDateTime::currentDateTime();
    invitation.contact.kivoId = QStringLiteral("u101");
    ASSERT_TRUE(InvitationDao::insert(invitation, database->database()));

    std::vector<KxError> heard;
    {
        // The inner block destroys the service object while the request is still under way; the
        // deletion and its callback must be completed all the same.
        DeletePersonalContactWebService deleting;
        deleting.call("u101", [&](const KxError& error) { heard.push_back(error); });
    }
    // The callback and the two signals come by different ways and in no fixed order, so all three
    // are awaited together.
    ASSERT_TRUE(
        waitFor([&] { return heard.size() == 1 && removed.size() == 1 && invitationsChanged.size() == 1; }));
    EXPECT_EQ(invitationsChanged[0], QStringLiteral("inv-1"));
    EXPECT_EQ(
        InvitationDao::selectOneBy(InvitationDao::Uuid, QStringLiteral("inv-1"), database->database()).status,
        Invitation::SentRejected)
        << "the invitation the removed person never answered";
    EXPECT_TRUE(heard[0].isSuccess()) << heard[0].toString();
    EXPECT_EQ(removed.at(0), QList<QString>{QStringLiteral("u101")});
    const KivoUser bob =
        KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("u101"), database->database());
    // The row is kept and marked as deleted, not taken out of the table, and it records why it was
    // last changed.
    EXPECT_EQ(bob.accountStatus, KivoUser::Deleted);
    EXPECT_EQ(bob.lastUpdateReason, QStringLiteral("delete personal contact"));
    // The service's side is checked too: Bob is gone from Alice's list of contacts there.
    EXPECT_FALSE(service.withState([](ServiceState& state) {
        return state.userById(QStringLiteral("u100"))->contacts.contains(QStringLiteral("u101"));
    }));

    // Refused by the server: the desktop keeps the user.
    storeUser(QStringLiteral("u105"), QStringLiteral("eve@example.test"), QString());
    // The service answers with error 104, so nothing may change locally. The desktop must not run
    // ahead of the server's decision.
    DeletePersonalContactWebService().call("u105", [&](const KxError& error) { heard.push_back(error); });
    ASSERT_TRUE(waitFor([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard[1].jsonError(), 104);
    // There is no event that says nothing will happen, so the loop runs a little longer to let a
    // wrongly sent signal arrive. The count of 1 below is still that of Bob's removal.
    processEventsFor(100);
    EXPECT_EQ(removed.size(), 1);
    EXPECT_EQ(KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("u105"), database->database())
                  .accountStatus,
              KivoUser::Active);
}

TEST_F(KxServicesTest, AmIKivoUserGoesWithoutCredentials)
{
    int calls = 0;
    AmIKivoUserWebService::Response account;
    // Only the id is filled in; the name, the address and the group all come from the service's
    // reply.
    AmIKivoUserWebService::Request request;
    request.myId = "u101";
    // The callback fills locals by reference, so the test waits for it before it reads the
    // account.
    AmIKivoUserWebService().call(request,
                                 [&](const KxError& error, const AmIKivoUserWebService::Response& r) {
                                     ++calls;
                                     EXPECT_TRUE(error.isSuccess()) << error.toString();
                                     account = r;
                                 });
    ASSERT_TRUE(waitFor([&] { return calls == 1; }));
    EXPECT_EQ(account.kivoId, "u101");
    EXPECT_EQ(account.firstName, "Bob");
    EXPECT_EQ(account.primaryEmail, "bob@example.test");
    EXPECT_EQ(account.primaryGroupName, "Cardiology");
}

TEST_F(KxServicesTest, LockAndWipeOrdersReachTheListenersOnce)
{
    DeviceStatusHeard listener;
    // The constructor has already registered this listener. Adding it a second time on purpose
    // shows that a duplicate is ignored: each status below must still be heard only once.
    GetDeviceStatusWebService::addListener(&listener);
    // The first status orders a lock and no wipe; the second, further down, is the reverse.
    // Between them they show that the two orders are read independently.
    service.withState([](ServiceState& state) {
        QVariantMap status;
        status.insert(QStringLiteral("lock_state"), QStringLiteral("locked"));
        status.insert(QStringLiteral("wipe_state"), QStringLiteral("none"));
        state.userById(QStringLiteral("u100"))->deviceStatus = status;
    });
    std::vector<DeviceStatus> results;
    GetDeviceStatusWebService().call([&](const KxError& error, const DeviceStatus& status) {
        EXPECT_TRUE(error.isSuccess()) << error.toString();
        results.push_back(status);
    });
    ASSERT_TRUE(waitFor([&] { return results.size() == 1; }));
    // Checked without a further wait: the listeners have been told by the time the caller's result
    // is seen.
    ASSERT_EQ(listener.heard.size(), 1u);
    EXPECT_TRUE(listener.heard[0].shouldLock());
    EXPECT_FALSE(listener.heard[0].shouldWipe());

    service.withState([](ServiceState& state) {
        QVariantMap status;
        status.insert(QStringLiteral("lock_state"), QStringLiteral("unlocked"));
        status.insert(QStringLiteral("wipe_state"), QStringLiteral("wiping"));
        state.userById(QStringLiteral("u100"))->deviceStatus = status;
    });
    // The listeners are told even when the caller passes no callback, so their list is the only
    // thing to wait for here.
    GetDeviceStatusWebService().call(GetDeviceStatusWebService::Callback());
    ASSERT_TRUE(waitFor([&] { return listener.heard.size() == 2; }));
    // The wait above ends as soon as the second status is in. A duplicate would come right behind
    // it, so the loop runs on briefly and the size is checked again.
    processEventsFor(50);
    ASSERT_EQ(listener.heard.size(), 2u);
    EXPECT_TRUE(listener.heard[1].shouldWipe());
    EXPECT_FALSE(listener.heard[1].shouldLock());
}

TEST_F(KxServicesTest, AnUnreadableDeviceStatusChangesNothingAndOneWithoutALockStateIsRead)
{
    DeviceStatusHeard listener;
    // One reply is broken JSON and the other a web page. Both have to reach the caller as errors.
    for (const Fault& fault : {Fault::invalidJson(), Fault::html()}) {
        service.addFault(QStringLiteral("get_device_status"), fault);
        int calls = 0;
        KxError heard;
        GetDeviceStatusWebService().call([&](const KxError& error, const DeviceStatus&) {
            ++calls;
            heard = error;
        });
        ASSERT_TRUE(waitFor([&] { return calls == 1; }));
        EXPECT_FALSE(heard.isSuccess());
    }
    // Listeners act on what they hear, so a reply that could not be read must not reach them as a
    // status, not even as an empty one.
    EXPECT_TRUE(listener.heard.empty());

    // A status that names no lock state is read for what it says: nothing
    // about the lock, no wipe.
    service.addFault(QStringLiteral("get_device_status"),
                     Fault::raw(200, "application/json", R"({"Message":{"Data":{"wipe_state":"none"}}})"));
    int calls = 0;
    KxError heard;
    GetDeviceStatusWebService().call([&](const KxError& error, const DeviceStatus&) {
        ++calls;
        heard = error;
    });
    ASSERT_TRUE(waitFor([&] { return calls == 1; }));
    EXPECT_TRUE(heard.isSuccess());
    // The earlier two replies were not heard, so this is the listener's first status, and index 0
    // below is the one just served.
    ASSERT_EQ(listener.heard.size(), 1u);
    // lockStated keeps "not said" apart from "unlocked". shouldLock() is false in both cases, so
    // without the flag the two would look alike.
    EXPECT_FALSE(listener.heard[0].lockStated);
    EXPECT_FALSE(listener.heard[0].shouldLock());
    EXPECT_FALSE(listener.heard[0].shouldWipe());
}

TEST_F(KxServicesTest, TheDeviceReportsItsOwnStatus)
{
    std::vector<KxError> heard;
    // The device reports what has been completed, not what is under way: Locking goes out as
    // "unlocked" and Wiping as "none".
    SetDeviceStatusWebService().call(DeviceStatus::Locking, DeviceStatus::Wiping, {{"offline", "false"}},
                                     [&](const KxError& error) { heard.push_back(error); });
    ASSERT_TRUE(waitFor([&] { return heard.size() == 1; }));
    EXPECT_TRUE(heard[0].isSuccess());
    const QVariantMap reported = service.withState(
        [](ServiceState& state) { return state.userById(QStringLiteral("u100"))->reportedDeviceStatus; });
    EXPECT_EQ(reported.value(QStringLiteral("lock_state")), QStringLiteral("unlocked"));
    EXPECT_EQ(reported.value(QStringLiteral("wipe_state")), QStringLiteral("none"));
    // The value is passed as the text "false" but has to arrive as a JSON boolean. The type is
    // checked on its own because QVariant turns the text "false" into false as well, so toBool()
    // would not notice the difference.
    EXPECT_EQ(reported.value(QStringLiteral("offline")).type(), QVariant::Bool);
    EXPECT_FALSE(reported.value(QStringLiteral("offline")).toBool());
}

} // namespace
} // namespace kivo::test
