// The services the engine makes for itself over its web client, against the
// local test service: contact resynchronisation, conversation mute flags,
// multiparty chats, messages to people without an account, and the engine's
// entry in the named-object registry.
#include "AttachmentFixture.h"
#include "CipherFiles.h"

#include "core/connect/WebKivoUserMessageTask.h"
#include "core/connect/WebNonMemberMessageSender.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/web/KxWebClient.h"
#include "util/QObjectLocator.h"

#include <QSet>

#include <optional>

namespace kivo::test {
namespace {

using core::connect::NonMemberMessageSender;
using core::connect::WebNonMemberMessageSender;

// Alice's engine over her web client signed in at the test service, and no
// SIP layer: everything here goes over the web. kxlib's connection is opened
// on her store, as the session opens it, since kxlib's services write there.
class ChatEngineWebServices : public AttachmentFixture
{
protected:
    void SetUp() override
    {
        AttachmentFixture::SetUp();
        KivoUserDao::setMyId(alice.kivoId);
        ASSERT_TRUE(
            KxDatabase::openDefaultInstance(home.filePath(QStringLiteral("alice.db")).toUtf8().constData(),
                                            hexKey.c_str(), KxDatabase::RawHexKey, nullptr, false));
        client = webClientOf(alice);
        ASSERT_NE(client, nullptr);
        engine = std::make_unique<RiruDodevar>(nullptr, nullptr, client);
        engine->setDatabase(alice.database);
        KivoUser me;
        me.kivoId = alice.kivoId;
        me.firstName = alice.kivoId;
        engine->setUser(me);
        keyService->clearRequests();
    }

    void TearDown() override
    {
        engine.reset();
        KxDatabase::deleteDefaultInstance();
        AttachmentFixture::TearDown();
    }

    // The operations the service received, by name, in arrival order.
    QStringList operations() const
    {
        QStringList names;
        for (const HttpRequest& request : keyService->requests())
            names << request.operation.section(QLatin1Char('/'), -1);
        return names;
    }

    // Waits until the client has no request left open.
    bool quiet() const
    {
        return processEventsUntil([&] { return client->outstandingRequestCount() == 0; }, 15000);
    }

    // A person invited by e-mail, stored as an inactive user with a key.
    void storeInvited(const QString& kivoId, const QString& email)
    {
        KivoUser user;
        user.kivoId = kivoId;
        user.email = email;
        user.accountStatus = KivoUser::Inactive;
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(user, alice.database));
        ASSERT_NO_FATAL_FAILURE(storeKey(alice, kivoId, bob.publicKey()));
    }

