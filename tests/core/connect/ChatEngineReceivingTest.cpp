#include "EngineFixture.h"
#include "EngineTestAccess.h"

#include "LogCapture.h"
#include "MisshapenVariants.h"

#include "core/connect/store/DBHelperConversation.h"
#include "dao/ConversationDao.h"
#include "dao/KivoGroupDao.h"
#include "dao/MessageStatusLogDao.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSqlQuery>
#include <QTimer>

#include <functional>

using namespace kivo::test;
using core::connect::ChatMessage;
using core::connect::ChatMessagePtr;
using core::connect::DBHelperConversation;
using core::connect::RiruDodevarTestAccess;

namespace {

// The sounds the engine asked for, with the notification switch it read.
class RecordingNotifier : public core::connect::ChatSoundPlayer
{
public:
    bool appNotificationsEnabled() const override { return enabled; }
    void playSound(Event event) override { sounds.append(event); }
    bool enabled = true;
    QList<int> sounds;
};

class RecordingPresence : public core::connect::ChatPresenceRequester
{
public:
    void requestPresence(const QString& kivoId, std::function<void()> answered) override
    {
        asked.append(kivoId);
        answers.append(std::move(answered));
    }
    QStringList asked;
    QList<std::function<void()>> answers;
};

// A resolver whose answers the test scripts: each look-up takes the next
// code (0 when none is left) and, for 0, stores the id's key row first
// unless told not to.
class ScriptedResolver : public core::connect::ContactResolver
{
public:
    explicit ScriptedResolver(QSqlDatabase db) : m_db(db) {}
    void getContact(const QString& kivoId, int type, std::function<void(const QString&, int)> done) override
    {
        lookups.append(QStringLiteral("%1/%2").arg(kivoId).arg(type));
        const int code = codes.isEmpty() ? 0 : codes.takeFirst();
        if (code == 0 && storeOnSuccess) {
            SipContact contact(type == 2 ? SipContact::Group : SipContact::User);
            contact.kivoId = kivoId;
            SipContactDao::insertOrUpdate(contact, m_db);
        }
        // Answered later, as the web is.
        QTimer::singleShot(0, [done, kivoId, code] { done(kivoId, code); });
    }
    QStringList lookups;
    QList<int> codes;
    bool storeOnSuccess = true;

private:
    QSqlDatabase m_db;
};

// Bob's engine over a SIP layer that is not started: the test hands it what
// the layer would have received, as the layer's own signal.
class ChatEngineReceiving : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        actAs(bob);
        KivoUserDao::setMyId(bob.kivoId);
        bob.sip = std::make_unique<KivoSip>();
        bob.sip->setDatabase(bob.database);
        bobEngine = engineOf(bob);
        bobEngine->setSoundPlayer(&notifier);
        bobEngine->setPresenceRequester(&presence);
        // The user's own row, as the login stores it.
        ASSERT_NO_FATAL_FAILURE(storeKey(bob, bob.kivoId, bob.publicKey()));
        ASSERT_NO_FATAL_FAILURE(storeKey(bob, QStringLiteral("g1"), QString(), SipContact::Group));
        ASSERT_NO_FATAL_FAILURE(storeKey(bob, QStringLiteral("r1"), QString(), SipContact::Group));
        ASSERT_NO_FATAL_FAILURE(storeKey(bob, QStringLiteral("mp1"), QString(), SipContact::Multiparty));
        KivoGroup g1;
        g1.kivoId = QStringLiteral("g1");
        g1.name = QStringLiteral("Cardiology");
        ASSERT_TRUE(KivoGroupDao::insertOrUpdate(g1, bob.database));
        KivoGroup r1;
        r1.kivoId = QStringLiteral("r1");
        r1.name = QStringLiteral("Night nurse");
        r1.groupType = KivoGroup::RoleGroup;
        ASSERT_TRUE(KivoGroupDao::insertOrUpdate(r1, bob.database));
        LogCapture::instance().clear();
    }

    static QVariantMap chat(const QVariantMap& data)
    {
        return {{QStringLiteral("Type"), QStringLiteral("u2u")},
                {QStringLiteral("Command"), QStringLiteral("extended-im")},
                {QStringLiteral("Subject"), QStringLiteral("text")},
                {QStringLiteral("Data"), data}};
    }

    void receive(const QString& to, const QString& from, const QVariantMap& message, QVariantMap headers)
    {
        if (!headers.contains(QStringLiteral("Call-ID")))
            headers.insert(QStringLiteral("Call-ID"), uuid());
        emit bob.sip->messageReceived(to, from, message, headers);
    }

    ChatMessagePtr stored(const QString& uuid) const
    {
        return DBHelperConversation::getMessageWithUuid(uuid, bob.database);
    }

    int messageRows() const { return value(bob, QStringLiteral("SELECT COUNT(*) FROM message")).toInt(); }

    QList<int> historyOf(int messageId) const
    {
        QList<int> statuses;
        for (const auto& entry : MessageStatusLogDao::selectOneById(messageId, bob.database).entries)
            statuses.append(entry.status);
        return statuses;
    }

    Conversation conversationOf(const ChatMessage& message) const
    {
        return ConversationDao::selectOneBy(ConversationDao::Id, message.conversationId, bob.database);
    }

    RecordingNotifier notifier;
    RecordingPresence presence;
};

// --- envelope to stored row ------------------------------------------------

struct EnvelopeCase
{
    const char* name;
    QString to;
    QString from;
    QVariantMap data;
    QVariantMap headers;
    // What is stored.
    QString toUserId;
    QString contact;
    int broadcastType;
    QString redirect;
    int deliveryStatus;
    bool read;
    QList<int> history;
    int sounds;
    int unread;
};

QVariantMap dataWith(std::initializer_list<std::pair<const QString, QVariant>> extra)
{
    QVariantMap data{{QStringLiteral("text"), QStringLiteral("bed 4 is free")},
                     {QStringLiteral("conversationSubject"), QStringLiteral("Rounds")}};
    for (const auto& [key, v] : extra)
        data.insert(key, v);
    return data;
}

const QString Bob = QStringLiteral("bob");
const QString Alice = QStringLiteral("alice");
const QString G1 = QStringLiteral("g1");
const QString R1 = QStringLiteral("r1");
const QString Yes = QStringLiteral("yes");

