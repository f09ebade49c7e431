// Chat messages delivered through the web by kxlib's task, through the
// desktop web client against the test service.
#include "KxSignedInWebTest.h"

#include "KeyForms.h"
#include "TestKeys.h"
#include "duvoz/duvoz/controller/KxKivoMessageToKivoUserTask.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/util/KxDevice.h"
#include "duvoz/duvoz/util/MD5.h"

#include <map>
#include <string>

namespace kivo::test {
namespace {

using kx::Json;
using kx::KivoMessageToKivoUserTask;

// Alice and Bob hold different key pairs, so a body encrypted for one account cannot be opened
// with the other's key, and the X-hash header, the md5 of the public key used, tells the two
// apart.
const std::string aliceKey = publicKeySpki(OtherRsa2048Pem);
const std::string bobKey = publicKeySpki(Rsa2048Pem);
const std::string text = "Patient in bed 4 needs a review";

// What one send() ended with.
struct Delivery
{
    // A send is expected to end with exactly one call; an empty error with one call is success.
    int calls = 0;
    std::string error;
};

// Each test stores a message row, or passes parameters for a new one, calls send() and then checks
// three things: the request the service received, the status columns of the row and the error
// given to the callback. The message's self_delivery_status decides which copy a send delivers, so
// the tests steer the task through the row alone.
class KxWebDeliveryTest : public KxSignedInWebTest
{
protected:
    void SetUp() override
    {
        KxSignedInWebTest::SetUp();
        ASSERT_TRUE(crypto.setKeys(aliceKey, pkcs8Encrypted(OtherRsa2048Pem, alicePassword), alicePassword));
        // The global instance points at a member of this fixture and does not own it, so it has to
        // be withdrawn before the fixture goes.
        kx::Crypto::setInstance(&crypto);
        storeUser(QStringLiteral("u101"), QString()); // Bob, whose key is fetched when needed
        // Bob's key exists at the service while his local row was stored without one, so the first
        // send to him has to fetch it with get_contact_pubkey. Carol is added to the service with
        // no key at all; tests that need her locally store her row themselves.
        service.withState([](ServiceState& state) {
            state.userById(QStringLiteral("u101"))->publicKey = QString::fromStdString(bobKey);
            TestUser carol;
            carol.kivoId = QStringLiteral("u102");
            carol.email = QStringLiteral("carol@example.test");
            carol.password = QStringLiteral("Carol-pw-3");
            state.addUser(carol);
        });
        // Every message from storeMessage() hangs on this conversation, even one addressed to
        // somebody other than u101. Its fixed uuid is what the X-conversation-uuid header is
        // compared with.
        conversationId = insert("INSERT INTO conversation (subject, created_at, last_updated, "
                                "conversation_uuid, contact_kivo_id) "
                                "VALUES ('Rounds', 0, 0, 'c-uuid-1', 'u101')");
    }
    void TearDown() override
    {
        // Withdrawn first, so that nothing in the rest of the teardown can reach the fixture's key
        // store through the global pointer.
        kx::Crypto::setInstance(nullptr);
        KxSignedInWebTest::TearDown();
    }

    // The row id is read straight after the insert on the same connection; another insert in
    // between would replace it.
    static int insert(const std::string& sql)
    {
        KxStatement::execute(*KxDatabase::database(), sql);
        return static_cast<int>(KxDatabase::database()->getLastInsertRowid());
    }
    // A selfDeliveryStatus of 0 leaves the user's own copy outstanding, so the next send goes to
    // u100; 200 counts as delivered and sends straight to the recipient. Priority 2 appears as the
    // header value "asap", while -1 gives no X-priority header. The uuid comes from the recipient,
    // "u101" giving "m-uuid-u101", so two messages to one recipient in the same test would share
    // it.
    int storeMessage(const std::string& to, int selfDeliveryStatus, int priority = 2)
    {
        KxStatement query(
            *KxDatabase::database(),
            "INSERT INTO message (conversation_id, uuid, timestamp, from_user_id, to_user_id, message, "
            "ack_required, priority, type, delivery_status, self_delivery_status, has_attachment) "
            "VALUES (:c, :uuid, 1700000000, 'u100', :to, :text, 1, :priority, 0, 0, :self, 0)");
        query.bind(":c", conversationId);
        query.bind(":uuid", "m-uuid-" + to);
        query.bind(":to", to);
        query.bind(":text", text);
        query.bind(":priority", priority);
        query.bind(":self", selfDeliveryStatus);
        query.exec();
        return static_cast<int>(KxDatabase::database()->getLastInsertRowid());
    }
    // A column name cannot be bound as a parameter, so it is pasted into the SQL and should be a
    // literal. A missing row gives -99, which no test expects as a status; 0 would pass for an
    // undelivered message.
    static int column(int messageId, const char* name)
    {
        KxStatement query(*KxDatabase::database(),
                          std::string("SELECT ") + name + " FROM message WHERE id = :id");
        query.bind(":id", messageId);
        return query.executeStep() ? query.getColumn(0).getInt() : -99;
    }
    // A missing row and a NULL status text both come back as the empty string.
    static std::string statusText(int messageId)
    {
        KxStatement query(*KxDatabase::database(), "SELECT status_text FROM message WHERE id = :id");
        query.bind(":id", messageId);
        return query.executeStep() && !query.getColumn(0).isNull() ? query.getColumn(0).getString() : "";
    }

