// Group key pairs and the public-key cache through the desktop web client
// against the test service.
#include "KxSignedInWebTest.h"

#include "KeyForms.h"
#include "TestKeys.h"
#include "duvoz/duvoz/controller/KxPublicKeyProvider.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/web/KxGetGroupKeypairWebService.h"

#include <string>
#include <vector>

namespace kivo::test {
namespace {

using kx::PublicKeyProvider;
using kx::SipContact;
using kx::web::GetGroupKeypairWebService;
using KxError = kx::web::KivoWebError;

// These constants are initialised from top to bottom, so groupPassword has to stay above
// oldPrivate, which is encrypted with it.
const std::string groupPassword = kx::Crypto::defaultGroupKeyPassword();
const std::string newPublic = publicKeySpki(Rsa2048Pem);
// Made from a different key than newPublic, so a test can tell the stored pair from the served one
// by comparing strings.
const std::string oldPublic = publicKeySpki(OtherRsa2048Pem);
const std::string oldPrivate = pkcs8Encrypted(OtherRsa2048Pem, groupPassword);

class KxGroupKeysTest : public KxSignedInWebTest
{
protected:
    // Sets up the two sides of every test here: the local row of g100 has the old pair, its
    // private key under the group password, while the service offers the new pair, its private key
    // under Alice's password. A good fetch thus has to change both the pair and the password
    // protecting it.
    void SetUp() override
    {
        KxSignedInWebTest::SetUp();
        // Alice's database holds the group's previous pair.
        storeContact("g100", SipContact::GroupType, oldPublic, oldPrivate);
        serveGroupPair(newPublic, pkcs8Encrypted(Rsa2048Pem, alicePassword));
    }

    // Takes both halves as given and does not check them, which lets tests serve pairs that do not
    // fit or cannot be read. Calling it again for g100 changes what the next fetch gets.
    void serveGroupPair(const std::string& publicKey, const std::string& privateKey,
                        const QString& groupId = QStringLiteral("g100"))
    {
        service.withState([&](ServiceState& state) {
            TestGroup group{groupId, QStringLiteral("Cardiology"), QStringLiteral("CARD")};
            group.publicKey = QString::fromStdString(publicKey);
            group.privateKey = QString::fromStdString(privateKey);
            state.addGroup(group);
        });
    }

    // The keys are kept next to the error because the callback may deliver both: a refused reply
    // still hands over what the server sent.
    struct PairOutcome
    {
        int calls = 0;
        KxError error;
        std::string publicKey;
        std::string privateKey;
    };
    // The callback writes into a local variable by reference, so the wait has to come before the
    // return. It waits for more than 0 calls and returns the count, leaving it to the tests to
    // insist on exactly 1.
    PairOutcome fetchPair(const std::string& groupId)
    {
        PairOutcome outcome;
        GetGroupKeypairWebService().call(
            groupId,
            [&outcome](const KxError& error, const std::string& publicKey, const std::string& privateKey) {
                ++outcome.calls;
                outcome.error = error;
                outcome.publicKey = publicKey;
                outcome.privateKey = privateKey;
            });
        // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that has a result.
        EXPECT_TRUE(waitFor([&] { return outcome.calls > 0; }));
        return outcome;
    }
};

TEST_F(KxGroupKeysTest, AGoodPairIsStoredUnderTheGroupPassword)
{
    const PairOutcome outcome = fetchPair("g100");
    EXPECT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.error.isSuccess()) << outcome.error.toString();
    EXPECT_EQ(outcome.publicKey, newPublic);
    // The key was served under Alice's password, so opening it with the group password and no
    // longer with hers proves that it was encrypted anew.
    EXPECT_TRUE(kx::Crypto::isValidPrivateKey(outcome.privateKey, groupPassword));
    EXPECT_FALSE(kx::Crypto::isValidPrivateKey(outcome.privateKey, alicePassword));