std::vector<EnvelopeCase> envelopeCases()
{
    return {
        {"from_a_known_user", Bob, Alice, dataWith({}), {}, Bob, Alice, 0, {}, 0, false, {3}, 1, 1},
        {"own_copy_from_another_device",
         Bob,
         Bob,
         dataWith({{QStringLiteral("toUserId"), Alice}}),
         {},
         Alice,
         Alice,
         0,
         {},
         299,
         true,
         {299},
         0,
         0},
        // The service's fan-out of the user's own group message: the user's
        // copy, not an outgoing message to send again.
        {"own_copy_relayed_to_a_group",
         G1,
         Bob,
         dataWith({}),
         {{QStringLiteral("X-groupmessage"), Yes}},
         G1,
         G1,
         0,
         {},
         299,
         true,
         {299},
         0,
         0},
        {"own_copy_relayed_to_a_colleague",
         Alice,
         Bob,
         dataWith({}),
         {},
         Alice,
         Alice,
         0,
         {},
         299,
         true,
         {299},
         0,
         0},
        {"to_a_group",
         G1,
         Alice,
         dataWith({}),
         {{QStringLiteral("X-groupmessage"), Yes}},
         G1,
         G1,
         0,
         {},
         0,
         false,
         {3},
         1,
         1},
        {"received_broadcast",
         Bob,
         Alice,
         dataWith({}),
         {{QStringLiteral("X-group-broadcast"), Yes}},
         Bob,
         Alice,
         3,
         Alice,
         0,
         false,
         {3},
         1,
         1},
        {"own_plain_broadcast",
         Bob,
         Bob,
         dataWith({{QStringLiteral("toUserId"), G1}}),
         {{QStringLiteral("X-group-broadcast"), Yes},
          {QStringLiteral("Content-Type"), QStringLiteral("text/plain")}},
         G1,
         G1,
         2,
         {},
         299,
         true,
         {299},
         0,
         0},
        {"through_a_role",
         R1,
         Alice,
         dataWith({}),
         {{QStringLiteral("X-groupmessage"), Yes}},
         R1,
         Alice,
         4,
         R1,
         0,
         false,
         {3},
         1,
         1},
        // A role named as the source by one the database does not know as
        // its holder makes nothing the user's own, however it reached the
        // engine: an incoming message, unread, with its sound.
        {"role_named_by_a_non_holder",
         R1,
         Alice,
         dataWith({}),
         {{QStringLiteral("X-groupmessage"), Yes}, {QStringLiteral("X-sourceuser"), R1}},
         R1,
         Alice,
         4,
         R1,
         0,
         false,
         {3},
         1,
         1},
        {"role_named_on_a_message_to_the_user",
         Bob,
         Alice,
         dataWith({}),
         {{QStringLiteral("X-sourceuser"), R1}},
         Bob,
         Alice,
         0,
         {},
         0,
         false,
         {3},
         1,
         1},
        {"event_counts_as_read",
         Bob,
         Alice,
         dataWith({{QStringLiteral("type"), QStringLiteral("event")}}),
         {},
         Bob,
         Alice,
         0,
         {},
         0,
         true,
         {3},
         0,
         0},
        {"opened_elsewhere_still_sounds",
         Bob,
         Alice,
         dataWith({}),
         {{QStringLiteral("X-opened"), QStringLiteral("opened-at=2000;")}},
         Bob,
         Alice,
         0,
         {},
         0,
         true,
         {6, 3},
         1,
         0},
        {"silent",
         Bob,
         Alice,
         dataWith({}),
         {{QStringLiteral("X-nosound"), Yes}},
         Bob,
         Alice,
         0,
         {},
         0,
         false,
         {3},
         0,
         1},
        {"created_sent_and_pushed",
         Bob,
         Alice,
         dataWith({}),
         {{QStringLiteral("X-created"), QStringLiteral("created-at=1000;")},
          {QStringLiteral("X-sent"), QStringLiteral("at=1001;")},
          {QStringLiteral("X-pushnotifies-sent-at"), QStringLiteral(" 1002; 1003 ;")}},
         Bob,
         Alice,
         0,
         {},
         0,
         false,
         // A colleague's claim of when he wrote it is no line of the history.
         {10, 10, 10, 3},
         1,
         1},
        {"received_on_another_device",
         Bob,
         Alice,
         dataWith({}),
         {{QStringLiteral("X-received"), QStringLiteral("received-at=1500;")}},
         Bob,
         Alice,
         0,
         {},
         0,
         false,
         {11, 3},
         1,
         1},
    };
}

class ChatEngineEnvelopes : public ChatEngineReceiving, public ::testing::WithParamInterface<EnvelopeCase>
{
};

TEST_P(ChatEngineEnvelopes, LandsInTheRightConversationWithTheRightSender)
{
    const EnvelopeCase& c = GetParam();
    const QString id = uuid();
    QVariantMap data = c.data;
    data.insert(QStringLiteral("messageId"), id);
    QList<ChatMessage> heard;
    QObject::connect(bobEngine.get(), &core::connect::RiruDodevar::chatMessagesReceived,
                     [&](const ChatMessage& m) { heard.append(m); });

    receive(c.to, c.from, chat(data), c.headers);

    const ChatMessagePtr message = stored(id);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->fromUserId, c.from);
    EXPECT_EQ(message->toUserId, c.toUserId);
    EXPECT_EQ(message->deliveryStatus, c.deliveryStatus);
    EXPECT_EQ(message->readAt != 0, c.read);
    EXPECT_EQ(historyOf(message->id), c.history);
    const Conversation conversation = conversationOf(*message);
    EXPECT_GT(conversation.id, 0);
    EXPECT_EQ(conversation.contactKivoId, c.contact);
    EXPECT_EQ(int(conversation.broadcastType), c.broadcastType);
    EXPECT_EQ(conversation.redirectKivoId, c.redirect);
    EXPECT_EQ(notifier.sounds.size(), c.sounds);
    EXPECT_EQ(bobEngine->unreadCount(), c.unread);
    ASSERT_EQ(heard.size(), 1);
    EXPECT_EQ(heard[0].id, message->id);
    // Nothing received is ever sent again (after a 408, say).
    core::connect::ChatMessageList undelivered;
    DBHelperConversation::getUndeliveredMessagesWithStatusNotIn({}, QString(), 100, 0, &undelivered, bob.database);
    for (const ChatMessagePtr& row : undelivered)
        EXPECT_NE(row->id, message->id) << "in the resend list";
}

INSTANTIATE_TEST_SUITE_P(Envelopes, ChatEngineEnvelopes, ::testing::ValuesIn(envelopeCases()),
                         [](const ::testing::TestParamInfo<EnvelopeCase>& info) { return info.param.name; });