    // Takes either the id of a stored message or SendMessageParams, whichever overload of the task
    // fits. The task is a temporary that ends with its statement, so the callback may well run
    // after it is gone, during the wait below.
    template <typename What> Delivery send(const What& what)
    {
        Delivery delivery;
        KivoMessageToKivoUserTask().send(what, [&delivery](const std::string& error) {
            ++delivery.calls;
            delivery.error = error;
        });
        // EXPECT is used because gtest's fatal assertions cannot stand in a function that returns
        // a value.
        EXPECT_TRUE(waitFor([&] { return delivery.calls > 0; }));
        processEventsUntil([] { return false; }, 100); // a second answer would show here
        EXPECT_EQ(delivery.calls, 1);
        return delivery;
    }

    // The last message request's data and its headers by name.
    QVariantMap lastRequest() const
    {
        // With nothing sent the result is an empty map, whose values then fail the comparisons,
        // instead of a call to last() on an empty list.
        const QList<HttpRequest> sent = service.requests(QStringLiteral("kivo_message_to_kivo_user"));
        return sent.isEmpty() ? QVariantMap() : sent.last().data;
    }
    int sentCount() const { return service.requestCount(QStringLiteral("kivo_message_to_kivo_user")); }
    // The request carries its headers as a list of objects with "header" and "value". Turned into
    // a map they compare without regard to order, but a name sent twice keeps only its last value
    // and goes unnoticed.
    static std::map<std::string, std::string> headersOf(const QVariantMap& data)
    {
        std::map<std::string, std::string> headers;
        for (const QVariant& item : data.value(QStringLiteral("sip_headers")).toList()) {
            const QVariantMap header = item.toMap();
            headers[header.value(QStringLiteral("header")).toString().toStdString()] =
                header.value(QStringLiteral("value")).toString().toStdString();
        }
        return headers;
    }
    // Works with the key passed in, not with the installed instance, so a test can read a body as
    // Bob would. A failure returns a marker text that shows up in the failed comparison.
    static std::string decrypt(const QVariantMap& data, const std::string& privateKey,
                               const std::string& password)
    {
        bool ok = false;
        const std::string plain = kx::Crypto::decryptWithKeyFromBase64ToString(
            data.value(QStringLiteral("body")).toString().toStdString(), privateKey, password, &ok);
        return ok ? plain : "<cannot decrypt>";
    }

