// Contact, contact entity and group information, finding a user and presence,
// against the test service and a real database.
#include "ContactsFixture.h"
#include "KeyForms.h"
#include "TestKeys.h"

#include "dao/ConversationDao.h"
#include "dao/InvitationDao.h"
#include "dao/MultiPartyChatDao.h"
#include "db/DatabaseThread.h"
#include "duvoz/duvoz/model/KxPresence.h"
#include "models/ContactEntity.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <thread>
#include <tuple>

namespace kivo::test {
namespace {

// Adds helpers to ContactsTest that put rows into the local database, or a prepared reply into the
// service, before a call, and that read the rows back afterwards.
class ContactInfoTest : public ContactsTest
{
protected:
    // Stores a group with an outdated name and recognisable keys, so a test can tell which fields
    // a reply replaced and which it left alone.
    void storeGroup(const QString& kivoId, bool deleted)
    {
        KivoGroup group;
        group.kivoId = kivoId;
        group.name = QStringLiteral("Old name");
        group.deleted = deleted;
        group.privateKey = QStringLiteral("group private key");
        group.publicKey = QStringLiteral("group public key");
        ASSERT_TRUE(KivoGroupDao::insert(group, db()));
    }

    // A returned group with an empty kivoId means that there is no such row.
    KivoGroup storedGroup(const QString& kivoId)
    {
        return KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, kivoId, db());
    }

    // The next get_contact_entity_info answers with a multiparty chat of Alice
    // and Bob whose private key is encrypted under `keyPassword`.
    void answerEntityWithChat(const QString& kivoId, const char* keyPassword)
    {
        // The chat's key pair is real, since the client has to open the private key with a
        // password and protect it anew before storing it. The password passed in decides whether
        // that can work.
        const QVariantMap chat{
            {QStringLiteral("kivo_id"), kivoId},
            {QStringLiteral("sip_uri"), QStringLiteral("sip:") + kivoId + QStringLiteral("@example.test")},
            {QStringLiteral("name"), QStringLiteral("Ward round")},
            {QStringLiteral("public_key"), QString::fromStdString(publicKeySpki(Rsa2048Pem))},
            {QStringLiteral("private_key"), QString::fromStdString(pkcs8Encrypted(Rsa2048Pem, keyPassword))},
            {QStringLiteral("participants"),
             QVariantList{QVariantMap{{QStringLiteral("kivo_id"), QStringLiteral("u100")}},
                          QVariantMap{{QStringLiteral("kivo_id"), QStringLiteral("u101")}}}}};
        const QVariantMap reply{
            {QStringLiteral("Message"),
             QVariantMap{{QStringLiteral("Data"), QVariantMap{{QStringLiteral("kivo_multiparty"), chat}}}}}};
        // Queued as a raw 200 reply, so the service's own handling of the operation does not come
        // into play.
        service.addFault(QStringLiteral("get_contact_entity_info"),
                         Fault::raw(200, "application/json", Json::toJson(reply).toUtf8()));
    }

    // An invitation Alice sent that still waits for the person.
    void storePendingInvitation(const QString& uuid, const QString& kivoId)
    {
        // The ASSERT below returns only from this helper, not from the test. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
        Invitation invitation;
        invitation.uuid = uuid;
        invitation.status = Invitation::SentPending;
        invitation.invitedAt = QDateTime::currentDateTime();
        invitation.contact.kivoId = kivoId;
        ASSERT_TRUE(InvitationDao::insert(invitation, db()));
    }

    // The group ids are looked up in the database from the kivoId alone, so a user object with
    // nothing else set is enough.
    QSet<QString> aliceGroups()
    {
        KivoUser alice;
        alice.kivoId = QStringLiteral("u100");
        return KivoUserDao::getGroupIds(alice, db());
    }
};

TEST_F(ContactInfoTest, AnUnknownSenderIsStoredBeforeItsCallbackRuns)
{
    WebOutcome outcome;
    bool storedAtCallback = false;
    client->getContactInfo(
        WebClient::GetContactInfoRequest{QStringLiteral("u101"), {}, {}, QStringLiteral("sender")},
        [&](const KivoWebError& error, const QVariant& value) {
            // The database is read inside the callback. Reading it after the wait would also pass
            // if the row were written later than the answer.
            storedAtCallback = !stored(QStringLiteral("u101")).kivoId.isEmpty();
            recordInto(outcome)(error, value);
        },
        nullptr);
    // Both the callback and the signal are awaited, so the test does not depend on which comes
    // first.
    ASSERT_TRUE(waitFor([&] { return outcome.calls > 0 && !heard.contactInfo.empty(); }));
    // Gives a second callback 50 ms to turn up before the calls are counted.
    processEventsFor(50);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.error.isSuccess()) << outcome.error.toString().toStdString();
    EXPECT_TRUE(storedAtCallback);
    EXPECT_EQ(outcome.value.value<ContactEntity>().user.kivoId, QStringLiteral("u101"));
    const HttpRequest request = service.requests(QStringLiteral("get_contact_info")).first();
    EXPECT_EQ(request.data.value(QStringLiteral("reason")), QStringLiteral("sender"));
    // An empty argument is left out of the request altogether instead of being sent as an empty
    // string.
    EXPECT_FALSE(request.data.contains(QStringLiteral("email")));
    ASSERT_EQ(heard.added.size(), 1u);
    EXPECT_EQ(heard.added[0].first().email, QStringLiteral("bob@example.test"));
    // The pair is the id asked for and the error code, where 0 means success.
    EXPECT_EQ(heard.contactInfo[0], std::make_pair(QStringLiteral("u101"), 0));
    EXPECT_EQ(stored(QStringLiteral("u101")).lastUpdateReason, QStringLiteral("/services/get_contact_info"));
}