// The identifiers and times the envelope leaves out come from the headers;
// header times are the server's seconds moved by the server time delta.
TEST_F(ChatEngineReceiving, MissingIdentifiersAndTimesComeFromTheHeaders)
{
    const QString callId = uuid();
    const QString conversationUuid = uuid();
    receive(Bob, Alice, chat(dataWith({})),
            {{QStringLiteral("Call-ID"), callId},
             {QStringLiteral("X-conversation-uuid"), conversationUuid},
             {QStringLiteral("X-created"), QStringLiteral("delivered-at=1000;created-at=7;")}});
    const ChatMessagePtr message = stored(callId);
    ASSERT_TRUE(message);
    EXPECT_EQ(conversationOf(*message).conversationUuid, conversationUuid);
    // The first "at=" counts, also inside a longer key.
    EXPECT_EQ(message->lastSentAt, 1000u + unsigned(bob.sip->serverTimeDelta()));

    // Without a time in the header, "createdAt" gives it.
    const QString second = uuid();
    receive(Bob, Alice,
            chat(dataWith({{QStringLiteral("messageId"), second},
                           {QStringLiteral("createdAt"), QStringLiteral("1970-01-01T00:16:40Z")}})),
            {{QStringLiteral("X-created"), QStringLiteral("at=;")}});
    ASSERT_TRUE(stored(second));
    EXPECT_EQ(stored(second)->lastSentAt, 1000u);
    // Same contact, same subject, no uuid on either: the first conversation.
    EXPECT_NE(stored(second)->conversationId, 0);
}

// Urgent always asks for an acknowledgement and raises the urgent count;
// attachments get a name and stay to be downloaded; one without its file
// marks the message.
TEST_F(ChatEngineReceiving, UrgentMessagesAndAttachmentsAreStoredWhole)
{
    const QString id = uuid();
    const QVariantList attachments{QVariantMap{{QStringLiteral("mime"), QStringLiteral("image/png")},
                                               {QStringLiteral("url"), QStringLiteral("f-1")}},
                                   QVariantMap{{QStringLiteral("mime"), QStringLiteral("application/pdf")},
                                               {QStringLiteral("fileName"), QStringLiteral("report.pdf")}},
                                   QVariantMap{}};
    receive(Bob, Alice,
            chat(dataWith({{QStringLiteral("messageId"), id},
                           {QStringLiteral("priority"), QStringLiteral("urgent")},
                           {QStringLiteral("requiresAcknowledgement"), false},
                           {QStringLiteral("attachments"), attachments}})),
            {});
    const ChatMessagePtr message = stored(id);
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->ackRequired);
    EXPECT_EQ(message->priority, int(ChatMessage::Urgent));
    EXPECT_EQ(message->deliveryStatus, 1005);
    EXPECT_TRUE(message->hasAttachment);
    EXPECT_EQ(bobEngine->urgentCount(), 1);
    EXPECT_EQ(notifier.sounds, QList<int>{core::connect::ChatSoundPlayer::UrgentMessageEvent});

    core::connect::ChatMessageAttachmentList rows;
    ASSERT_EQ(DBHelperConversation::getAttachmentsWithMessageId(message->id, &rows, bob.database), 2);
    QStringList names;
    for (const auto& row : rows) {
        EXPECT_EQ(row->status, int(core::connect::ChatMessageAttachment::ToDownload));
        EXPECT_EQ(row->uuid, id);
        names.append(row->fileName);
    }
    names.sort();
    EXPECT_EQ(names[1], QStringLiteral("report.pdf"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d_\\d\\d:\\d\\d:\\d\\d\\.png$"))
                    .match(names[0])
                    .hasMatch())
        << names[0].toStdString();
}

// What never gets stored: an own copy without its recipient, an unknown type
// word, other commands, bytes that are no envelope.
TEST_F(ChatEngineReceiving, RefusedEnvelopesStoreNothing)
{
    receive(Bob, Bob, chat(dataWith({})), {});
    EXPECT_TRUE(
        LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("BUG: toUserId is empty")));
    receive(Bob, Alice, chat(dataWith({{QStringLiteral("type"), QStringLiteral("Event")}})), {});
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                QStringLiteral("A chat message with unknown type received")));
    QVariantMap other = chat(dataWith({}));
    other.insert(QStringLiteral("Subject"), QStringLiteral("html"));
    receive(Bob, Alice, other, {});
    other.insert(QStringLiteral("Command"), QStringLiteral("change-notification"));
    receive(Bob, Alice, other, {});
    emit bob.sip->binaryMessageReceived(Bob, Alice, QByteArray("\x01\x02"), {});
    EXPECT_EQ(messageRows(), 0);
    EXPECT_TRUE(notifier.sounds.isEmpty());

    // A chat message that travelled as bytes is stored like any other.
    const QString id = uuid();
    QVariantMap data = dataWith({{QStringLiteral("messageId"), id}});
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("Message"), QJsonObject::fromVariantMap(chat(data))}})
            .toJson();
    emit bob.sip->binaryMessageReceived(Bob, Alice, body, {{QStringLiteral("Call-ID"), id}});
    EXPECT_TRUE(stored(id));
}

// A chat message with a member of a shape the engine's reading refuses is
// refused whole and nothing of it is stored: an object or list for "text"
// was stored as an empty message, "no" for "requiresAcknowledgement" asked
// for an acknowledgement, a NUL cut the text short.
TEST_F(ChatEngineReceiving, AMessageWithAMistypedMemberIsRefusedWhole)
{
    const QVariantMap full = dataWith({{QStringLiteral("messageId"), uuid()},
                                       {QStringLiteral("conversationUuid"), uuid()},
                                       {QStringLiteral("createdAt"), QStringLiteral("2026-12-17T10:00:00Z")},
                                       {QStringLiteral("requiresAcknowledgement"), false},
                                       {QStringLiteral("priority"), QStringLiteral("ASAP")},
                                       {QStringLiteral("responseToMessageId"), uuid()},
                                       {QStringLiteral("payload"), QVariantMap{{QStringLiteral("k"), 1}}}});
    int rows = 0;
    for (const kivo::test::Misshapen& row : kivo::test::misshapenVariants(full)) {
        // Inside the payload the engine reads nothing.
        if (row.place.startsWith(QLatin1String("payload.")))
            continue;
        SCOPED_TRACE(row.place.toStdString());
        LogCapture::instance().clear();
        receive(Bob, Alice, chat(row.record.toMap()), {});
        EXPECT_EQ(messageRows(), 0);
        EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("Refusing a chat message from")));
        ++rows;
    }
    EXPECT_GT(rows, 40);
    EXPECT_TRUE(notifier.sounds.isEmpty());

    // The same message well typed is stored.
    receive(Bob, Alice, chat(full), {});
    EXPECT_EQ(messageRows(), 1);
}

