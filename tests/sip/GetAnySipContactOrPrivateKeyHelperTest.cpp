// The resolver of unknown ids against the local test service: which look-ups
// go out in which order, one per id, and every waiting caller told once.

#include "Fault.h"
#include "MessagingFixture.h"
#include "ServiceDirectory.h"

#include "dao/KivoGroupDao.h"
#include "sip/GetAnySipContactOrPrivateKeyHelper.h"

namespace {

using kivo::test::Fault;
using kivo::test::MessagingFixture;
using kivo::test::processEventsUntil;
using kivo::test::ServiceDirectory;
using Helper = GetAnySipContactOrPrivateKeyHelper;

// One run of a callback. Code 0 stands for success; otherwise it holds the look-up's failure or
// one of Helper's own codes, such as NoLookup or TimedOut.
struct Outcome
{
    QString kivoId;
    int code;
};

// Runs a real helper against the local key service, with ServiceDirectory in between noting the
// calls made. Results come through the event loop, so the tests wait for outcomes to fill before
// checking it.
class Resolver : public MessagingFixture
{
protected:
    void SetUp() override
    {
        MessagingFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(startKeyService());
        // Gives the service ids of the kinds the look-ups tell apart: g1 is a group with alice in
        // it, mp1 a multiparty with alice and bob. mp1's public key is derived from its private
        // one, so the two match.
        keyService->withState([](kivo::test::ServiceState& state) {
            kivo::test::TestGroup group{QStringLiteral("g1"), QStringLiteral("Cardiology"), QStringLiteral("CARD")};
            group.publicKey = QStringLiteral("public");
            group.privateKey = QStringLiteral("private");
            state.addGroup(group);
            state.userById(QStringLiteral("alice"))->groups << QStringLiteral("g1");
            kivo::test::TestMultiparty chat;
            chat.kivoId = QStringLiteral("mp1");
            chat.privateKey = QString::fromLatin1(kivo::test::Rsa2048Pem);
            chat.publicKey = QString::fromStdString(kivo::test::publicKeySpki(kivo::test::Rsa2048Pem));
            chat.participants = QStringList{QStringLiteral("alice"), QStringLiteral("bob")};
            state.chats.multiparties.insert(chat.kivoId, chat);
        });
        helper = std::make_unique<Helper>();
        directory =
            std::make_unique<ServiceDirectory>(helper.get(), alice.database, QUrl(keyService->url()),
                                               QStringLiteral("alice@example.test"), webPassword(alice));
        helper->setDirectory(directory.get());
        helper->setDatabase(alice.database);
        // Two delays mean up to three attempts for a look-up, 20 ms apart, which keeps the retry
        // test short.
        helper->setRetryDelays({20, 20});
    }

    // The helper goes first, while the directory it was handed still exists, and both go before
    // the base fixture, whose database and service address they were given.
    void TearDown() override
    {
        helper.reset();
        directory.reset();
        MessagingFixture::TearDown();
    }

    // Callbacks made here append to the same vector, so its order is the order in which callers
    // were told, whatever their id.
    Helper::Callback recorder()
    {
        return [this](const QString& kivoId, int code) { outcomes.push_back({kivoId, code}); };
    }