    WebClient* client = nullptr;
    std::unique_ptr<RiruDodevar> engine;
};

// A resynchronisation asks for the security settings, the configuration, the
// quick messages, the on-call groups and (unless skipped) the contacts, each
// once. The client runs its requests side by side, so
// the service may see them in any order; the order of the calls is the
// engine's own and shown with a recording service in ChatEngineObjectTest.
TEST_F(ChatEngineWebServices, ContactSyncAsksTheServerAndSkipsThePagedContactsOnRequest)
{
    const QStringList always = {QStringLiteral("get_security_settings"), QStringLiteral("get_user_config"),
                                QStringLiteral("get_quick_messages"), QStringLiteral("get_all_oncall_groups")};
    struct Case
    {
        bool skipPagedContacts;
        int pagedContactRequests;
    };
    for (const Case& c : {Case{true, 0}, Case{false, 1}}) {
        SCOPED_TRACE(c.skipPagedContacts ? "skipping the contacts" : "with the contacts");
        keyService->clearRequests();
        int started = 0;
        const QMetaObject::Connection heard =
            QObject::connect(engine.get(), &RiruDodevar::syncContactsStarted, [&] { ++started; });
        engine->syncContacts(c.skipPagedContacts);
        QObject::disconnect(heard);
        EXPECT_EQ(started, 1);
        const int expected = always.size() + c.pagedContactRequests;
        ASSERT_TRUE(processEventsUntil([&] { return keyService->requestCount() >= expected; }, 15000))
            << operations().join(QLatin1Char(' ')).toStdString();
        ASSERT_TRUE(quiet());
        const QStringList asked = operations();
        for (const QString& operation : always)
            EXPECT_EQ(asked.count(operation), 1) << operation.toStdString();
        EXPECT_EQ(asked.count(QStringLiteral("get_paged_contacts")), c.pagedContactRequests);
        EXPECT_EQ(asked.size(), expected) << asked.join(QLatin1Char(' ')).toStdString();
    }
}

// A mute the user made reaches the server with the conversation's uuid; one
// the server reported, or one that changes nothing, does not go back to it.
TEST_F(ChatEngineWebServices, AMuteByTheUserReachesTheServer)
{
    const Conversation conversation =
        engine->createConversation(bob.kivoId, QStringLiteral("Rounds"));
    ASSERT_GT(conversation.id, 0);
    struct Step
    {
        const char* what;
        int id;
        QString uuid;
        bool mute;
        bool notifyServer;
        int requests;
    };
    const std::vector<Step> steps = {
        {"the user mutes", conversation.id, QString(), true, true, 1},
        {"already muted", conversation.id, QString(), true, true, 0},
        {"the server unmutes", 0, conversation.conversationUuid, false, false, 0},
        {"the user mutes by uuid", 0, conversation.conversationUuid, true, true, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        keyService->clearRequests();
        engine->setConversationMuted(step.id, step.uuid, step.mute, step.notifyServer);
        ASSERT_TRUE(quiet());
        const QList<HttpRequest> sent = keyService->requests(QStringLiteral("modify_conversations_status"));
        ASSERT_EQ(sent.size(), step.requests) << operations().join(QLatin1Char(' ')).toStdString();
        if (step.requests == 0)
            continue;
        const QVariantList conversations = sent.front().data.value(QStringLiteral("conversations")).toList();
        ASSERT_EQ(conversations.size(), 1);
        EXPECT_EQ(conversations.front().toMap().value(QStringLiteral("conversation_uuid")).toString(),
                  conversation.conversationUuid);
    }
}

// A multiparty chat made through the engine goes to the server, comes back
// through the web client's signal and ends in the caller's callback with the
// server's chat id; the engine's own signal stays silent for it.
TEST_F(ChatEngineWebServices, AMultipartyChatComesBackToTheCallersCallback)
{
    QStringList ids;
    QStringList errors;
    int signalled = 0;
    QObject::connect(engine.get(), &RiruDodevar::createMultiPartyChatFinished, [&] { ++signalled; });
    const QSet<QString> participants = {bob.kivoId};
    engine->createMultiPartyChat(participants, QStringLiteral("Ward 3"), QString(),
                                 [&](const QString& id, const QString& error) {
                                     ids << id;
                                     errors << error;
                                 });
    ASSERT_TRUE(processEventsUntil([&] { return !ids.isEmpty(); }, 15000));
    EXPECT_EQ(errors.front(), QString());
    EXPECT_FALSE(ids.front().isEmpty());
    EXPECT_EQ(engine->pendingMultiPartyRequestCount(), 0);
    EXPECT_EQ(signalled, 0);

    const QList<HttpRequest> sent = keyService->requests(QStringLiteral("create_multiparty"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.front().data.value(QStringLiteral("multiparty_name")).toString(), QStringLiteral("Ward 3"));
    const QVariantList asked = sent.front().data.value(QStringLiteral("participants")).toList();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.front().toMap().value(QStringLiteral("kivo_id")).toString(), bob.kivoId);
}

// A change of a chat with no id never reaches the server and would get no
// answer: it ends at once with an error instead of waiting for the timeout.
TEST_F(ChatEngineWebServices, AModifyWithoutAChatIdEndsAtOnce)
{
    engine->setPendingRequestTimeoutMs(60000);
    QStringList errors;
    QObject::connect(engine.get(), &RiruDodevar::modifyMultipartyChatFinished,
                     [&](int, const QString&, const QString& error) { errors << error; });
    core::connect::ModifyMultipartyOperation add;
    add.kivoId = bob.kivoId;
    engine->modifyMultiPartyChat(QString(), {add}, QStringLiteral("Ward 3"));
    ASSERT_TRUE(processEventsUntil([&] { return !errors.isEmpty(); }, 5000));
    EXPECT_FALSE(errors.front().isEmpty());
    EXPECT_EQ(engine->pendingMultiPartyRequestCount(), 0);
    EXPECT_EQ(keyService->requestCount(QStringLiteral("modify_multiparty")), 0);
}

// A message to a person without an account leaves through the web service
// alone (there is no SIP layer at all here): the service's acceptance is the
// engine's 703, stored as waiting for the recipient on both copies.
TEST_F(ChatEngineWebServices, AMessageToAPersonWithoutAnAccountGoesThroughTheWeb)
{
    ASSERT_NO_FATAL_FAILURE(storeInvited(QStringLiteral("dana"), QStringLiteral("dana@example.test")));
    core::connect::SendMessageParams params;
    params.to = QStringLiteral("dana");
    params.text = QStringLiteral("Please call the ward");
    params.subject = QStringLiteral("Discharge");
    QString error;
    const std::shared_ptr<ChatMessage> message = engine->sendMessage(params, &error);
    ASSERT_TRUE(message) << error.toStdString();
    const auto row = [&] { return DBHelperConversation::getMessage(message->id, alice.database); };
    ASSERT_TRUE(processEventsUntil([&] { return row()->deliveryStatus == 202; }, 15000));
    ASSERT_TRUE(quiet());
    EXPECT_EQ(row()->selfDeliveryStatus, 202);
    EXPECT_EQ(historyRows(alice, message->id, 202), 1);
    EXPECT_EQ(historyRows(alice, message->id, 703), 0);
    EXPECT_EQ(engine->messagesInFlightCount(), 0);

    const QList<HttpRequest> sent = keyService->requests(QStringLiteral("kivo_message_to_nonkivo_user"));
    ASSERT_EQ(sent.size(), 1);
    const QVariantMap data = sent.front().data;
    EXPECT_EQ(data.value(QStringLiteral("call_id")).toString(), message->metadata.uuid);
    EXPECT_EQ(data.value(QStringLiteral("body")).toString(), params.text);
    EXPECT_EQ(data.value(QStringLiteral("recipient_details")).toMap().value(QStringLiteral("email")).toString(),
              QStringLiteral("dana@example.test"));
}

// The code the sender reports for what the service answered: the server's
// acceptance is 703, even when the local bookkeeping after it failed (here
// no stored message has the call id), since sending again would reach the
// person twice; a server error object, an HTTP failure or an unusable reply
// is 491, so the message stays to be sent again; attachments that are not
// JSON are refused before anything goes out.
TEST_F(ChatEngineWebServices, TheNonMemberSenderReportsTheServersAnswer)
{
    struct Case
    {
        const char* what;
        std::optional<Fault> fault;
        QString attachments;
        int code;
        int requests;
    };
    const std::vector<Case> cases = {
        {"accepted", std::nullopt, QString(), WebNonMemberMessageSender::Accepted, 1},
        {"server error object", Fault::jsonError(402, QStringLiteral("Not allowed")), QString(),
         WebNonMemberMessageSender::NotSent, 1},
        {"HTTP failure", Fault::httpStatus(503), QString(), WebNonMemberMessageSender::NotSent, 1},
        {"broken reply", Fault::invalidJson(), QString(), WebNonMemberMessageSender::NotSent, 1},
        {"attachments not JSON", std::nullopt, QStringLiteral("[{\"name\": "), WebNonMemberMessageSender::NotSent,
         0},
    };
    WebNonMemberMessageSender sender(client);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keyService->clearFaults();
        keyService->clearRequests();
        if (c.fault)
            keyService->addFault(QStringLiteral("kivo_message_to_nonkivo_user"), *c.fault);
        NonMemberMessageSender::Request request;
        request.email = QStringLiteral("erin@example.test");
        request.subject = QStringLiteral("Discharge");
        request.body = QStringLiteral("Please call the ward");
        request.conversationId = uuid();
        request.callId = uuid();
        request.attachments = c.attachments;
        std::vector<int> codes;
        sender.send(request, [&](int code) { codes.push_back(code); });
        ASSERT_TRUE(processEventsUntil([&] { return !codes.empty(); }, 15000));
        ASSERT_TRUE(quiet());
        ASSERT_EQ(codes.size(), 1u);
        EXPECT_EQ(codes.front(), c.code);
        EXPECT_EQ(keyService->requestCount(QStringLiteral("kivo_message_to_nonkivo_user")), c.requests);
    }
}

// A stored message whose own-devices copy is delivered goes to its recipient
// through kxlib's web task, over the process's web client, encrypted for him;
// the callback hears success as an empty text and a refusal as its reason,
// and the row shows which.
TEST_F(ChatEngineWebServices, TheWebTaskDeliversAStoredMessageToItsRecipient)
{
    // kxlib's task works for the signed-in user over the default web client.
    struct SignedIn
    {
        explicit SignedIn(WebClient* client, const Party& party)
        {
            kx::web::WebClient::setDefaultInstance(client);
            kx::Session::instance()->setProfile({party.kivoId.toStdString(), "alice@example.test", "Alice",
                                                 webPassword(party).toStdString()});
        }
        ~SignedIn()
        {
            kx::Session::instance()->reset();
            kx::web::WebClient::setDefaultInstance(nullptr);
        }
    } signedIn(client, alice);
    const Conversation conversation = engine->createConversation(bob.kivoId, QStringLiteral("Rounds"));
    ASSERT_GT(conversation.id, 0);
    struct Case
    {
        const char* what;
        std::optional<Fault> fault;
        bool delivered;
    };
    const std::vector<Case> cases = {
        {"accepted", std::nullopt, true},
        {"refused", Fault::jsonError(402, QStringLiteral("Not allowed")), false},
    };
    core::connect::WebKivoUserMessageTask task;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keyService->clearFaults();
        keyService->clearRequests();
        if (c.fault)
            keyService->addFault(QStringLiteral("kivo_message_to_kivo_user"), *c.fault);
        ChatMessage message;
        message.conversationId = conversation.id;
        message.fromUserId = alice.kivoId;
        message.toUserId = bob.kivoId;
        message.text = QStringLiteral("Vitals at 14:00");
        message.subject = conversation.subject;
        message.metadata = core::Metadata::createNew();
        message.timestamp = static_cast<unsigned int>(QDateTime::currentSecsSinceEpoch());
        message.selfDeliveryStatus = 200;
        const int id = DBHelperConversation::addMessage(message, alice.database);
        ASSERT_GT(id, 0);

        QStringList errors;
        int calls = 0;
        task.send(id, [&](const QString& error) {
            ++calls;
            errors << error;
        });
        ASSERT_TRUE(processEventsUntil([&] { return calls > 0; }, 15000));
        ASSERT_TRUE(quiet());
        ASSERT_EQ(calls, 1);
        EXPECT_EQ(errors.front().isEmpty(), c.delivered) << errors.front().toStdString();
        EXPECT_EQ(DBHelperConversation::getMessage(id, alice.database)->deliveryStatus, c.delivered ? 202 : 0);

        const QList<HttpRequest> sent = keyService->requests(QStringLiteral("kivo_message_to_kivo_user"));
        ASSERT_EQ(sent.size(), 1);
        const QVariantMap data = sent.front().data;
        EXPECT_EQ(data.value(QStringLiteral("recipient_kivo_id")).toString(), bob.kivoId);
        EXPECT_EQ(data.value(QStringLiteral("call_id")).toString(), message.metadata.uuid);
        // Encrypted for Bob: the text is not in the body.
        EXPECT_FALSE(data.value(QStringLiteral("body")).toString().contains(message.text));
    }
}