// An arrival asks the resend loop for one waiting item only when an earlier
// run left something that may be owed, and a burst of arrivals in one pass of
// the event loop (the message dump) asks it once.
TEST_F(ChatEngineReceiving, ArrivalsAskTheResendLoopOncePerPassWhenSomethingMayBeOwed)
{
    const QString first = uuid();
    receive(Bob, Alice, chat(dataWith({{QStringLiteral("messageId"), first}})), {});
    ASSERT_TRUE(stored(first));
    // The run after it found nothing owed.
    ASSERT_TRUE(processEventsUntil([&] { return !RiruDodevarTestAccess::resendMayBeOwed(*bobEngine); }, 5000));
    receive(Bob, Alice, chat(dataWith({})), {});
    processEventsFor(20);
    EXPECT_FALSE(RiruDodevarTestAccess::resendMayBeOwed(*bobEngine));

    // An owed deleted status that is never confirmed (the loop's clock stands
    // still) keeps the loop waiting once it is handed over on request; every
    // later run says that it waits.
    bobEngine->setClock([] { return qint64(0); });
    QSqlQuery(bob.database).exec(QStringLiteral("UPDATE message SET deleted = 1 WHERE uuid = '%1'").arg(first));
    LogCapture::instance().clear();
    bobEngine->resendUndeliveredMessages();
    EXPECT_EQ(loggedLines({QStringLiteral("Resending deleted status uuid:")}), 1);
    EXPECT_TRUE(RiruDodevarTestAccess::resendMayBeOwed(*bobEngine));

    // Stored or not, chat message or not: four arrivals in one pass, one run.
    receive(Bob, Alice, chat(dataWith({})), {});
    receive(Bob, Bob, chat(dataWith({})), {});
    QVariantMap other = chat(dataWith({}));
    other.insert(QStringLiteral("Command"), QStringLiteral("change-notification"));
    receive(Bob, Alice, other, {});
    emit bob.sip->binaryMessageReceived(Bob, Alice, QByteArray("\x01\x02"), {});
    EXPECT_EQ(loggedLines({QStringLiteral("Not resending messages because already waiting")}), 0);
    processEventsFor(50);
    EXPECT_EQ(loggedLines({QStringLiteral("Resending deleted status uuid:")}), 1);
    EXPECT_EQ(loggedLines({QStringLiteral("Not resending messages because already waiting")}), 1);
    EXPECT_EQ(messageRows(), 3);
}

// With in-application notifications switched off, or without anything to
// play them, messages arrive silent; nothing else changes.
TEST_F(ChatEngineReceiving, NotificationsSwitchedOffKeepMessagesSilent)
{
    notifier.enabled = false;
    const QString first = uuid();
    receive(Bob, Alice, chat(dataWith({{QStringLiteral("messageId"), first}})), {});
    bobEngine->setSoundPlayer(nullptr);
    const QString second = uuid();
    receive(Bob, Alice, chat(dataWith({{QStringLiteral("messageId"), second}})), {});
    ASSERT_TRUE(stored(first));
    ASSERT_TRUE(stored(second));
    EXPECT_EQ(stored(first)->readAt, 0u);
    EXPECT_TRUE(notifier.sounds.isEmpty());
    EXPECT_EQ(bobEngine->unreadCount(), 2);
}

// One row per uuid: a repeat changes nothing, another text under the same
// uuid is reported and the first version stays.
TEST_F(ChatEngineReceiving, AUuidIsStoredOnce)
{
    const QString id = uuid();
    const QVariantMap data = dataWith({{QStringLiteral("messageId"), id}});
    receive(Bob, Alice, chat(data), {});
    receive(Bob, Alice, chat(data), {});
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::SupportLevel,
                                                QStringLiteral("Ignoring incoming chat message duplicate")));
    QVariantMap other = data;
    other.insert(QStringLiteral("text"), QStringLiteral("bed 5 instead"));
    receive(Bob, Alice, chat(other), {});
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel, QStringLiteral("Received a different message with an existing uuid")));
    // Neither text reaches the log.
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("bed 5 instead")));
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("bed 4 is free")));
    EXPECT_EQ(messageRows(), 1);
    EXPECT_EQ(stored(id)->text, QStringLiteral("bed 4 is free"));
    EXPECT_EQ(notifier.sounds.size(), 1);
}

// Conversations: found by uuid when their contact writes, shown again when
// hidden, and a chat with a user that grows into a multiparty chat follows it.
TEST_F(ChatEngineReceiving, ConversationsAreFoundShownAgainAndUpgraded)
{
    const QString conversationUuid = uuid();
    const QString first = uuid();
    receive(Bob, Alice,
            chat(dataWith({{QStringLiteral("messageId"), first},
                           {QStringLiteral("conversationUuid"), conversationUuid}})),
            {});
    const int conversationId = stored(first)->conversationId;
    ASSERT_TRUE(ConversationDao::setStatus(conversationId, Conversation::Deleted, bob.database));
    QList<int> upgraded;
    QObject::connect(bobEngine.get(), &core::connect::RiruDodevar::singlePartyChangedToMultiparty,
                     [&](int id) { upgraded.append(id); });
    const QString second = uuid();
    receive(QStringLiteral("mp1"), Alice,
            chat(dataWith({{QStringLiteral("messageId"), second},
                           {QStringLiteral("conversationUuid"), conversationUuid},
                           {QStringLiteral("conversationSubject"), QStringLiteral("Other")}})),
            {});
    ASSERT_TRUE(stored(second));
    EXPECT_EQ(stored(second)->conversationId, conversationId);
    const Conversation conversation = conversationOf(*stored(second));
    EXPECT_EQ(conversation.status, Conversation::Active);
    EXPECT_EQ(conversation.contactKivoId, QStringLiteral("mp1"));
    EXPECT_EQ(upgraded, QList<int>{conversationId});

    // Without a uuid a new subject makes a new conversation with the contact.
    const QString third = uuid();
    receive(Bob, Alice,
            chat(dataWith({{QStringLiteral("messageId"), third},
                           {QStringLiteral("conversationSubject"), QStringLiteral("Night")}})),
            {});
    EXPECT_NE(stored(third)->conversationId, conversationId);
}