    const SipContact stored = storedContact("g100");
    EXPECT_EQ(stored.publicKey, newPublic);
    // The row holds the very string given to the callback, so the key was encrypted once and the
    // result used for both.
    EXPECT_EQ(stored.privateKey, outcome.privateKey);
    EXPECT_EQ(stored.type, SipContact::GroupType);
    EXPECT_EQ(service.requests(QStringLiteral("get_group_keypair"))
                  .value(0)
                  .data.value(QStringLiteral("group_kivo_id")),
              QStringLiteral("g100"));
}

// A reply that cannot be used as a whole leaves the stored pair as it was:
// a new public key beside the old private key would encrypt messages no
// member can read.
TEST_F(KxGroupKeysTest, AnUnusableReplyLeavesTheStoredPair)
{
    // Status 200 with JSON error 1 in every case: the request itself succeeded and the client
    // rejected the content. The messages tell which check failed. In "halves of two pairs", for
    // example, the private key opens with Alice's password, but it belongs to OtherRsa2048Pem
    // while the public key comes from Rsa2048Pem.
    const struct
    {
        const char* name;
        std::string publicKey;
        std::string privateKey;
        int status;
        int jsonError;
        const char* message;
    } cases[] = {
        {"private key under another password", newPublic, pkcs8Encrypted(Rsa2048Pem, "someone-else"), 200, 1,
         "Cannot open private key from webserver"},
        {"halves of two pairs", newPublic, pkcs8Encrypted(OtherRsa2048Pem, alicePassword), 200, 1,
         "Public and private key from webserver do not match"},
        {"empty private key", newPublic, "", 200, 1, "Empty private key from webserver"},
        {"empty public key", "", pkcs8Encrypted(Rsa2048Pem, alicePassword), 200, 1,
         "Empty public key from webserver"},
        {"broken public key", "-----BEGIN PUBLIC KEY-----\nbroken\n-----END PUBLIC KEY-----\n",
         pkcs8Encrypted(Rsa2048Pem, alicePassword), 200, 1, "Cannot open public key from webserver"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the pair served in the previous round; the local row is not reset, so it has to
        // stay intact through all the rounds.
        serveGroupPair(c.publicKey, c.privateKey);
        const PairOutcome outcome = fetchPair("g100");
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error.status(), c.status);
        EXPECT_EQ(outcome.error.jsonError(), c.jsonError);
        EXPECT_EQ(outcome.error.message(), c.message);
        // What the server sent, never a stored key.
        EXPECT_EQ(outcome.publicKey, c.publicKey);
        EXPECT_EQ(outcome.privateKey, c.privateKey);
        const SipContact stored = storedContact("g100");
        // Both halves are checked, because replacing just one would leave a pair that does not fit
        // together.
        EXPECT_EQ(stored.publicKey, oldPublic);
        EXPECT_EQ(stored.privateKey, oldPrivate);
    }
}

TEST_F(KxGroupKeysTest, AFailedRequestGivesNoKeysAndStoresNothing)
{
    // The request itself is refused here, so in contrast to an unusable reply there are no
    // received keys to pass on and both strings stay empty.
    service.addFault(QStringLiteral("get_group_keypair"),
                     Fault::jsonError(111, QStringLiteral("Not a member")));
    const PairOutcome outcome = fetchPair("g100");
    EXPECT_EQ(outcome.error.jsonError(), 111);
    EXPECT_EQ(outcome.publicKey, "");
    EXPECT_EQ(outcome.privateKey, "");
    EXPECT_EQ(storedContact("g100").publicKey, oldPublic);
    EXPECT_EQ(storedContact("g100").privateKey, oldPrivate);
}

TEST_F(KxGroupKeysTest, AGroupWithoutARowGetsItsKeysAndNoRow)
{
    serveGroupPair(newPublic, pkcs8Encrypted(Rsa2048Pem, alicePassword), QStringLiteral("g200"));
    // Makes u100 a member of g200 on the service; the local database still knows nothing of the
    // group.
    service.withState([](ServiceState& state) { state.userById(QStringLiteral("u100"))->groups << "g200"; });
    const PairOutcome outcome = fetchPair("g200");
    EXPECT_TRUE(outcome.error.isSuccess()) << outcome.error.toString();
    EXPECT_EQ(outcome.publicKey, newPublic);
    // The change to the group password does not depend on a local row.
    EXPECT_TRUE(kx::Crypto::isValidPrivateKey(outcome.privateKey, groupPassword));
    // An empty kivoId is how a contact that was not found shows, so the fetch updates an existing
    // row but does not create one.
    EXPECT_TRUE(storedContact("g200").kivoId.empty());
}

// What a request to the key cache ended with, in the order answered.
struct KeyAnswer
{
    PublicKeyProvider::Error error;
    std::string kivoId;
    std::string key;
    // The test's own number for the request, captured in the callback and not supplied by the
    // provider; it shows who was answered when.
    int caller;
};

class KxPublicKeyProviderTest : public KxGroupKeysTest
{
protected:
    // The answer may be added to the list before this returns or later from the event loop,
    // depending on whether the provider has to download. Tests tell the two apart by looking at
    // answers with or without waiting.
    void ask(const std::string& kivoId, SipContact::Type type, int caller)
    {
        PublicKeyProvider::instance()->publicKey(
            kivoId, type,
            [this, caller](PublicKeyProvider::Error error, const std::string& id, const std::string& key) {
                answers.push_back({error, id, key, caller});
            });
    }
    bool waitForAnswers(std::size_t count)
    {
        // More answers than asked for also end the wait, so tests that care about the exact number
        // compare the size themselves.
        return waitFor([&] { return answers.size() >= count; });
    }

