// Public keys of contacts and key pairs of groups, fetched from the test
// service into a real database.
#include "LoginFixture.h"

#include "core/Crypto.h"
#include "service/LowDelaySockets.h"

namespace kivo::test {
namespace {

// Each test starts with a finished login, and with u2 owning a key pair on the service. Only the
// database side is left to the tests: u2 has no local key row until a test stores that user.
class KeysTest : public LoginTest
{
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        // The keys are placed before logIn(), so every request from the login on sees them. Both
        // halves come from the same PEM, which keeps the public key the true counterpart of the
        // private one.
        service.withState([](ServiceState& state) {
            TestUser* bob = state.userById(QStringLiteral("u2"));
            bob->privateKey = QString::fromStdString(pkcs8Encrypted(OtherRsa2048Pem, "bob pw"));
            bob->publicKey = QString::fromStdString(publicKeySpki(OtherRsa2048Pem));
        });
        // A fatal assertion inside logIn() returns only from logIn() itself. This wrapper also
        // stops SetUp, so no test body runs without a session.
        ASSERT_NO_FATAL_FAILURE(logIn());
        ASSERT_EQ(outcomes.succeeded, 1);
    }

    struct GroupOutcome
    {
        QString kivoId;
        QString publicKey;
        QString privateKey;
        // Starts at a value that is neither success (0) nor one of the numeric codes expected
        // below, such as 104 or -1, so a request that never finishes cannot pass as a known
        // outcome.
        int code = 1;
    };

    GroupOutcome groupKeyPair(const QString& groupId)
    {
        // The recorder exists before the request is made, so an answer given during the call is
        // caught too. The settling after the wait gives a second, unwanted signal time to arrive
        // before the count is compared.
        SignalRecord finished(client.get(), &WebClient::getGroupKeyPairFinished);
        client->getGroupKeyPair(groupId);
        EXPECT_TRUE(finished.wait(15000));
        settle();
        EXPECT_EQ(finished.count(), 1) << "one outcome per request";
        if (finished.isEmpty())
            return GroupOutcome();
        const QList<QVariant> args = finished.first();
        // The braces fill GroupOutcome by position: id, public key, private key, code. The two
        // keys have the same type, so reordering the fields would swap them without a compile
        // error.
        return {args.at(0).toString(), args.at(1).toString(), args.at(2).toString(), args.at(3).toInt()};
    }
};

TEST_F(KeysTest, AContactsPublicKeyOnlyUpdatesAnExistingKeyRow)
{
    SignalRecord received(client.get(), &WebClient::publicKeyReceived);
    SignalRecord failed(client.get(), &WebClient::publicKeyFailedToReceive);

    // The service has a key for u2, so this failure comes from the local side alone: the download
    // must not create the missing row.
    client->getPublicKey(QStringLiteral("u2"));
    ASSERT_TRUE(failed.wait(15000));
    EXPECT_EQ(failed.first().at(1).toInt(), 1000) << "no key row for u2 yet";
    EXPECT_FALSE(SipContactDao::existsWith(SipContactDao::ContactKivoId, QStringLiteral("u2"), db()));

    KivoUser bob = KivoUser::fromMap({{QStringLiteral("kivo_id"), QStringLiteral("u2")}});
    // Storing the user is all that changes between the two requests, and it is enough for the
    // second one to find a row to update.
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(bob, db()));
    client->getPublicKey(QStringLiteral("u2"));
    ASSERT_TRUE(received.wait(15000));
    const QString expected = QString::fromStdString(publicKeySpki(OtherRsa2048Pem));
    EXPECT_EQ(received.first().at(1).toString(), expected);
    EXPECT_EQ(SipContactDao::selectOneBy(SipContactDao::ContactKivoId, QStringLiteral("u2"), db()).publicKey,
              expected);

    // The service knows no such user: the contact is forgotten, then 1104.
    KivoUser gone = KivoUser::fromMap({{QStringLiteral("kivo_id"), QStringLiteral("u404")},
                                       {QStringLiteral("user_status"), QStringLiteral("active")}});
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(gone, db()));
    // Drops the 1000 recorded by the first request. Otherwise first() would still return that one
    // instead of the answer for u404.
    failed.clear();
    client->getPublicKey(QStringLiteral("u404"));
    ASSERT_TRUE(failed.wait(15000));
    EXPECT_EQ(failed.first().at(1).toInt(), 1104);
    settle();
    // The row is polled because the signal does not promise that the status is already written. It
    // was stored as active, so Deleted shows a real change.
    EXPECT_TRUE(processEventsUntil(
        [&] {
            return KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("u404"), db())
                       .accountStatus == KivoUser::Deleted;
        },
        15000));
}