// A conversation's uuid travels in every message, so others learn it: only
// its contact (or, for a group or chat, a message to it) and the user's own
// copies file into it, or move it to a chat. Another sender's message goes
// to that sender's own conversation. Muting is the user's choice: taken
// from the user's own copies only, and a colleague's message leaves it.
TEST_F(ChatEngineReceiving, AConversationIsFiledIntoAndMutedOnlyByItsOwnParties)
{
    const QString Carol = QStringLiteral("carol");
    const QString Mp1 = QStringLiteral("mp1");
    ASSERT_NO_FATAL_FAILURE(storeKey(bob, Carol, QStringLiteral("key")));
    const QVariantMap mutedHeader{{QStringLiteral("X-conversation-muted"), Yes}};
    struct Case
    {
        const char* name;
        QString to;
        QString from;
        QVariantMap headers;
        bool mutedBefore;
        // Alice's conversation afterwards.
        bool filedThere;
        bool muted;
        QString contact;
    };
    const Case cases[] = {
        {"stranger_names_it", Bob, Carol, {}, false, false, false, Alice},
        {"stranger_mutes_it", Bob, Carol, mutedHeader, false, false, false, Alice},
        {"stranger_moves_it_to_a_chat", Mp1, Carol, {}, false, false, false, Alice},
        {"contact_writes", Bob, Alice, {}, false, true, false, Alice},
        {"contact_mutes_it", Bob, Alice, mutedHeader, false, true, false, Alice},
        {"contact_leaves_it_muted", Bob, Alice, {}, true, true, true, Alice},
        {"own_copy_mutes_it", Bob, Bob, mutedHeader, false, true, true, Alice},
        {"contact_moves_it_to_a_chat", Mp1, Alice, {}, false, true, false, Mp1},
    };
    for (const Case& c : cases) {
        const QString conversationUuid = uuid();
        const QString first = uuid();
        receive(Bob, Alice,
                chat(dataWith({{QStringLiteral("messageId"), first},
                               {QStringLiteral("conversationUuid"), conversationUuid}})),
                {});
        ASSERT_TRUE(stored(first)) << c.name;
        const int alices = stored(first)->conversationId;
        ASSERT_TRUE(ConversationDao::setMuted(alices, c.mutedBefore, bob.database)) << c.name;

        const QString id = uuid();
        receive(c.to, c.from,
                chat(dataWith({{QStringLiteral("messageId"), id},
                               {QStringLiteral("conversationUuid"), conversationUuid},
                               {QStringLiteral("toUserId"), Alice}})),
                c.headers);
        ASSERT_TRUE(stored(id)) << c.name;
        EXPECT_EQ(stored(id)->conversationId == alices, c.filedThere) << c.name;
        const Conversation conversation =
            ConversationDao::selectOneBy(ConversationDao::Id, alices, bob.database);
        EXPECT_EQ(conversation.isMuted, c.muted) << c.name;
        EXPECT_EQ(conversation.contactKivoId, c.contact) << c.name;
        EXPECT_EQ(conversation.conversationUuid, conversationUuid) << c.name;
        if (!c.filedThere) {
            const Conversation other = conversationOf(*stored(id));
            EXPECT_EQ(other.contactKivoId, c.to == Bob ? c.from : c.to) << c.name;
            EXPECT_FALSE(other.isMuted) << c.name;
            EXPECT_NE(other.conversationUuid, conversationUuid) << c.name;
        }
    }
}

// An answer to the user's own message marks it; a sender stored as offline
// has its presence asked for.
TEST_F(ChatEngineReceiving, AnAnswerMarksTheOriginalAndAnOfflineSenderIsPolled)
{
    KivoUser stored_;
    stored_.kivoId = Alice;
    stored_.firstName = QStringLiteral("Alice");
    stored_.presenceStatus = KivoUser::Offline;
    ASSERT_TRUE(KivoUserDao::insertOrUpdateWithoutFavouriteAndSipContact(stored_, bob.database));
    const QString original = uuid();
    receive(Bob, Bob,
            chat(dataWith({{QStringLiteral("messageId"), original}, {QStringLiteral("toUserId"), Alice}})),
            {});
    ASSERT_TRUE(stored(original));
    const QString answer = uuid();
    receive(Bob, Alice,
            chat(dataWith(
                {{QStringLiteral("messageId"), answer}, {QStringLiteral("responseToMessageId"), original}})),
            {});
    ASSERT_TRUE(stored(answer));
    EXPECT_EQ(historyOf(stored(original)->id).count(18), 1);
    // Bob has no user row of his own here: only Alice is asked about.
    EXPECT_EQ(presence.asked, QStringList{Alice});
}

// A burst of messages from a sender stored as offline asks for the
// presence once: the answer to the first request serves them all, and holds
// for a minute after the request. An answer that never came holds the
// sender for two minutes; that late answer does not free the newer request.
TEST_F(ChatEngineReceiving, ABurstFromAnOfflineSenderAsksForThePresenceOnce)
{
    qint64 nowMs = 1000000;
    bobEngine->setClock([&nowMs] { return nowMs; });
    KivoUser alice;
    alice.kivoId = Alice;
    alice.presenceStatus = KivoUser::Offline;
    ASSERT_TRUE(KivoUserDao::insertOrUpdateWithoutFavouriteAndSipContact(alice, bob.database));
    const auto fromAlice = [&] {
        const QString id = uuid();
        receive(Bob, Alice, chat(dataWith({{QStringLiteral("messageId"), id}})), {});
        ASSERT_TRUE(stored(id));
    };

    for (int i = 0; i < 4; ++i)
        ASSERT_NO_FATAL_FAILURE(fromAlice());
    EXPECT_EQ(presence.asked, QStringList{Alice});
    presence.answers.at(0)();
    ASSERT_NO_FATAL_FAILURE(fromAlice());
    EXPECT_EQ(presence.asked.size(), 1) << "an answer holds for a minute";
    nowMs += 59999;
    ASSERT_NO_FATAL_FAILURE(fromAlice());
    EXPECT_EQ(presence.asked.size(), 1);
    nowMs += 1;
    ASSERT_NO_FATAL_FAILURE(fromAlice());
    ASSERT_EQ(presence.asked.size(), 2);

    nowMs += 119999;
    ASSERT_NO_FATAL_FAILURE(fromAlice());
    EXPECT_EQ(presence.asked.size(), 2);
    nowMs += 1;
    ASSERT_NO_FATAL_FAILURE(fromAlice());
    ASSERT_EQ(presence.asked.size(), 3);
    presence.answers.at(1)();
    ASSERT_NO_FATAL_FAILURE(fromAlice());
    EXPECT_EQ(presence.asked.size(), 3);
    // The reason is written for each request made, not for each message.
    int written = 0;
    for (const CapturedLine& line : LogCapture::instance().lines())
        written += line.text.contains(QStringLiteral("Received message from offline contact:")) ? 1 : 0;
    EXPECT_EQ(written, 3);
}