// A service set on the engine takes the place of the one it made: the mute
// goes to it, not to the server.
class RecordingMuteService : public core::connect::MultipartyChatService
{
public:
    void createMultipartyChat(int, const QSet<QString>&, const QString&) override {}
    void modifyMultipartyChat(int, const QString&, const QList<core::connect::ModifyMultipartyOperation>&,
                              const QString&) override
    {}
    void setConversationMuted(const QString& uuid, bool mute) override { muted.append({uuid, mute}); }
    QList<QPair<QString, bool>> muted;
};

TEST_F(ChatEngineWebServices, AServiceSetOnTheEngineTakesPrecedence)
{
    RecordingMuteService service;
    engine->setMultipartyChatService(&service);
    const Conversation conversation =
        engine->createConversation(bob.kivoId, QStringLiteral("Rounds"));
    engine->setConversationMuted(conversation.id, QString(), true, true);
    ASSERT_TRUE(quiet());
    ASSERT_EQ(service.muted.size(), 1);
    EXPECT_EQ(service.muted.front().first, conversation.conversationUuid);
    EXPECT_EQ(keyService->requestCount(QStringLiteral("modify_conversations_status")), 0);
    engine->setMultipartyChatService(nullptr);
}

// The registry finds the session's engine by name while it lives and never
// after; an engine made while there is no registry is simply not listed.
TEST_F(ChatEngineWebServices, TheRegistryFindsTheEngineByNameUntilItIsDestroyed)
{
    EXPECT_EQ(QObjectLocator::instance(), nullptr);
    QObjectLocator locator;
    ASSERT_EQ(QObjectLocator::instance(), &locator);
    EXPECT_EQ(locator.riruDodevar(), nullptr);

    auto registered = std::make_unique<RiruDodevar>(nullptr, nullptr, client);
    EXPECT_EQ(locator.find(QStringLiteral("riruDodevar")), registered.get());
    EXPECT_EQ(locator.riruDodevar(), registered.get());
    registered.reset();
    EXPECT_EQ(locator.riruDodevar(), nullptr);
    EXPECT_FALSE(locator.hasObject(engine.get()));
}

} // namespace
} // namespace kivo::test