// The first message to a contact waits for this download: none of the web
// client's connections may hold a request's body back for the server's ACK.
// The login opened several connections at once; one whose handshake ended
// without a request of its own gets the option when the next request starts.
TEST_F(KeysTest, AContactsKeyIsAskedOnConnectionsWithoutNaglesDelay)
{
    for (int download = 0; download < 2; ++download) {
        SignalRecord received(client.get(), &WebClient::publicKeyReceived);
        SignalRecord failed(client.get(), &WebClient::publicKeyFailedToReceive);
        client->getPublicKey(QStringLiteral("u2"));
        // u2 has no row here, so the download may well report failure. Either signal ends the
        // round, since only the connections it used matter.
        ASSERT_TRUE(processEventsUntil([&] { return !received.isEmpty() || !failed.isEmpty(); }, 15000));
    }
    // Kept outside the lambda so that the last sample is what the expectations below compare and
    // print. Requiring at least one connection matters: with none, 0 == 0 would pass without
    // proving anything.
    LowDelaySockets::Count count;
    EXPECT_TRUE(processEventsUntil([&] {
        count = LowDelaySockets::connectionsToPort(service.port());
        return count.connections >= 1 && count.lowDelay == count.connections;
    }));
    EXPECT_GE(count.connections, 1);
    EXPECT_EQ(count.lowDelay, count.connections);
}

TEST_F(KeysTest, AGroupKeyPairIsStoredUnderTheGroupKeyPasswordOnly)
{
    SignalRecord pairs(client.get(), &WebClient::groupKeyPairReceived);
    const GroupOutcome good = groupKeyPair(QStringLiteral("g1"));
    EXPECT_EQ(good.code, 0);
    EXPECT_EQ(good.publicKey, QString::fromStdString(publicKeySpki(OtherRsa2048Pem)));
    EXPECT_EQ(pairs.count(), 1);
    const SipContact row =
        SipContactDao::selectOneBy(SipContactDao::ContactKivoId, QStringLiteral("g1"), db());
    EXPECT_EQ(row.privateKey, good.privateKey);
    EXPECT_EQ(row.publicKey, good.publicKey);
    const std::string groupPassword = WebClient::defaultGroupKeyPassword().toStdString();
    EXPECT_TRUE(core::Crypto::isValidPrivateKey(row.privateKey.toStdString(), groupPassword));
    // The counterpart of the line above: the user's own password must not open the stored key, or
    // the key would have been encrypted for the wrong secret.
    EXPECT_FALSE(core::Crypto::isValidPrivateKey(row.privateKey.toStdString(), alicePassword.toStdString()));
    EXPECT_EQ(groupPassword.size(), 9u);

    // The rows depend on their order. Once g1 is deleted from the local table no later row puts it
    // back, so a case that needs the group must come before that. The later rows still expect -2
    // and -3, so those checks have to be made before the missing group is noticed.
    const struct
    {
        const char* name;
        QString groupId;
        std::function<void()> arrange;
        int code;
    } failures[] = {
        {"not a member", QStringLiteral("g3"), [] {}, 104},
        {"no key pair on the server", QStringLiteral("g2"), [] {}, 107},
        {"not in the local table", QStringLiteral("g1"),
         [&] { ASSERT_TRUE(KivoGroupDao::delete_(QStringLiteral("g1"), db())); }, -1},
        {"reply without Data", QStringLiteral("g1"),
         [&] {
             service.addFault(QStringLiteral("get_group_keypair"),
                              Fault::raw(200, "application/json", R"({"Message":{}})"));
         },
         -1},
        {"empty keys", QStringLiteral("g1"),
         [&] {
             // A private key of a single space counts as empty, even though the public key has
             // text.
             service.addFault(QStringLiteral("get_group_keypair"),
                              Fault::raw(200, "application/json",
                                         R"({"Message":{"Data":{"private_key":" ","public_key":"x"}}})"));
         },
         -2},
        {"private key under another password", QStringLiteral("g1"),
         [&] {
             // The PEM text contains line breaks, which a JSON string may not hold raw. Written as
             // escapes they keep the reply valid, so the case fails on the password (-3) and not
             // as invalid JSON.
             const QByteArray body =
                 QByteArrayLiteral(R"({"Message":{"Data":{"private_key":")") +
                 QByteArray::fromStdString(pkcs8Encrypted(OtherRsa2048Pem, "someone else"))
                     .replace("\n", "\\n") +
                 QByteArrayLiteral(R"(","public_key":"x"}}})");
             service.addFault(QStringLiteral("get_group_keypair"), Fault::raw(200, "application/json", body));
         },
         -3},
        {"invalid JSON", QStringLiteral("g1"),
         [&] { service.addFault(QStringLiteral("get_group_keypair"), Fault::invalidJson()); },
         KivoWebError::InvalidReplyStatus},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        f.arrange();
        const GroupOutcome outcome = groupKeyPair(f.groupId);
        EXPECT_EQ(outcome.code, f.code);
        EXPECT_EQ(outcome.kivoId, f.groupId);
        // Removes a fault that its own request did not use up, which would otherwise answer the
        // next row's request.
        service.clearFaults();
    }
}

} // namespace
} // namespace kivo::test