TEST_F(ContactInfoTest, ACallbackWhoseStoringNeverRunsStillHearsOnce)
{
    // The database thread is busy until the client is gone, so the job that
    // would store Bob and answer is dropped with its parent.
    std::atomic<bool> release{false};
    // Occupies the database thread until release is set, so that jobs posted after it have to
    // wait. The limit of 15 seconds ends the loop even if that moment does not come.
    DatabaseThread::staticPost([&release](QSqlDatabase) {
        QElapsedTimer waited;
        waited.start();
        while (!release && !waited.hasExpired(15000))
            QThread::msleep(1);
    });
    WebOutcome outcome;
    client->getContactInfo(WebClient::GetContactInfoRequest{QStringLiteral("u101"), {}, {}, {}},
                           recordInto(outcome), nullptr);
    // The request must have reached the service and the client must have gone idle. Only then has
    // the reply been handled and its storing job been queued behind the blocked one.
    ASSERT_TRUE(waitFor([&] { return service.requestCount(QStringLiteral("get_contact_info")) == 1; }));
    ASSERT_TRUE(waitUntilIdle());
    // The order matters: the client goes while the storing job is still waiting, and only then is
    // the database thread let go. Released first, the job might run and answer with a success.
    client.reset();
    release = true;
    ASSERT_TRUE(waitFor([&] { return outcome.calls > 0; }));
    processEventsFor(50);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.error.isError());
    // Network failures appear as the negative Qt error code, here -5 for OperationCanceledError,
    // which keeps them apart from HTTP statuses.
    EXPECT_EQ(outcome.error.status, -int(QNetworkReply::OperationCanceledError));
}

TEST_F(ContactInfoTest, AStoredContactKeepsItsFavouriteAndAnswersItsInvitation)
{
    // The row exists before the call, so the reply must count as a change and not as an addition.
    KivoUser bob = storeUser(QStringLiteral("u101"));
    // The favourite mark is kept locally. A reply written over the whole row would lose it, which
    // is what the checks on the signal and on the row look for.
    ASSERT_TRUE(KivoUserDao::updateFavourite(bob.kivoId, true, db()));
    ASSERT_NO_FATAL_FAILURE(storePendingInvitation(QStringLiteral("inv-1"), bob.kivoId));

    client->getContactInfo(bob.kivoId);
    ASSERT_TRUE(waitFor([&] { return !heard.contactInfo.empty(); }));
    EXPECT_TRUE(heard.added.empty());
    ASSERT_EQ(heard.changed.size(), 1u);
    EXPECT_TRUE(heard.changed[0].first().favourite);
    EXPECT_EQ(heard.changeKinds[0], 0);
    EXPECT_TRUE(stored(bob.kivoId).favourite);
    EXPECT_EQ(stored(bob.kivoId).publicKey, QStringLiteral("public key of u101"))
        << "keys are never replaced here";
    // Learning that the invited person is now a contact settles the invitation: it goes from
    // SentPending to SentAccepted and is announced once.
    EXPECT_EQ(heard.invitations, std::vector<QString>{QStringLiteral("inv-1")});
    EXPECT_EQ(InvitationDao::selectOneBy(InvitationDao::Uuid, QStringLiteral("inv-1"), db()).status,
              Invitation::SentAccepted);
}

TEST_F(ContactInfoTest, AContactTheServerNoLongerKnowsIsForgotten)
{
    // The user exists only in the local database; the service does not know this id and answers
    // with error 103.
    storeUser(QStringLiteral("u555"));
    WebOutcome outcome;
    client->getContactInfo(WebClient::GetContactInfoRequest{QStringLiteral("u555"), {}, {}, {}},
                           recordInto(outcome), nullptr);
    ASSERT_TRUE(waitFor([&] { return outcome.calls > 0 && !heard.removed.empty(); }));
    EXPECT_EQ(outcome.error.jsonError, 103);
    EXPECT_EQ(heard.contactInfo[0], std::make_pair(QStringLiteral("u555"), 103));
    // The row is not removed but marked as deleted, so the user can still be looked up.
    EXPECT_EQ(stored(QStringLiteral("u555")).accountStatus, KivoUser::Deleted);
}

// Replies that name nothing to store: the callback hears an error, exactly once.
struct BadReply
{
    // Also used as the suffix of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    QByteArray body;
    int contactInfoStatus; // of get_contact_info's error
    int entityJsonError;   // of get_contact_entity_info's
};

// Joins the contact fixture with GoogleTest's parameter interface, so the test body can use both
// the client and GetParam.
class BadReplyTest : public ContactInfoTest, public ::testing::WithParamInterface<BadReply>
{
};