    kx::Crypto crypto;
    int conversationId = 0;
};

// The first send goes to the user's own account, encrypted with her own key;
// the next, once that copy is delivered, to the recipient with his.
TEST_F(KxWebDeliveryTest, TheOwnAccountFirstThenTheRecipient)
{
    const int id = storeMessage("u101", 0);
    EXPECT_EQ(send(id).error, "");
    QVariantMap request = lastRequest();
    // The request names the account that gets this copy, u100, while the envelope checked below
    // still names the real addressee, u101.
    EXPECT_EQ(request.value(QStringLiteral("recipient_kivo_id")), QStringLiteral("u100"));
    EXPECT_EQ(request.value(QStringLiteral("call_id")), QStringLiteral("m-uuid-u101"));
    EXPECT_EQ(request.value(QStringLiteral("content_type")), QStringLiteral("application/octet-stream"));
    const std::string envelope =
        decrypt(request, pkcs8Encrypted(OtherRsa2048Pem, alicePassword), alicePassword);
    const Json data = kx::json::member(kx::json::member(kx::json::parse(envelope), "Message"), "Data");
    EXPECT_EQ(kx::json::stringValue(data, "toUserId"), "u101");
    EXPECT_EQ(kx::json::stringValue(data, "recipientType"), "user");
    EXPECT_EQ(kx::json::stringValue(data, "text"), text);
    std::map<std::string, std::string> headers = headersOf(request);
    // The whole map is compared, so an unexpected extra header fails as well. X-checksum covers
    // the body as sent, that is the encrypted base64 text and not the envelope inside it.
    const std::map<std::string, std::string> expected{
        {"X-checksum", md5(request.value(QStringLiteral("body")).toString().toStdString())},
        {"X-conversation-uuid", "c-uuid-1"},
        {"X-created", "at=1700000000;"},
        {"X-hash", md5(aliceKey)},
        {"X-instance", "<urn:uuid:" + kx::Device::uuid() + ">"},
        {"X-offline", "yes"},
        {"X-priority", "asap"},
        {"X-pushnotify", "yes"},
        {"X-sendername", "Alice Archer"},
    };
    EXPECT_EQ(headers, expected);
    // Only the own copy's status has moved. That 202 is what makes the second send of the same id
    // turn to Bob.
    EXPECT_EQ(column(id, "self_delivery_status"), 202);
    EXPECT_EQ(column(id, "delivery_status"), 0);
    EXPECT_EQ(service.requestCount(QStringLiteral("get_contact_pubkey")), 0);

    // Bob's key row has gone: his user row still tells the cache what to fetch.
    KxStatement::execute(*KxDatabase::database(), "DELETE FROM sip_contact WHERE contact_kivo_id = 'u101'");
    EXPECT_EQ(send(id).error, "");
    request = lastRequest();
    EXPECT_EQ(sentCount(), 2);
    EXPECT_EQ(request.value(QStringLiteral("recipient_kivo_id")), QStringLiteral("u101"));
    // Bob's private key is wrapped with a throwaway password just to open the body here. Both
    // copies must hold the identical envelope; only the encryption differs.
    EXPECT_EQ(decrypt(request, pkcs8Encrypted(Rsa2048Pem, "bob"), "bob"), envelope);
    headers = headersOf(request);
    EXPECT_EQ(headers["X-hash"], md5(bobKey));
    EXPECT_EQ(headers.count("X-groupmessage"), 0u);
    EXPECT_EQ(column(id, "self_delivery_status"), 202);
    EXPECT_EQ(column(id, "delivery_status"), 202);
    EXPECT_EQ(service.requestCount(QStringLiteral("get_contact_pubkey")), 1);
}

// A user without a key yet gets the envelope itself, over TLS to the service;
// the row says so, the log never holds the text.
TEST_F(KxWebDeliveryTest, AUserWithoutAKeyYetGetsThePlainEnvelope)
{
    // The Pending status sets this user apart from one whose key is merely not stored: no key
    // fetch is attempted, as the request count below confirms.
    storeUser(QStringLiteral("u102"), QString(), KivoUser::Pending);
    const int id = storeMessage("u102", 200, -1);
    EXPECT_EQ(send(id).error, "");
    const QVariantMap request = lastRequest();
    const std::string body = request.value(QStringLiteral("body")).toString().toStdString();
    EXPECT_EQ(request.value(QStringLiteral("content_type")), QStringLiteral("text/plain"));
    const Json data = kx::json::member(kx::json::member(kx::json::parse(body), "Message"), "Data");
    EXPECT_EQ(kx::json::stringValue(data, "text"), text);
    EXPECT_EQ(kx::json::stringValue(kx::json::member(kx::json::parse(body), "Message"), "Command"),
              "extended-im");
    const std::map<std::string, std::string> headers = headersOf(request);
    // Without encryption the checksum is taken over the readable envelope, and X-hash is absent
    // because no key was used.
    EXPECT_EQ(headers.at("X-checksum"), md5(body));
    EXPECT_EQ(headers.count("X-hash"), 0u);
    EXPECT_EQ(headers.count("X-priority"), 0u);
    EXPECT_EQ(service.requestCount(QStringLiteral("get_contact_pubkey")), 0);
    EXPECT_EQ(column(id, "delivery_status"), 202);
    EXPECT_EQ(statusText(id), KivoMessageToKivoUserTask::plainTextStatusText());
    for (const CapturedLine& line : LogCapture::instance().lines())
        EXPECT_FALSE(line.text.contains(QString::fromStdString(text))) << line.text.toStdString();
}

// The user's own copy of a message to a user without a key goes encrypted
// with the user's own key all the same; then the recipient's goes plain.
TEST_F(KxWebDeliveryTest, TheOwnCopyIsEncryptedEvenWhenTheRecipientHasNoKey)
{
    storeUser(QStringLiteral("u102"), QString(), KivoUser::Pending);
    const int id = storeMessage("u102", 0);
    EXPECT_EQ(send(id).error, "");
    QVariantMap request = lastRequest();
    EXPECT_EQ(request.value(QStringLiteral("recipient_kivo_id")), QStringLiteral("u100"));
    EXPECT_EQ(request.value(QStringLiteral("content_type")), QStringLiteral("application/octet-stream"));
    EXPECT_FALSE(request.value(QStringLiteral("body")).toString().contains(QString::fromStdString(text)));
    const std::string envelope =
        decrypt(request, pkcs8Encrypted(OtherRsa2048Pem, alicePassword), alicePassword);
    const Json data = kx::json::member(kx::json::member(kx::json::parse(envelope), "Message"), "Data");
    EXPECT_EQ(kx::json::stringValue(data, "text"), text);
    EXPECT_EQ(headersOf(request).at("X-hash"), md5(aliceKey));
    EXPECT_EQ(column(id, "self_delivery_status"), 202);
    // The note about plain text belongs to the recipient's copy, so it must not appear after the
    // first send.
    EXPECT_NE(statusText(id), KivoMessageToKivoUserTask::plainTextStatusText());

    EXPECT_EQ(send(id).error, "");
    request = lastRequest();
    EXPECT_EQ(request.value(QStringLiteral("recipient_kivo_id")), QStringLiteral("u102"));
    EXPECT_EQ(request.value(QStringLiteral("content_type")), QStringLiteral("text/plain"));
    EXPECT_EQ(column(id, "delivery_status"), 202);
    EXPECT_EQ(statusText(id), KivoMessageToKivoUserTask::plainTextStatusText());
}

// When the target's key cannot be had, the caller hears it and nothing is sent.
TEST_F(KxWebDeliveryTest, AKeyThatCannotBeHadIsReported)
{
    storeUser(QStringLiteral("u103"), QString()); // unknown to the service
    // Two ways to fail: u103 has a local row but the service cannot supply a key, and x-unknown
    // was never stored as a user at all. The own copy is marked delivered with 200, so the
    // recipient's key is the one needed.
    for (const char* to : {"u103", "x-unknown"}) {
        SCOPED_TRACE(to);
        const int id = storeMessage(to, 200);
        const Delivery delivery = send(id);
        EXPECT_NE(delivery.error, "");
        // The status stays 0, so the row does not claim a delivery that never happened.
        EXPECT_EQ(column(id, "delivery_status"), 0);
    }
    EXPECT_EQ(sentCount(), 0);
}

TEST_F(KxWebDeliveryTest, ANewMessageIsStoredThenSent)
{
    KivoMessageToKivoUserTask::SendMessageParams params;
    params.conversationId = 999; // none such: a new conversation
    params.subject = "Consult";
    params.recipientKivoId = "u101";
    params.text = text;
    params.uuid = "m-new";
    EXPECT_EQ(send(params).error, "");
    KxStatement query(*KxDatabase::database(),
                      "SELECT message.id, message.self_delivery_status, message.from_user_id, "
                      "conversation.subject, conversation.conversation_uuid, conversation.contact_kivo_id "
                      "FROM message JOIN conversation ON conversation.id = message.conversation_id "
                      "WHERE message.uuid = 'm-new'");
    // The join finds a row only if the message is attached to a conversation that exists, and
    // reading columns without a row would be invalid, hence the fatal assertion.
    ASSERT_TRUE(query.executeStep());
    EXPECT_EQ(query.getColumn(1).getInt(), 202);
    EXPECT_EQ(query.getColumn(2).getString(), "u100");
    EXPECT_EQ(query.getColumn(3).getString(), "Consult");
    // The new conversation gets a uuid of its own, not the message's; 36 characters is the usual
    // text form, 32 hex digits and 4 hyphens.
    EXPECT_NE(query.getColumn(4).getString(), "m-new");
    EXPECT_EQ(query.getColumn(4).getString().size(), 36u);
    EXPECT_EQ(query.getColumn(5).getString(), "u101");
    EXPECT_EQ(lastRequest().value(QStringLiteral("call_id")), QStringLiteral("m-new"));
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel, QStringLiteral("Cannot find existing conversation with id: 999")));
}

TEST_F(KxWebDeliveryTest, AMessageThatIsNotStoredIsAnError)
{
    // No message has this id. The callback still has to come exactly once, and the text is
    // compared in full, so it changes only together with the task's. The count below covers
    // requests of every kind.
    EXPECT_EQ(send(4242).error, "Internval application error (empty conversation)");
    EXPECT_EQ(service.requestCount(), 0);
}

} // namespace
} // namespace kivo::test