// The messages a server kept come as a dump at sign-in. Whatever the dump
// holds, the user is told once at its end: one sound (the most pressing of
// its messages'), one announcement of the unread count (the count at the
// end), one presence request per offline sender however long the dump takes.
// After the dump, messages sound and count one by one again.
TEST_F(ChatEngineReceiving, AMessageDumpSoundsAndCountsOnceAtItsEnd)
{
    qint64 nowMs = 1000000;
    bobEngine->setClock([&nowMs] { return nowMs; });
    for (const QString& id : {Alice, QStringLiteral("carol")}) {
        KivoUser sender;
        sender.kivoId = id;
        sender.presenceStatus = KivoUser::Offline;
        ASSERT_TRUE(KivoUserDao::insertOrUpdateWithoutFavouriteAndSipContact(sender, bob.database));
        ASSERT_NO_FATAL_FAILURE(storeKey(bob, id, bob.publicKey()));
    }
    QList<int> announced;
    QObject::connect(bobEngine.get(), &core::connect::RiruDodevar::unreadCountChanged,
                     [&](int value) { announced.append(value); });
    const auto from = [&](const QString& sender, const char* priority) {
        const QString id = uuid();
        receive(Bob, sender,
                chat(dataWith({{QStringLiteral("messageId"), id},
                               {QStringLiteral("priority"), QString::fromLatin1(priority)}})),
                {});
        ASSERT_TRUE(stored(id));
    };

    bob.sip->setPendingMessagesCountFromSipThread(1000);
    ASSERT_TRUE(bobEngine->isDuringMessageDump());
    for (int i = 0; i < 30; ++i) {
        ASSERT_NO_FATAL_FAILURE(from(i % 3 ? Alice : QStringLiteral("carol"),
                                     i == 17 ? "urgent" : "normal"));
        // A dump can take minutes: a sender is still asked about once.
        nowMs += 61000;
        if (!presence.answers.isEmpty())
            presence.answers.last()();
    }
    EXPECT_TRUE(notifier.sounds.isEmpty()) << "a sound during the dump";
    EXPECT_TRUE(announced.isEmpty()) << "the count announced during the dump";
    QStringList asked = presence.asked;
    asked.sort();
    EXPECT_EQ(asked, (QStringList{Alice, QStringLiteral("carol")}));

    bob.sip->onMessageDumpFinishedFromSipThread(false);
    ASSERT_TRUE(processEventsUntil([&] { return !bobEngine->isDuringMessageDump() && !announced.isEmpty(); }, 5000));
    EXPECT_EQ(notifier.sounds, QList<int>{core::connect::ChatSoundPlayer::UrgentMessageEvent});
    EXPECT_EQ(announced, QList<int>{30});
    EXPECT_EQ(bobEngine->unreadCount(), 30);

    ASSERT_NO_FATAL_FAILURE(from(Alice, "normal"));
    EXPECT_EQ(notifier.sounds.size(), 2);
    EXPECT_EQ(announced, (QList<int>{30, 31}));
}

// --- keeping what could not be stored yet ----------------------------------

// An unknown sender is looked up first; failed look-ups keep the message and
// try again, and it is stored once when the look-up succeeds.
TEST_F(ChatEngineReceiving, AMessageFromAnUnknownSenderWaitsForItsLookUpAndIsStoredOnce)
{
    ScriptedResolver resolver(bob.database);
    resolver.codes = {-1, -1};
    bobEngine->setContactResolver(&resolver);
    bobEngine->setParkedMessageRetryDelaysMs({20});
    const QString id = uuid();
    receive(Bob, QStringLiteral("carol"), chat(dataWith({{QStringLiteral("messageId"), id}})), {});
    EXPECT_FALSE(stored(id));
    ASSERT_TRUE(processEventsUntil([&] { return bool(stored(id)); }, 5000));
    EXPECT_EQ(resolver.lookups, (QStringList{"carol/1", "carol/1", "carol/1"}));
    EXPECT_EQ(conversationOf(*stored(id)).contactKivoId, QStringLiteral("carol"));
    EXPECT_EQ(bobEngine->parkedMessageCount(), 0);
    EXPECT_EQ(messageRows(), 1);
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                QStringLiteral("Could not get contact info for 'from'")));
}

// A waiting message is written down: the next session (a new engine after a
// logout, say) takes it up and stores it once; nothing is left behind.
TEST_F(ChatEngineReceiving, AMessageKeptWhenTheSessionEndsIsStoredByTheNextOne)
{
    ScriptedResolver failing(bob.database);
    failing.codes = {-1};
    bobEngine->setContactResolver(&failing);
    bobEngine->setParkedMessageRetryDelaysMs({3600000});
    const QString id = uuid();
    receive(Bob, QStringLiteral("carol"), chat(dataWith({{QStringLiteral("messageId"), id}})), {});
    ASSERT_TRUE(processEventsUntil([&] { return bobEngine->parkedMessageCount() == 1; }, 5000));
    const QString kept = QStringLiteral("SELECT COUNT(*) FROM encrypted_sip_message");
    EXPECT_EQ(value(bob, kept).toInt(), 1);
    bobEngine.reset();
    EXPECT_FALSE(stored(id));

    ScriptedResolver answering(bob.database);
    bobEngine = engineOf(bob);
    bobEngine->setContactResolver(&answering);
    ASSERT_TRUE(processEventsUntil([&] { return bool(stored(id)); }, 5000));
    EXPECT_EQ(answering.lookups, QStringList{"carol/1"});
    EXPECT_EQ(value(bob, kept).toInt(), 0);
    EXPECT_EQ(messageRows(), 1);
    // The SIP layer's own kept messages never meet these rows.
    EXPECT_EQ(bob.sip->heldMessageCount(), 0);
}