TEST_P(BadReplyTest, AnswersTheCallbackWithAnError)
{
    const BadReply& bad = GetParam();
    // The same body is queued for both operations, since each reads it by its own path and reports
    // it by its own code.
    service.addFault(QStringLiteral("get_contact_info"), Fault::raw(200, "application/json", bad.body));
    service.addFault(QStringLiteral("get_contact_entity_info"),
                     Fault::raw(200, "application/json", bad.body));
    WebOutcome info;
    WebOutcome entity;
    client->getContactInfo(WebClient::GetContactInfoRequest{QStringLiteral("u101"), {}, {}, {}},
                           recordInto(info), nullptr);
    client->getContactEntityInfo(QStringLiteral("u101"), {}, {}, recordInto(entity), nullptr);
    ASSERT_TRUE(waitFor([&] { return info.calls > 0 && entity.calls > 0; }));
    // Idle plus another 100 ms leaves room for a repeated callback or a late store, both of which
    // the checks below rule out.
    ASSERT_TRUE(waitUntilIdle());
    processEventsFor(100);
    EXPECT_EQ(info.calls, 1);
    EXPECT_EQ(entity.calls, 1);
    EXPECT_TRUE(info.error.isError());
    EXPECT_EQ(info.error.status, bad.contactInfoStatus) << info.error.toString().toStdString();
    EXPECT_EQ(entity.error.jsonError, bad.entityJsonError) << entity.error.toString().toStdString();
    EXPECT_TRUE(stored(QStringLiteral("u101")).kivoId.isEmpty());
    EXPECT_TRUE(heard.added.empty());
}

// The broken replies go from text that is not JSON to a user with an empty id. NoData is the row
// where the contact call reports status 200 instead of InvalidReplyStatus. For the entity call,
// unreadable JSON gives 1002 and readable JSON without a usable entity gives 1003.
INSTANTIATE_TEST_SUITE_P(
    Replies, BadReplyTest,
    ::testing::Values(
        BadReply{"NotJson", "{\"Message\": ", KivoWebError::InvalidReplyStatus, 1002},
        BadReply{"NoMessage", R"({"Other":{}})", KivoWebError::InvalidReplyStatus, 1003},
        BadReply{"NoData", R"({"Message":{}})", 200, 1003},
        BadReply{"EmptyData", R"({"Message":{"Data":{}}})", KivoWebError::InvalidReplyStatus, 1003},
        BadReply{
            "UserWithoutId",
            R"({"Message":{"Data":{"kivo_user":{"first_name":"A","last_name":"B","primary_email":"a@b","sip_uri":"s","kivo_id":""}}}})",
            KivoWebError::InvalidReplyStatus, 1003},
        BadReply{"NeitherUserNorGroup", R"({"Message":{"Data":{"kivo_other":{"kivo_id":"x"}}}})",
                 KivoWebError::InvalidReplyStatus, 1003}),
    [](const ::testing::TestParamInfo<BadReply>& info) { return std::string(info.param.name); });

TEST_F(ContactInfoTest, AMultipartyChatResolvesThroughTheEntityCallAndIsStoredFirst)
{
    // The key opens with this password, so it can be put under the group-key password. The test
    // with mp8 uses another password and shows the refusal.
    answerEntityWithChat(QStringLiteral("mp7"), "Alice-pw-1");
    WebOutcome outcome;
    client->getContactEntityInfo(QStringLiteral("mp7"), {}, {}, recordInto(outcome), nullptr);
    ASSERT_TRUE(waitFor([&] { return outcome.calls > 0; }));
    EXPECT_TRUE(outcome.error.isSuccess()) << outcome.error.toString().toStdString();
    EXPECT_EQ(outcome.value.value<ContactEntity>().type, int(ContactEntity::MultipartyChat));
    // Stored before the caller heard of it, the private key under the group-key password.
    const MultiPartyChat stored = MultiPartyChatDao::getById(QStringLiteral("mp7"), db());
    EXPECT_EQ(stored.kivoId, "mp7");
    // The key is only checked for being present: encrypting it again changes its text, so it
    // cannot be compared with the one sent.
    EXPECT_FALSE(stored.privateKey.empty());
}

TEST_F(ContactInfoTest, AnUnknownGroupResolvesThroughTheEntityCallAndAsksForItsMembers)
{
    WebOutcome outcome;
    // No group is stored locally at this point, so the name and the membership checked below can
    // only come from the service's reply.
    client->getContactEntityInfo(QStringLiteral("g100"), {}, {}, recordInto(outcome), nullptr);
    ASSERT_TRUE(waitFor([&] { return outcome.calls > 0; }));
    EXPECT_TRUE(outcome.error.isSuccess()) << outcome.error.toString().toStdString();
    const ContactEntity entity = outcome.value.value<ContactEntity>();
    EXPECT_EQ(entity.type, int(ContactEntity::Group));
    EXPECT_EQ(entity.group.name, QStringLiteral("Cardiology"));
    EXPECT_EQ(storedGroup(QStringLiteral("g100")).name, QStringLiteral("Cardiology"));
    // Storing the group also enters the signed-in user as its member, in the same table that the
    // membership checks read.
    EXPECT_TRUE(aliceGroups().contains(QStringLiteral("g100")));
    EXPECT_EQ(heard.groupsAdded, std::vector<QString>{QStringLiteral("g100")});
    ASSERT_TRUE(waitFor([&] { return !heard.groupContacts.empty(); })) << "its members are asked for";

    // Without a key at all the call is refused at once.
    WebOutcome refused;
    client->getContactEntityInfo({}, {}, {}, recordInto(refused), nullptr);
    // No event has been processed since the call, so the callback must have run before
    // getContactEntityInfo returned.
    EXPECT_EQ(refused.calls, 1);
    EXPECT_EQ(refused.error.jsonError, 1004);
}