    std::vector<KeyAnswer> answers;
};

TEST_F(KxPublicKeyProviderTest, TenCallersShareOneDownloadAndAreAnsweredInOrder)
{
    storeUser(QStringLiteral("u101"), QString()); // Bob's row, no key yet
    const std::string bobKey = publicKeySpki(Rsa2048Pem);
    service.withState([&](ServiceState& state) {
        state.userById(QStringLiteral("u101"))->publicKey = QString::fromStdString(bobKey);
    });
    // No events are processed between these calls, so callers 1 to 9 arrive while the download
    // begun for caller 0 is still running.
    for (int caller = 0; caller < 10; ++caller)
        ask("u101", SipContact::UserType, caller);
    // Nobody was answered inside publicKey(), so all ten are waiting for the download.
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(PublicKeyProvider::instance()->isDownloading("u101"));

    ASSERT_TRUE(waitForAnswers(10));
    for (int caller = 0; caller < 10; ++caller) {
        EXPECT_EQ(answers[caller].caller, caller);
        EXPECT_EQ(answers[caller].error, PublicKeyProvider::NoError);
        EXPECT_EQ(answers[caller].kivoId, "u101");
        EXPECT_EQ(answers[caller].key, bobKey);
    }
    EXPECT_EQ(service.requestCount(QStringLiteral("get_contact_pubkey")), 1);
    EXPECT_FALSE(PublicKeyProvider::instance()->isDownloading("u101"));
    // Stored by the download: the next caller is answered at once.
    ask("u101", SipContact::UserType, 10);
    // 10 waiters and 1 late caller make 11. There is no wait before this check, so the last answer
    // must have come during ask().
    ASSERT_EQ(answers.size(), 11u);
    EXPECT_EQ(answers.back().key, bobKey);
}

// A request is answered at once when there is nothing to wait for: a stored
// key (whatever the caller thinks the id is), the user's own key, or an id
// for which no download exists.
TEST_F(KxPublicKeyProviderTest, AnsweredAtOnceWithoutADownload)
{
    kx::Crypto crypto;
    // The instance gets oldPublic as the user's own key, which is why the case for u100 below
    // expects it although no row was stored for that id here.
    ASSERT_TRUE(crypto.setKeys(oldPublic, pkcs8Encrypted(OtherRsa2048Pem, alicePassword), alicePassword));
    kx::Crypto::setInstance(&crypto);
    // A row with an empty key, so that its type decides what happens next.
    storeContact("m300", SipContact::MultipartyType, "");
    // For m300 the row's multiparty type outweighs the user type passed in; otherwise a download
    // would start. x999 has no row, so the caller's type counts, and neither of the two types
    // leads to a download.
    const struct
    {
        const char* kivoId;
        SipContact::Type type;
        PublicKeyProvider::Error error;
        std::string key;
    } cases[] = {
        {"g100", SipContact::UserType, PublicKeyProvider::NoError, oldPublic}, // stored, type ignored
        {"u100", SipContact::UserType, PublicKeyProvider::NoError, oldPublic}, // own key
        {"m300", SipContact::UserType, PublicKeyProvider::WebError, ""},       // a multiparty chat's row
        {"x999", SipContact::MultipartyType, PublicKeyProvider::WebError, ""},
        {"x999", SipContact::NoType, PublicKeyProvider::WebError, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kivoId) + " as type " + std::to_string(c.type));
        // Leaves just this round's answer, so the size of 1 below is exact.
        answers.clear();
        ask(c.kivoId, c.type, 0);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].error, c.error);
        EXPECT_EQ(answers[0].kivoId, c.kivoId);
        EXPECT_EQ(answers[0].key, c.key);
        EXPECT_FALSE(PublicKeyProvider::instance()->isDownloading(c.kivoId));
    }
    // The provider's crypto instance points to a local variable, so it has to be unset before that
    // variable goes out of scope.
    kx::Crypto::setInstance(nullptr);
    // Without a name this counts requests of every kind, so no other service was tried either.
    EXPECT_EQ(service.requestCount(), 0);
}