    std::unique_ptr<Helper> helper;
    std::unique_ptr<ServiceDirectory> directory;
    std::vector<Outcome> outcomes;
};

// privateKey chooses between getPrivateKey and getContact, groupStored puts g1 into alice's
// database first, and calls lists the expected requests in order, empty if none may go out.
struct OrderCase
{
    const char* name;
    const char* kivoId;
    int type;
    QVariantMap headers;
    bool privateKey;
    bool groupStored;
    QStringList calls;
    int code;
};

class ResolverOrder : public Resolver, public ::testing::WithParamInterface<OrderCase>
{
};

TEST_P(ResolverOrder, TriesTheLookupsTheGuessCallsForThenTellsTheCaller)
{
    const OrderCase& c = GetParam();
    if (c.groupStored) {
        KivoGroup group;
        group.kivoId = QStringLiteral("g1");
        ASSERT_TRUE(KivoGroupDao::insertOrUpdate(group, alice.database));
    }
    const QString id = QString::fromLatin1(c.kivoId);
    if (c.privateKey)
        helper->getPrivateKey(id, c.type, c.headers, recorder());
    else
        helper->getContact(id, c.type, c.headers, recorder());
    // Waiting is kept per id and kind of request, so the other kind stays false. This holds for
    // keyOfAUser too, which makes no look-up: its NoLookup comes later through the event loop, not
    // from within the call.
    EXPECT_TRUE(helper->isAwaitingResponse(id, c.privateKey));
    EXPECT_FALSE(helper->isAwaitingResponse(id, !c.privateKey));
    ASSERT_TRUE(processEventsUntil([&] { return !outcomes.empty(); }));
    EXPECT_EQ(directory->calls, c.calls);
    EXPECT_EQ(outcomes[0].kivoId, id);
    EXPECT_EQ(outcomes[0].code, c.code);
    EXPECT_FALSE(helper->isAwaitingResponse(id, c.privateKey));
    EXPECT_EQ(helper->waitingCount(), 0);
}

const QVariantMap kGroupMessage{{QStringLiteral("X-groupmessage"), QStringLiteral("yes")}};

// The type or, if it is Unknown, the headers narrow down the guess. With neither, g1 is tried as
// multiparty, contact and group until one knows it. The same X-groupmessage header leads to a
// contact look-up in headersMakeItAUser but to the group's key pair in groupKeyOfAStoredGroup, as
// one asks for a contact and the other for a key. For a group that is not stored, get_group_info
// comes before get_group_keypair.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolverOrder,
    ::testing::Values(
        // Known to the server only as a group.
        OrderCase{"unknownTypeIsAGroup",
                  "g1",
                  Helper::Unknown,
                  {},
                  false,
                  false,
                  {QStringLiteral("get_multiparty g1"), QStringLiteral("get_contact_info g1"),
                   QStringLiteral("get_group_info g1")},
                  0},
        OrderCase{"userNotOnTheServer",
                  "nobody",
                  Helper::User,
                  {},
                  false,
                  false,
                  {QStringLiteral("get_contact_info nobody")},
                  103},
        // A user's message names its sender: a user.
        OrderCase{"headersMakeItAUser",
                  "bob",
                  Helper::Unknown,
                  {{QStringLiteral("X-groupmessage"), QStringLiteral("yes")}},
                  false,
                  false,
                  {QStringLiteral("get_contact_info bob")},
                  0},
        OrderCase{"multiparty",
                  "mp1",
                  Helper::Unknown,
                  {{QStringLiteral("X-multiparty"), QStringLiteral("yes")}},
                  false,
                  false,
                  {QStringLiteral("get_multiparty mp1")},
                  0},
        OrderCase{"groupKeyOfAStoredGroup",
                  "g1",
                  Helper::Unknown,
                  kGroupMessage,
                  true,
                  true,
                  {QStringLiteral("get_group_keypair g1")},
                  0},
        OrderCase{"groupKeyOfAGroupNotStored",
                  "g1",
                  Helper::Unknown,
                  kGroupMessage,
                  true,
                  false,
                  {QStringLiteral("get_group_info g1"), QStringLiteral("get_group_keypair g1")},
                  0},
        OrderCase{"keyOfGroupOrChat",
                  "g1",
                  Helper::Unknown,
                  {{QStringLiteral("X-sender"), QStringLiteral("bob")}},
                  true,
                  false,
                  {QStringLiteral("get_multiparty g1"), QStringLiteral("get_group_info g1"),
                   QStringLiteral("get_group_keypair g1")},
                  0},
        // A user has no private key to fetch.
        OrderCase{"keyOfAUser", "bob", Helper::User, {}, true, false, {}, Helper::NoLookup}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST_F(Resolver, RequestsForOneIdShareOneLookupAndHearTheSameOutcome)
{
    // Back to back, before the first look-up went out, and while it is out.
    keyService->addFault(QStringLiteral("get_contact_info"), Fault::hold());
    helper->getContact(QStringLiteral("bob"), Helper::User, {}, recorder());
    helper->getContact(QStringLiteral("bob"), Helper::User, {}, recorder());
    // Waits until the request has reached the service and is held there, so the third call below
    // truly joins a look-up under way.
    ASSERT_TRUE(processEventsUntil(
        [&] { return keyService->requestCount(QStringLiteral("get_contact_info")) == 1; }));
    helper->getContact(QStringLiteral("bob"), Helper::User, {}, recorder());
    EXPECT_TRUE(outcomes.empty());
    keyService->releaseHeld(QStringLiteral("get_contact_info"));
    // A key request for the same id waits on its own.
    helper->getPrivateKey(QStringLiteral("bob"), Helper::Group, {}, recorder());
    ASSERT_TRUE(processEventsUntil([&] { return outcomes.size() == 4; }));
    EXPECT_EQ(keyService->requestCount(QStringLiteral("get_contact_info")), 1);
    int zeros = 0;
    for (const Outcome& outcome : outcomes)
        zeros += outcome.code == 0 ? 1 : 0;
    // The three contact requests succeed. The key request does not, as bob is no group, and it may
    // be told at any position, hence the count instead of fixed indexes.
    EXPECT_EQ(zeros, 3);
    EXPECT_EQ(helper->waitingCount(), 0);
}

TEST_F(Resolver, AGroupWhoseParentIsNotStoredHasItsParentLookedUpToo)
{
    keyService->addFault(QStringLiteral("get_group_info"),
                         Fault::raw(200, "application/json",
                                    R"({"Message":{"Data":{"kivo_id":"g1","name":"Cardiology",)"
                                    R"("parent_group":{"kivo_id":"g0"}}}})"));
    helper->getContact(QStringLiteral("g1"), Helper::Group, {}, recorder());
    // Both conditions are needed: two calls show that the parent was asked for, and an empty table
    // that no request still waits when the results are checked.
    ASSERT_TRUE(
        processEventsUntil([&] { return directory->calls.size() == 2 && helper->waitingCount() == 0; }));
    EXPECT_EQ(directory->calls,
              (QStringList{QStringLiteral("get_group_info g1"), QStringLiteral("get_group_info g0")}));
    // Only the caller of g1 is told; the parent's look-up has no caller.
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].code, 0);
}