TEST_F(ContactInfoTest, GroupInfoRevivesADeletedGroupWithItsKeysAndFollowsTheAccessType)
{
    // Deleted locally but still known to the service, which is the state the reply has to undo.
    storeGroup(QStringLiteral("g100"), true);
    // Puts g200 on the server without making Alice a member of it, while the lines below store a
    // local membership. The reply has to correct that difference.
    service.withState([](ServiceState& state) {
        state.addGroup({QStringLiteral("g200"), QStringLiteral("Surgery"), QStringLiteral("SUR")});
    });
    storeGroup(QStringLiteral("g200"), false);
    KivoUser alice;
    alice.kivoId = QStringLiteral("u100");
    ASSERT_TRUE(KivoUserDao::addToGroup(&alice, QStringLiteral("g200"), QStringLiteral("member"), db()));

    WebOutcome revived;
    WebOutcome notMine;
    client->getGroupInfo(QStringLiteral("g100"), recordInto(revived), nullptr);
    client->getGroupInfo(QStringLiteral("g200"), recordInto(notMine), nullptr);
    // The answers may come in either order, so the test waits for both callbacks and both signals.
    ASSERT_TRUE(
        waitFor([&] { return revived.calls > 0 && notMine.calls > 0 && heard.groupInfo.size() == 2; }));
    EXPECT_TRUE(revived.error.isSuccess());
    const KivoGroup group = storedGroup(QStringLiteral("g100"));
    EXPECT_FALSE(group.deleted);
    EXPECT_EQ(group.name, QStringLiteral("Cardiology"));
    // The reply replaces the name but must not clear the stored keys; with the private key gone,
    // older messages of the group could no longer be read.
    EXPECT_EQ(group.privateKey, QStringLiteral("group private key"));
    EXPECT_EQ(group.publicKey, QStringLiteral("group public key"));
    EXPECT_EQ(aliceGroups(), QSet<QString>{QStringLiteral("g100")}) << "Alice is not a member of g200";
    // Both groups were already stored, so each one is reported as changed, including the one that
    // Alice has lost.
    EXPECT_EQ(heard.groupsChanged.size(), 2u);
    ASSERT_TRUE(waitFor([&] { return !heard.groupContacts.empty(); }));
    // Members of g200 would be asked for shortly after those of g100, so the list is compared only
    // after a further 50 ms.
    processEventsFor(50);
    EXPECT_EQ(heard.groupContacts, std::vector<QString>{QStringLiteral("g100")})
        << "only the revived group's members are asked for";
}

// A group's information with a member of a type the readers cannot take is
// refused and the stored group stays as it was: read as false, the flag
// would take the right to write to the group away.
TEST_F(ContactInfoTest, GroupInfoWithAMemberOfTheWrongTypeLeavesTheStoredGroup)
{
    storeGroup(QStringLiteral("g100"), false);
    // Read back from the database rather than copied from the helper's values, so defaults filled
    // in by the store are part of the comparison.
    const KivoGroup before = storedGroup(QStringLiteral("g100"));
    // Takes the service's good reply and replaces just one member with a string where a boolean
    // belongs. The rest stays valid, so this member alone must cause the refusal.
    service.addFault(QStringLiteral("get_group_info"), Fault::changedData([](QVariantMap& data) {
                         data.insert(QStringLiteral("can_group_message"), QStringLiteral("no"));
                     }));
    WebOutcome outcome;
    client->getGroupInfo(QStringLiteral("g100"), recordInto(outcome), nullptr);
    ASSERT_TRUE(waitFor([&] { return outcome.calls > 0; }));
    EXPECT_TRUE(outcome.error.isError());
    const KivoGroup after = storedGroup(QStringLiteral("g100"));
    EXPECT_EQ(after.name, before.name);
    EXPECT_EQ(after.canMessage, before.canMessage);
    EXPECT_EQ(after.deleted, before.deleted);
}

// One starting state for a group the server no longer knows: whether it has a row, and whether a
// conversation refers to it.
struct ForgottenGroup
{
    const char* name;
    bool stored;
    bool withConversation;
};

class ForgottenGroupTest : public ContactInfoTest, public ::testing::WithParamInterface<ForgottenGroup>
{
};

TEST_P(ForgottenGroupTest, IsKeptAsDeletedOnlyWhileAConversationNamesIt)
{
    const ForgottenGroup& forgotten = GetParam();
    // An id the service does not know, so the call is answered with error 103.
    const QString gone = QStringLiteral("g404");
    if (forgotten.stored)
        storeGroup(gone, false);
    if (forgotten.withConversation) {
        // A conversation refers to the group by this id. If the row went away, the conversation
        // would point to a group that could not be shown.
        Conversation conversation;
        conversation.contactKivoId = gone;
        conversation.subject = QStringLiteral("Rounds");
        conversation.createdAt = conversation.lastUpdated = QDateTime::currentDateTime();
        ASSERT_GT(ConversationDao::insert(conversation, db()), 0);
    }
    // This user shares no group with Alice but the one that disappears, so forgetting the group
    // must mark the user as deleted too.
    storeUser(QStringLiteral("onlyThere"));
    KivoUser member = stored(QStringLiteral("onlyThere"));
    ASSERT_TRUE(KivoUserDao::addToGroup(&member, gone, QStringLiteral("member"), db()));

    WebOutcome outcome;
    client->getGroupInfo(gone, recordInto(outcome), nullptr);
    // The removal signal is expected in each of the three cases, even where no group row was
    // stored.
    ASSERT_TRUE(waitFor([&] { return outcome.calls > 0 && !heard.groupsRemoved.empty(); }));
    EXPECT_EQ(outcome.error.jsonError, 103);
    EXPECT_EQ(heard.groupInfo[0], std::make_pair(gone, 103));
    const KivoGroup group = storedGroup(gone);
    // The row is gone exactly when no conversation names it. With a conversation the right side is
    // false, so the id must still be there; without one it is true, and the id must be empty.
    EXPECT_EQ(group.kivoId.isEmpty(), !forgotten.withConversation);
    if (forgotten.withConversation) {
        EXPECT_TRUE(group.deleted);
        EXPECT_FALSE(group.canMessage);
        // What is left serves for display only: writing is switched off and the private key is
        // wiped, while the public key stays.
        EXPECT_TRUE(group.privateKey.isEmpty());
        EXPECT_EQ(group.publicKey, QStringLiteral("group public key"));
    }
    EXPECT_EQ(stored(QStringLiteral("onlyThere")).accountStatus, KivoUser::Deleted);
}