// A wipe drops the messages that wait: the one whose look-up is under way
// is not stored when the look-up answers afterwards, and the one kept for a
// later try is gone from memory and from the database.
TEST_F(ChatEngineReceiving, AWipeDropsTheMessagesThatWait)
{
    ScriptedResolver resolver(bob.database);
    bobEngine->setContactResolver(&resolver);
    bobEngine->setParkedMessageRetryDelaysMs({3600000});
    // The first look-up fails: that message is kept for a later try.
    resolver.codes = {-1};
    const QString kept = uuid();
    receive(Bob, QStringLiteral("dave"), chat(dataWith({{QStringLiteral("messageId"), kept}})), {});
    ASSERT_TRUE(processEventsUntil([&] { return bobEngine->parkedMessageCount() == 1; }, 5000));
    // The next one's look-up answers only after the wipe.
    const QString lookedUp = uuid();
    receive(Bob, QStringLiteral("carol"), chat(dataWith({{QStringLiteral("messageId"), lookedUp}})), {});
    ASSERT_EQ(bobEngine->resolvingMessageCount(), 1);
    const QString rows = QStringLiteral("SELECT COUNT(*) FROM encrypted_sip_message");
    ASSERT_EQ(value(bob, rows).toInt(), 2);

    bobEngine->wipeData();
    EXPECT_EQ(bobEngine->parkedMessageCount(), 0);
    EXPECT_EQ(value(bob, rows).toInt(), 0);
    ASSERT_TRUE(processEventsUntil([&] { return bobEngine->resolvingMessageCount() == 0; }, 5000));
    bobEngine->retryParkedMessages();
    EXPECT_FALSE(stored(lookedUp));
    EXPECT_FALSE(stored(kept));
    EXPECT_EQ(messageRows(), 0);
    EXPECT_EQ(value(bob, rows).toInt(), 0);
    // Nor does the next session find anything to take up.
    bobEngine.reset();
    bobEngine = engineOf(bob);
    bobEngine->setContactResolver(&resolver);
    bobEngine->restoreKeptMessages();
    EXPECT_EQ(resolver.lookups.size(), 2);
    EXPECT_EQ(messageRows(), 0);
}

// Each unknown party is looked up in its turn, with its probable kind; a
// look-up that answers success without storing anything does not loop.
TEST_F(ChatEngineReceiving, UnknownPartiesAreLookedUpOneByOneWithoutLooping)
{
    ScriptedResolver resolver(bob.database);
    bobEngine->setContactResolver(&resolver);
    const QString id = uuid();
    receive(Bob, Bob,
            chat(dataWith({{QStringLiteral("messageId"), id},
                           {QStringLiteral("toUserId"), QStringLiteral("mp9")},
                           {QStringLiteral("recipientType"), QStringLiteral("mp")}})),
            {{QStringLiteral("X-sourceuser"), QStringLiteral("r9")}});
    ASSERT_TRUE(processEventsUntil([&] { return bool(stored(id)); }, 5000));
    EXPECT_EQ(resolver.lookups, (QStringList{"r9/2", "mp9/3"}));

    resolver.lookups.clear();
    resolver.storeOnSuccess = false;
    const QString second = uuid();
    receive(Bob, QStringLiteral("dave"), chat(dataWith({{QStringLiteral("messageId"), second}})), {});
    ASSERT_TRUE(processEventsUntil([&] { return bool(stored(second)); }, 5000));
    EXPECT_EQ(resolver.lookups, QStringList{"dave/1"});
}

// Message, attachments and history go in together: when a part cannot be
// written, nothing of the message is left, no conversation id 0 is ever
// stored, and the message is kept and stored on a later try.
TEST_F(ChatEngineReceiving, AMessageThatCannotBeStoredWholeIsKeptAndStoredLater)
{
    bobEngine->setParkedMessageRetryDelaysMs({3600000});
    QSqlQuery query(bob.database);
    ASSERT_TRUE(query.exec(QStringLiteral("CREATE TRIGGER no_history BEFORE INSERT ON message_status_log "
                                          "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    ASSERT_TRUE(query.exec(QStringLiteral("CREATE TRIGGER no_conversation BEFORE INSERT ON conversation "
                                          "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    const QString id = uuid();
    const QVariantList attachments{QVariantMap{{QStringLiteral("mime"), QStringLiteral("image/png")},
                                               {QStringLiteral("url"), QStringLiteral("f-1")}}};
    receive(Bob, Alice,
            chat(dataWith({{QStringLiteral("messageId"), id}, {QStringLiteral("attachments"), attachments}})),
            {});
    EXPECT_EQ(bobEngine->parkedMessageCount(), 1);
    ASSERT_TRUE(query.exec(QStringLiteral("DROP TRIGGER no_conversation")));
    bobEngine->retryParkedMessages();
    EXPECT_EQ(bobEngine->parkedMessageCount(), 1);
    EXPECT_EQ(messageRows(), 0);
    EXPECT_EQ(value(bob, QStringLiteral("SELECT COUNT(*) FROM message_attachment")).toInt(), 0);
    EXPECT_EQ(value(bob, QStringLiteral("SELECT COUNT(*) FROM message WHERE conversation_id = 0")).toInt(),
              0);
    EXPECT_TRUE(notifier.sounds.isEmpty());

    ASSERT_TRUE(query.exec(QStringLiteral("DROP TRIGGER no_history")));
    bobEngine->retryParkedMessages();
    EXPECT_EQ(bobEngine->parkedMessageCount(), 0);
    ASSERT_TRUE(stored(id));
    EXPECT_EQ(messageRows(), 1);
    EXPECT_EQ(value(bob, QStringLiteral("SELECT COUNT(*) FROM encrypted_sip_message")).toInt(), 0);
    EXPECT_EQ(value(bob, QStringLiteral("SELECT COUNT(*) FROM message_attachment")).toInt(), 1);
    EXPECT_EQ(historyOf(stored(id)->id), QList<int>{3});
    EXPECT_EQ(notifier.sounds.size(), 1);
}

// --- two engines through Kamailio ------------------------------------------

// Alice's engine sends; Bob's stores what arrives in his own conversation
// with Alice, under Alice's conversation uuid, and Alice's own copy of it
// (her SIP layer is registered under her id) is known to her store already.
class ChatEngineTwoEngines : public EngineFixture
{
};

TEST_F(ChatEngineTwoEngines, AMessageSentByOneEngineIsStoredByTheOther)
{
    LogCapture::instance().clear();
    ASSERT_NO_FATAL_FAILURE(startEngines());
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, alice.kivoId, alice.publicKey()));
    ASSERT_NO_FATAL_FAILURE(storeKey(bob, bob.kivoId, bob.publicKey()));
    // The process-wide signed-in id stays Alice's: her SIP layer names its
    // sender by it.
    RecordingNotifier bobsSounds;
    bobEngine->setSoundPlayer(&bobsSounds);
    QList<ChatMessage> heard;
    QObject::connect(bobEngine.get(), &core::connect::RiruDodevar::chatMessagesReceived,
                     [&](const ChatMessage& m) { heard.append(m); });

    struct Sent
    {
        Conversation::BroadcastType kind;
        int bobsKind;
        QString bobsRedirect;
    };
    const Sent sends[] = {{Conversation::NotBroadcast, 0, QString()},
                          {Conversation::SentBroadcast, Conversation::ReceivedBroadcast, alice.kivoId}};
    for (const Sent& send : sends) {
        core::connect::SendMessageParams params;
        params.to = bob.kivoId;
        params.text = QStringLiteral("bed 4 is free");
        params.subject = QStringLiteral("Rounds %1").arg(int(send.kind));
        params.priority = ChatMessage::Asap;
        params.broadcastType = send.kind;
        QString error;
        const std::shared_ptr<ChatMessage> sent = aliceEngine->sendMessage(params, &error);
        ASSERT_TRUE(sent) << error.toStdString();
        const QString id = sent->metadata.uuid;
        ASSERT_TRUE(processEventsUntil(
            [&] { return bool(DBHelperConversation::getMessageWithUuid(id, bob.database)); }, 10000));

        const ChatMessagePtr mine = DBHelperConversation::getMessageWithUuid(id, bob.database);
        EXPECT_EQ(mine->fromUserId, alice.kivoId);
        EXPECT_EQ(mine->toUserId, bob.kivoId);
        EXPECT_EQ(mine->text, params.text);
        EXPECT_EQ(mine->priority, int(ChatMessage::Asap));
        EXPECT_EQ(mine->readAt, 0u);
        const Conversation bobs =
            ConversationDao::selectOneBy(ConversationDao::Id, mine->conversationId, bob.database);
        const Conversation alices =
            ConversationDao::selectOneBy(ConversationDao::Id, sent->conversationId, alice.database);
        EXPECT_EQ(bobs.contactKivoId, alice.kivoId);
        EXPECT_EQ(bobs.subject, params.subject);
        EXPECT_FALSE(bobs.conversationUuid.isEmpty());
        EXPECT_EQ(bobs.conversationUuid, alices.conversationUuid);
        EXPECT_EQ(int(bobs.broadcastType), send.bobsKind);
        EXPECT_EQ(bobs.redirectKivoId, send.bobsRedirect);
        EXPECT_TRUE(heard.size() >= 1 && heard.last().metadata.uuid == id);

        // Alice's own copy came back to her layer: her store keeps one row.
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return LogCapture::instance().contains(
                    QsLogging::SupportLevel, QStringLiteral("Ignoring incoming chat message duplicate"));
            },
            10000));
        LogCapture::instance().clear();
        EXPECT_EQ(value(alice, QStringLiteral("SELECT COUNT(*) FROM message WHERE uuid = ?"), {id}).toInt(),
                  1);
    }
    EXPECT_EQ(bobsSounds.sounds, (QList<int>{core::connect::ChatSoundPlayer::AsapMessageEvent,
                                             core::connect::ChatSoundPlayer::AsapMessageEvent}));
}