// Groups and roles both use the group key pair; waiters get its public key.
TEST_F(KxPublicKeyProviderTest, GroupsAndRolesGetTheGroupsPublicKey)
{
    // One pair serves for both ids; what matters here is which request is used, not which key
    // comes back.
    const std::string served = pkcs8Encrypted(Rsa2048Pem, alicePassword);
    serveGroupPair(newPublic, served, QStringLiteral("g200"));
    serveGroupPair(newPublic, served, QStringLiteral("r300"));
    service.withState([](ServiceState& state) {
        state.userById(QStringLiteral("u100"))->groups << "g200"
                                                       << "r300";
    });
    ask("g200", SipContact::GroupType, 0); // no rows: the type decides
    ask("r300", SipContact::RoleType, 1);
    ASSERT_TRUE(waitForAnswers(2));
    // The two downloads are independent and may end in either order, so the caller is printed on
    // failure but its position is not checked.
    for (const KeyAnswer& answer : answers) {
        EXPECT_EQ(answer.error, PublicKeyProvider::NoError) << answer.caller;
        EXPECT_EQ(answer.key, newPublic);
    }
    // Two ids make two downloads; sharing applies to callers of the same id. A role goes through
    // the group request too, not the one for a contact's key.
    EXPECT_EQ(service.requestCount(QStringLiteral("get_group_keypair")), 2);
    EXPECT_EQ(service.requestCount(QStringLiteral("get_contact_pubkey")), 0);
}

// A failed download reaches every waiter of its id, and only them.
TEST_F(KxPublicKeyProviderTest, AFailedDownloadIsEveryWaitersError)
{
    storeUser(QStringLiteral("u101"), QString());
    // The service has a usable key for u101, so the error its waiters get can only come from the
    // fault.
    service.withState([&](ServiceState& state) {
        state.userById(QStringLiteral("u101"))->publicKey = QString::fromStdString(newPublic);
    });
    // The -1 keeps the fault in force for more than one request. Used once, it would hit the first
    // download and let the second succeed.
    service.addFault(QStringLiteral("get_contact_pubkey"), Fault::httpStatus(404), -1);
    ask("u404", SipContact::UserType, 0);
    ask("u101", SipContact::UserType, 1);
    ask("u101", SipContact::UserType, 2);
    ASSERT_TRUE(waitForAnswers(3));
    // Three callers but two downloads: one for u404 and one shared by both callers of u101.
    EXPECT_EQ(service.requestCount(QStringLiteral("get_contact_pubkey")), 2);
    for (const KeyAnswer& answer : answers) {
        EXPECT_EQ(answer.error, PublicKeyProvider::WebError) << answer.caller;
        EXPECT_EQ(answer.key, "");
    }
    // A failure has to end the download's entry as well, or later callers of the id would join a
    // download that no longer runs.
    EXPECT_FALSE(PublicKeyProvider::instance()->isDownloading("u101"));
    EXPECT_FALSE(PublicKeyProvider::instance()->isDownloading("u404"));
}

} // namespace
} // namespace kivo::test