TEST_F(Resolver, AFailedLookupIsTriedAgainThenEveryCallerHearsTheFailure)
{
    struct Case
    {
        int failures;
        int code;
    };
    // With two failures the third attempt succeeds and the code is 0; with three the attempts are
    // used up and it is -1. Either way there are three calls, not six, because both callers share
    // them.
    for (const Case c : {Case{2, 0}, Case{3, -1}}) {
        outcomes.clear();
        directory->calls.clear();
        keyService->addFault(QStringLiteral("get_contact_info"), Fault::httpStatus(503), c.failures);
        helper->getContact(QStringLiteral("bob"), Helper::User, {}, recorder());
        helper->getContact(QStringLiteral("bob"), Helper::User, {}, recorder());
        ASSERT_TRUE(processEventsUntil([&] { return outcomes.size() == 2; })) << c.failures;
        EXPECT_EQ(directory->calls.size(), 3) << c.failures;
        EXPECT_EQ(outcomes[0].code, c.code);
        EXPECT_EQ(outcomes[1].code, c.code);
        EXPECT_EQ(helper->waitingCount(), 0);
        // Keeps a fault from one round out of the next.
        keyService->clearFaults();
    }
}

TEST_F(Resolver, ALookupWithoutAnswerTimesOutAndAFullTableRefuses)
{
    // Without delays there is one attempt, so the 200 ms timeout is final.
    helper->setRetryDelays({});
    helper->setLookupTimeoutMs(200);
    // The limit counts callers, not ids: bob's two requests share a look-up and still fill the
    // table, which leaves carol refused. Her outcome comes first since a refusal does not wait for
    // the timeout.
    helper->setMaxWaiting(2);
    keyService->addFault(QStringLiteral("get_contact_info"), Fault::silence());
    helper->getContact(QStringLiteral("bob"), Helper::User, {}, recorder());
    helper->getContact(QStringLiteral("bob"), Helper::User, {}, recorder());
    helper->getContact(QStringLiteral("carol"), Helper::User, {}, recorder());
    ASSERT_TRUE(processEventsUntil([&] { return outcomes.size() == 3; }));
    EXPECT_EQ(outcomes[0].kivoId, QStringLiteral("carol"));
    EXPECT_EQ(outcomes[0].code, Helper::TooManyWaiting);
    EXPECT_EQ(outcomes[1].code, Helper::TimedOut);
    EXPECT_EQ(outcomes[2].code, Helper::TimedOut);
    EXPECT_FALSE(helper->isAwaitingResponse(QStringLiteral("bob"), false));
}

} // namespace