// Bob answers Alice's message from his engine: Alice's engine stores the
// answer in her conversation with Bob and marks her message as answered.
TEST_F(ChatEngineTwoEngines, AnAnswerMarksTheMessageItAnswersOnTheSendersSide)
{
    ASSERT_NO_FATAL_FAILURE(startEngines());
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, alice.kivoId, alice.publicKey()));
    ASSERT_NO_FATAL_FAILURE(storeKey(bob, bob.kivoId, bob.publicKey()));
    core::connect::SendMessageParams question;
    question.to = bob.kivoId;
    question.text = QStringLiteral("bed 4 free?");
    question.subject = QStringLiteral("Rounds");
    const std::shared_ptr<ChatMessage> asked = aliceEngine->sendMessage(question);
    ASSERT_TRUE(asked);
    const QString askedId = asked->metadata.uuid;
    ASSERT_TRUE(processEventsUntil(
        [&] { return bool(DBHelperConversation::getMessageWithUuid(askedId, bob.database)); }, 10000));

    // Bob's engine sends as Bob.
    actAs(bob);
    core::connect::SendMessageParams answer;
    answer.to = alice.kivoId;
    answer.text = QStringLiteral("yes");
    answer.subject = question.subject;
    answer.conversationId = DBHelperConversation::getMessageWithUuid(askedId, bob.database)->conversationId;
    answer.responseToMessageUuid = askedId;
    const std::shared_ptr<ChatMessage> answered = bobEngine->sendMessage(answer);
    ASSERT_TRUE(answered);
    const QString answerId = answered->metadata.uuid;
    actAs(alice);
    ASSERT_TRUE(processEventsUntil(
        [&] { return bool(DBHelperConversation::getMessageWithUuid(answerId, alice.database)); }, 10000));

    const ChatMessagePtr received = DBHelperConversation::getMessageWithUuid(answerId, alice.database);
    EXPECT_EQ(received->fromUserId, bob.kivoId);
    EXPECT_EQ(received->responseToMessageUuid, askedId);
    EXPECT_EQ(received->conversationId, asked->conversationId);
    EXPECT_EQ(historyRows(alice, asked->id, 18), 1);
    EXPECT_EQ(
        value(alice,
              QStringLiteral("SELECT kivo_id FROM message_status_log WHERE message_id = ? AND status = 18"),
              {asked->id})
            .toString(),
        bob.kivoId);
}

} // namespace

namespace {

// Header times as senders write them: "at=<seconds>;" with or without the
// ";", "at=" alone or ending a longer key; the first readable one counts.
TEST(ChatEngineHeaderTimes, AtTimesReadWithOrWithoutTheSemicolon)
{
    struct Case
    {
        const char* value;
        qint64 seconds; // -1: no time
    };
    const Case cases[] = {
        {"at=1000;", 1000},
        {"at=1000", 1000},
        {" at=1000 ", 1000},
        {"opened-at=2000", 2000},
        {"delivered-at=1000;created-at=7;", 1000},
        {"at=abc;at=5", 5},
        {"at=;", -1},
        {"at=12x;", -1},
        {"", -1},
        {"at=4294967296;", -1},
    };
    for (const Case& c : cases) {
        const QDateTime time = core::connect::parseAtTimeFromExtraHeader(
            nullptr, {{QStringLiteral("X-opened"), QString::fromLatin1(c.value)}}, QStringLiteral("X-opened"));
        EXPECT_EQ(time.isValid() ? time.toSecsSinceEpoch() : -1, c.seconds) << c.value;
    }
}

} // namespace