INSTANTIATE_TEST_SUITE_P(Groups, ForgottenGroupTest,
                         ::testing::Values(ForgottenGroup{"NotStored", false, false},
                                           ForgottenGroup{"WithoutConversations", true, false},
                                           ForgottenGroup{"WithAConversation", true, true}),
                         [](const ::testing::TestParamInfo<ForgottenGroup>& info) {
                             // GoogleTest appends this to the suite's name, giving test names such
                             // as WithAConversation instead of a bare number.
                             return std::string(info.param.name);
                         });

TEST_F(ContactInfoTest, FindingAUserNeedsAReplyThatNamesOne)
{
    std::vector<std::pair<KivoUser, QString>> found;
    std::vector<std::pair<QString, QString>> notFound;
    // Results arrive as signals and not through a callback, so both kinds are collected and the
    // test waits on their sum.
    QObject::connect(client.get(), &WebClient::kivoUserFound,
                     [&](const KivoUser& user, const QString& question, const QString&) {
                         found.emplace_back(user, question);
                     });
    QObject::connect(
        client.get(), &WebClient::kivoUserNotFound,
        [&](const QString& searched, const QString& error) { notFound.emplace_back(searched, error); });

    client->findKivoUser(QStringLiteral("bob@example.test"), {});
    client->findKivoUser(QStringLiteral("nobody@example.test"), {});
    ASSERT_TRUE(waitFor([&] { return found.size() + notFound.size() == 2; }));
    // Set only after the first two searches are answered. Earlier, the empty reply could have been
    // given to one of them.
    service.addFault(QStringLiteral("find_kivo_user"),
                     Fault::raw(200, "application/json", R"({"Message":{"Data":{}}})"));
    // Searches by phone number with the email left empty; the failure signal has to name whichever
    // of the two was searched for.
    client->findKivoUser({}, QStringLiteral("+15550100"));
    ASSERT_TRUE(waitFor([&] { return found.size() + notFound.size() == 3; }));

    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first.kivoId, QStringLiteral("u101"));
    EXPECT_EQ(found[0].second, QStringLiteral("Colour?"));
    ASSERT_EQ(notFound.size(), 2u);
    EXPECT_EQ(notFound[0].first, QStringLiteral("nobody@example.test"));
    EXPECT_EQ(notFound[1].first, QStringLiteral("+15550100")) << "a reply without data names nobody";
    EXPECT_FALSE(notFound[1].second.isEmpty());
}

TEST_F(ContactInfoTest, PresenceSetByTheUserChangesTheOwnRecord)
{
    // The own user needs a row, because the test later checks that the change was written to it.
    storeUser(QStringLiteral("u100"));
    std::vector<QString> finished;
    QObject::connect(client.get(), &WebClient::setPresenceStatusFinished,
                     [&](const QString& error) { finished.push_back(error); });
    // The last argument says whether the user made the change. The second call passes false: it is
    // sent to the server like the first, but neither announced nor applied to the own record.
    client->setPresenceStatus(KivoUser::Away, QStringLiteral("In surgery"), QStringLiteral("u101"), true);
    client->setPresenceStatus(KivoUser::Online, QString(), QString(), false);
    ASSERT_TRUE(waitFor([&] { return finished.size() == 2; }));
    // An empty string means that the request ended without an error.
    EXPECT_EQ(finished, (std::vector<QString>{QString(), QString()}));
    QStringList sent; // the two requests may arrive in either order
    for (const HttpRequest& request : service.requests(QStringLiteral("set_presence_status")))
        sent << request.data.value(QStringLiteral("status")).toString() + QLatin1Char('/') +
                    request.data.value(QStringLiteral("forwarding_kivo_id")).toString();
    sent.sort();
    EXPECT_EQ(sent, (QStringList{QStringLiteral("away/u101"), QStringLiteral("online/")}));
    ASSERT_EQ(heard.changed.size(), 1u) << "only the change the user made is announced";
    // Kind 2 marks this as a presence change, where an ordinary contact update reports 0.
    EXPECT_EQ(heard.changeKinds[0], 2);
    EXPECT_EQ(heard.changed[0].first().presenceMessage, QStringLiteral("In surgery"));
    // Still Away although Online was sent as well, since that second call did not come from the
    // user.
    EXPECT_EQ(client->userInfo().ownUser.presenceStatus, KivoUser::Away);
    EXPECT_EQ(client->userInfo().ownUser.forwardingKivoId, QStringLiteral("u101"));
    // The stored own row follows what the user set (the away-message editor opens from it).
    const KivoUser me = stored(QStringLiteral("u100"));
    EXPECT_EQ(me.presenceStatus, KivoUser::Away);
    EXPECT_EQ(me.presenceMessage, QStringLiteral("In surgery"));
    EXPECT_EQ(me.forwardingKivoId, QStringLiteral("u101"));

    // kxlib's presence change of a stored contact.
    storeUser(QStringLiteral("u101"));
    kx::Presence presence;
    presence.kivoId = "u101";
    presence.status = kx::Presence::DoNotDisturb;
    presence.message = "Busy";
    client->onPresenceChanged(presence);
    presence.kivoId = "u100";
    presence.status = kx::Presence::Offline;
    client->onPresenceChanged(presence); // never applied to the signed-in user
    // Checked without running the event loop: a call on the client's own thread is applied at
    // once. Of the two calls only the one for u101 adds an entry, bringing the count from 1 to 2.
    ASSERT_EQ(heard.changed.size(), 2u);
    EXPECT_EQ(heard.changed[1].first().presenceStatus, KivoUser::DoNotDisturb);
    EXPECT_EQ(heard.changed[1].first().presenceMessage, QStringLiteral("Busy"));

    // kxlib may report from any thread; the change is applied on this one.
    presence.kivoId = "u101";
    presence.status = kx::Presence::Online;
    // Joining at once means the call has returned before presence is used again. The change itself
    // still has to travel to this thread, hence the wait on the next line.
    std::thread([&] { client->onPresenceChanged(presence); }).join();
    ASSERT_TRUE(waitFor([&] { return heard.changed.size() == 3; }));
    EXPECT_EQ(heard.changed[2].first().presenceStatus, KivoUser::Online);
}

// How the avatar of a stored contact compares with the one a reply names.
struct AvatarCase
{
    const char* name;
    // The addresses are compared as text and nothing is loaded from them.
    const char* storedUrl;
    const char* repliedUrl;
    bool refreshed;
};

class AvatarTest : public ContactInfoTest, public ::testing::WithParamInterface<AvatarCase>
{
};

TEST_P(AvatarTest, IsLoadedAgainOnlyWhenItsAddressChanged)
{
    const AvatarCase& avatar = GetParam();
    KivoUser bob = storeUser(QStringLiteral("u101"));
    // Written with a separate update, because storeUser takes only the id.
    bob.avatarUrl = QString::fromLatin1(avatar.storedUrl);
    ASSERT_TRUE(KivoUserDao::update(bob, db()));
    // Replaces the service's handler with one that returns its usual user and overrides just the
    // avatar. The case is captured by copy, so the handler does not depend on the reference in
    // this test.
    service.addOperation(QStringLiteral("get_contact_info"), [avatar](OperationContext& context) {
        QVariantMap user = context.state.userObject(*context.state.userById(QStringLiteral("u101")));
        user.insert(QStringLiteral("avatar"), QString::fromLatin1(avatar.repliedUrl));
        return OperationReply::success({{QStringLiteral("kivo_user"), user}});
    });
    std::vector<std::pair<QString, bool>> refreshed; // id, on this thread
    // Stands in for the code that would load the picture, and notes whether it was called on the
    // client's own thread.
    client->setAvatarRefresher([&](const QString& kivoId) {
        refreshed.emplace_back(kivoId, QThread::currentThread() == client->thread());
    });
    client->getContactInfo(bob.kivoId);
    ASSERT_TRUE(waitFor([&] { return !heard.contactInfo.empty(); }));
    // A different address loads the picture once. An unchanged one does not, and neither does an
    // empty one: a reply without an avatar is no reason to fetch anything.
    if (avatar.refreshed)
        EXPECT_EQ(refreshed, (std::vector<std::pair<QString, bool>>{{bob.kivoId, true}}));
    else
        EXPECT_TRUE(refreshed.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Avatars, AvatarTest,
    ::testing::Values(AvatarCase{"Changed", "https://a/1.png", "https://a/2.png", true},
                      AvatarCase{"Unchanged", "https://a/1.png", "https://a/1.png", false},
                      AvatarCase{"NoneReplied", "https://a/1.png", "", false}),
    [](const ::testing::TestParamInfo<AvatarCase>& info) { return std::string(info.param.name); });

TEST_F(ContactInfoTest, APersonTheServerWillNotListIsReportedFromItsErrorObject)
{
    // The person's fields sit inside the Error object, next to the code, and not under Data where
    // a normal reply has them.
    service.addFault(
        QStringLiteral("get_contact_info"),
        Fault::raw(200, "application/json",
                   R"({"Message":{"Error":{"error_code":"104","error_msg":"Not a contact","kivo_id":"u777",)"
                   R"("first_name":"Carol","last_name":"Cole","primary_email":"carol@example.test"}}})"));
    std::vector<std::tuple<QString, int, KivoUser>> reported;
    QObject::connect(client.get(), &WebClient::gotContactInfo,
                     [&](const QString& id, const QString&, const QString&, const KivoUser& user, int code) {
                         reported.emplace_back(id, code, user);
                     });
    // Asked by email with no id, so the u777 checked below can only come from the error object.
    client->getContactInfo(QString(), QStringLiteral("carol@example.test"));
    ASSERT_TRUE(waitFor([&] { return !reported.empty(); }));
    EXPECT_EQ(std::get<1>(reported[0]), 104);
    EXPECT_EQ(std::get<2>(reported[0]).kivoId, QStringLiteral("u777"));
    EXPECT_EQ(std::get<2>(reported[0]).firstName, QStringLiteral("Carol"));
    EXPECT_TRUE(stored(QStringLiteral("u777")).kivoId.isEmpty()) << "nothing is stored";
}

// A good reply that could not be stored is not a success: the caller hears
// the local-store failure, nothing of the reply stays (memberships, the
// invitation's answer, the group) and nobody is told of it.
TEST_F(ContactInfoTest, AReplyThatCannotBeStoredIsAnsweredWithTheStoreFailure)
{
    // The shared group g100 is what makes this reply need a membership row, and so run into the
    // trigger below.
    const QVariantMap bob{{QStringLiteral("kivo_id"), QStringLiteral("u101")},
                          {QStringLiteral("first_name"), QStringLiteral("Bob")},
                          {QStringLiteral("last_name"), QStringLiteral("Baker")},
                          {QStringLiteral("primary_email"), QStringLiteral("bob@example.test")},
                          {QStringLiteral("sip_uri"), QStringLiteral("u101@sip.example.test")},
                          {QStringLiteral("user_status"), QStringLiteral("active")},
                          {QStringLiteral("shared_groups"),
                           QVariantList{QVariantMap{{QStringLiteral("kivo_id"), QStringLiteral("g100")},
                                                    {QStringLiteral("access_type"), QStringLiteral("member")}}}}};
    const QVariantMap reply{{QStringLiteral("Message"),
                             QVariantMap{{QStringLiteral("Data"), QVariantMap{{QStringLiteral("kivo_user"), bob}}}}}};
    service.addFault(QStringLiteral("get_contact_info"), Fault::raw(200, "application/json", Json::toJson(reply).toUtf8()));
    ASSERT_NO_FATAL_FAILURE(storePendingInvitation(QStringLiteral("inv-1"), QStringLiteral("u101")));
    // SQLite's RAISE(ABORT) makes each insert into user_group fail, while the other tables still
    // accept writes. So the user or the group may already have been written when the failure
    // comes, and has to be rolled back.
    sql(QStringLiteral("CREATE TRIGGER refuse_membership BEFORE INSERT ON user_group "
                       "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));

    WebOutcome info;
    WebOutcome entity;
    WebOutcome group;
    client->getContactInfo(WebClient::GetContactInfoRequest{QStringLiteral("u101"), {}, {}, {}}, recordInto(info),
                           nullptr);
    // The entity call has no prepared reply; it gets the service's own answer for u101 and meets
    // the same trigger.
    client->getContactEntityInfo(QStringLiteral("u101"), {}, {}, recordInto(entity), nullptr);
    client->getGroupInfo(QStringLiteral("g100"), recordInto(group), nullptr);
    ASSERT_TRUE(waitFor([&] { return info.calls > 0 && entity.calls > 0 && group.calls > 0; }));
    // Lets jobs still waiting for the GUI thread run first, so the empty lists below mean that
    // nothing was announced, not that it was still on its way.
    ASSERT_TRUE(drainGuiThreadJobs());
    for (const WebOutcome* outcome : {&info, &entity, &group}) {
        EXPECT_EQ(outcome->calls, 1);
        EXPECT_EQ(outcome->error.status, KivoWebError::LocalStoreFailedStatus) << outcome->error.toString().toStdString();
        EXPECT_FALSE(outcome->value.isValid());
    }
    EXPECT_TRUE(stored(QStringLiteral("u101")).kivoId.isEmpty());
    // Still pending: the acceptance belongs to the same transaction as the user and went back with
    // it.
    EXPECT_EQ(InvitationDao::selectOneBy(InvitationDao::Uuid, QStringLiteral("inv-1"), db()).status,
              Invitation::SentPending);
    EXPECT_TRUE(storedGroup(QStringLiteral("g100")).kivoId.isEmpty());
    EXPECT_TRUE(aliceGroups().isEmpty());
    EXPECT_TRUE(heard.added.empty());
    EXPECT_TRUE(heard.invitations.empty());
    EXPECT_TRUE(heard.groupsAdded.empty());
    // Two entries for u101, one from the contact call and one from the entity call, both with the
    // store failure in place of 0.
    EXPECT_EQ(heard.contactInfo,
              (std::vector<std::pair<QString, int>>{{QStringLiteral("u101"), KivoWebError::LocalStoreFailedStatus},
                                                     {QStringLiteral("u101"), KivoWebError::LocalStoreFailedStatus}}));
    EXPECT_EQ(heard.groupInfo,
              (std::vector<std::pair<QString, int>>{{QStringLiteral("g100"), KivoWebError::LocalStoreFailedStatus}}));
}

TEST_F(ContactInfoTest, AGroupThatCannotBeForgottenStaysAsItWas)
{
    const QString gone = QStringLiteral("g404");
    storeGroup(gone, false);
    storeUser(QStringLiteral("onlyThere"));
    KivoUser member = stored(QStringLiteral("onlyThere"));
    ASSERT_TRUE(KivoUserDao::addToGroup(&member, gone, QStringLiteral("member"), db()));
    // Forgetting a group deletes its memberships, so refusing deletes on user_group breaks the
    // work partway through.
    sql(QStringLiteral("CREATE TRIGGER refuse_leaving BEFORE DELETE ON user_group "
                       "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    WebOutcome outcome;
    client->getGroupInfo(gone, recordInto(outcome), nullptr);
    // A failure here sends no removal signal to wait for, so the log line is the sign that the
    // attempt is over.
    ASSERT_TRUE(waitFor([&] { return LogCapture::instance().contains(QStringLiteral("Cannot forget the group")); }));
    ASSERT_TRUE(drainGuiThreadJobs());
    // The caller still hears the server's answer, 103, because the local failure concerns only the
    // clean-up.
    EXPECT_EQ(outcome.error.jsonError, 103);
    EXPECT_TRUE(heard.groupsRemoved.empty());
    EXPECT_FALSE(storedGroup(gone).kivoId.isEmpty());
    EXPECT_FALSE(storedGroup(gone).deleted);
    EXPECT_NE(stored(QStringLiteral("onlyThere")).accountStatus, KivoUser::Deleted) << "the mark went back too";
    // The membership that the trigger protected is still there, so a later attempt finds the same
    // state as this one did.
    EXPECT_EQ(KivoUserDao::getGroupIds(stored(QStringLiteral("onlyThere")), db()), QSet<QString>{gone});
}

// A chat whose private key cannot be put under the group-key password is
// neither stored nor handed over: it would still need the login password.
TEST_F(ContactInfoTest, AMultipartyChatWhoseKeyCannotBeReprotectedIsNotHandedOver)
{
    // The chat is the same as in the mp7 test except for the password, which is not the one that
    // opens keys for Alice.
    answerEntityWithChat(QStringLiteral("mp8"), "Someone-elses-pw");
    WebOutcome outcome;
    client->getContactEntityInfo(QStringLiteral("mp8"), {}, {}, recordInto(outcome), nullptr);
    ASSERT_TRUE(waitFor([&] { return outcome.calls > 0; }));
    EXPECT_EQ(outcome.error.status, KivoWebError::LocalStoreFailedStatus) << outcome.error.toString().toStdString();
    EXPECT_FALSE(outcome.value.isValid());
    EXPECT_TRUE(MultiPartyChatDao::getById(QStringLiteral("mp8"), db()).isEmpty());
}

// The removal is one transaction, and its signals come on the GUI thread,
// through the guard that drops them once the client is gone.
TEST_F(ContactInfoTest, AContactsRemovalIsAllOrNothingAndToldOnTheGuiThread)
{
    storeUser(QStringLiteral("u555"));
    ASSERT_NO_FATAL_FAILURE(storePendingInvitation(QStringLiteral("inv-5"), QStringLiteral("u555")));
    // Marking the user also answers the pending invitation. Refusing updates on invitation makes
    // that second step fail, which must undo the first.
    sql(QStringLiteral("CREATE TRIGGER refuse_answer BEFORE UPDATE ON invitation "
                       "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    client->handleContactRemoved(QStringLiteral("u555"), QStringLiteral("gone"));
    ASSERT_TRUE(waitFor([&] { return LogCapture::instance().contains(QStringLiteral("Cannot mark the user")); }));
    ASSERT_TRUE(drainGuiThreadJobs());
    EXPECT_NE(stored(QStringLiteral("u555")).accountStatus, KivoUser::Deleted) << "rolled back with the answer";
    EXPECT_TRUE(heard.removed.empty());

    // The same call is then repeated without the obstacle, which shows that the rollback left
    // nothing behind to block it.
    sql(QStringLiteral("DROP TRIGGER refuse_answer"));
    // Starts as true and is combined with each signal's thread, so a single signal on a wrong
    // thread turns it false for good. The wait below makes sure that both signals came.
    bool onGuiThread = true;
    QObject::connect(client.get(), &WebClient::usersRemoved,
                     [&] { onGuiThread = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread(); });
    QObject::connect(client.get(), &WebClient::invitationStatusChanged,
                     [&] { onGuiThread = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread(); });
    client->handleContactRemoved(QStringLiteral("u555"), QStringLiteral("gone"));
    ASSERT_TRUE(waitFor([&] { return !heard.removed.empty() && !heard.invitations.empty(); }));
    EXPECT_TRUE(onGuiThread);
    EXPECT_EQ(stored(QStringLiteral("u555")).accountStatus, KivoUser::Deleted);
    // Removal settles a pending invitation as rejected, the opposite of what the arrival of the
    // contact's information does.
    EXPECT_EQ(InvitationDao::selectOneBy(InvitationDao::Uuid, QStringLiteral("inv-5"), db()).status,
              Invitation::SentRejected);

    // A client that goes right after asking is told nothing afterwards.
    storeUser(QStringLiteral("u556"));
    client->handleContactRemoved(QStringLiteral("u556"), QStringLiteral("gone"));
    client.reset();
    // A marker job posted after the removal: once it has run, the removal's job has had its turn.
    // The flag is shared, so the job can still set it if the test has ended early.
    auto done = std::make_shared<std::atomic<bool>>(false);
    DatabaseThread::staticPost([done](QSqlDatabase) { *done = true; });
    ASSERT_TRUE(waitFor([&] { return done->load(); }));
    // A signal the removal posted to the GUI thread would be delivered here, so the count is only
    // meaningful after this line.
    ASSERT_TRUE(drainGuiThreadJobs());
    // The one entry is u555 from before; u556 must not have been added.
    EXPECT_EQ(heard.removed.size(), 1u);
}

} // namespace
} // namespace kivo::test
