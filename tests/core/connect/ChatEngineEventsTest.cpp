// The sentence of a participants-changed event, and received invitations.
#include "EngineFixture.h"
#include "EngineTestAccess.h"

#include "dao/InvitationDao.h"
#include "dao/KivoUserDao.h"
#include "sip/GetAnySipContactOrPrivateKeyHelper.h"
#include "sip/SipContactDirectory.h"
#include "json/qt-json/Json.h"

#include <gtest/gtest.h>

using namespace kivo::test;
using core::connect::RiruDodevarTestAccess;

namespace {

// Records the look-ups the resolver asks for; answers none.
class RecordingDirectory : public SipContactDirectory
{
public:
    void getMultipartyChat(const QString& kivoId) override { asked.append(QStringLiteral("mp ") + kivoId); }
    void getContactInfo(const QString& kivoId, const QString&) override
    {
        asked.append(QStringLiteral("user ") + kivoId);
    }
    void getGroupInfo(const QString& kivoId) override { asked.append(QStringLiteral("group ") + kivoId); }
    void getGroupKeyPair(const QString& kivoId) override { asked.append(QStringLiteral("keys ") + kivoId); }
    QStringList asked;
};

class ChatEngineEvents : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        me.kivoId = bob.kivoId;
        me.firstName = QStringLiteral("Bob");
        addUser(QStringLiteral("alice"), QStringLiteral("Alice"), QStringLiteral("Brown"));
        addUser(QStringLiteral("carol"), QStringLiteral("Carol"), QStringLiteral("Jones"));
        addUser(QStringLiteral("erin"), QStringLiteral("Erin"), QStringLiteral("Wu"));
        addUser(QStringLiteral("dave"), QStringLiteral("Dave"), QStringLiteral("Smith, MD, PhD"));
    }

    void addUser(const QString& kivoId, const QString& first, const QString& last)
    {
        KivoUser user;
        user.kivoId = kivoId;
        user.firstName = first;
        user.lastName = last;
        ASSERT_TRUE(KivoUserDao::insertOrUpdateWithoutFavouriteAndSipContact(user, bob.database));
    }

    QString sentence(const QString& json, GetAnySipContactOrPrivateKeyHelper* resolver = nullptr)
    {
        return RiruDodevar::chatEventToStringStatic(json, me, resolver, bob.database);
    }

    KivoUser me;
    // Outlives the SIP layers, which call it back.
    StatusRecorder statuses;
};

struct SentenceCase
{
    const char* event;
    const char* sentence;
};

const SentenceCase kSentences[] = {
    {R"({"originatorKivoId":"alice","added":["carol"],"removed":[]})",
     "Alice Brown has added Carol Jones to the conversation."},
    {R"({"originatorKivoId":"alice","added":["carol","erin"]})",
     "Alice Brown has added Carol Jones and Erin Wu to the conversation."},
    {R"({"originatorKivoId":"alice","removed":["carol","erin","dave"]})",
     "Alice Brown has removed Carol Jones, Erin Wu and Dave Smith MD PhD from the conversation."},
    {R"({"originatorKivoId":"alice","added":["carol"],"removed":["erin"]})",
     "Alice Brown has added Carol Jones and removed Erin Wu from the conversation."},
    {R"({"originatorKivoId":"alice","added":["bob"]})", "Alice Brown has added you to the conversation."},
    {R"({"originatorKivoId":"bob","added":["bob","carol"]})",
     "You have added you and Carol Jones to the conversation."},
    {R"({"originatorKivoId":"bob","removed":["dave"]})",
     "You have removed Dave Smith MD PhD from the conversation."},
    // The writer's other keys are not read.
    {R"({"eventType":"participants-changed","originatorKivoId":"erin","added":["alice"],)"
     R"("recipient_kivo_id_before":"x","recipient_kivo_id_after":"y"})",
     "Erin Wu has added Alice Brown to the conversation."},
    {R"({"originatorKivoId":"zed","added":["yan"],"removed":["carol"]})",
     "Unknown (zed) has added unknown (yan) and removed Carol Jones from the conversation."},
    {R"({"originatorKivoId":"alice"})", "Alice Brown has"},
    {R"(["alice","carol"])", ""},
    {"not json at all", ""},
    {"{}", ""},
    {"", ""},
};

TEST_F(ChatEngineEvents, AParticipantsChangedEventReadsAsOneSentence)
{
    for (const SentenceCase& c : kSentences)
        EXPECT_EQ(sentence(QString::fromUtf8(c.event)), QString::fromUtf8(c.sentence)) << c.event;
}

TEST_F(ChatEngineEvents, NamesJoinWithCommasAndAFinalAnd)
{
    auto names = [this](const QStringList& ids) {
        QVariantList list;
        for (const QString& id : ids)
            list.append(id);
        return core::connect::kivoIdListToNameString(list, me, nullptr, bob.database);
    };
    EXPECT_EQ(names({}), QString());
    EXPECT_EQ(names({QStringLiteral("carol")}), QStringLiteral("Carol Jones"));
    EXPECT_EQ(
        names({QStringLiteral("dave"), QStringLiteral("bob"), QStringLiteral("erin"), QStringLiteral("q")}),
        QStringLiteral("Dave Smith MD PhD, you, Erin Wu and unknown (q)"));
}

// Unknown ids are asked of the resolver so that the next rendering finds
// them; this rendering keeps the placeholders.
TEST_F(ChatEngineEvents, UnknownIdsAreAskedOfTheResolverWhenThereIsOne)
{
    RecordingDirectory directory;
    GetAnySipContactOrPrivateKeyHelper resolver(&directory);
    resolver.setDatabase(bob.database);
    const QString event = QStringLiteral(R"({"originatorKivoId":"zed","added":["yan","carol"]})");
    EXPECT_EQ(sentence(event, &resolver),
              QStringLiteral("Unknown (zed) has added unknown (yan) and Carol Jones to the conversation."));
    ASSERT_TRUE(processEventsUntil([&] { return directory.asked.size() >= 2; }, 5000));
    processEventsFor(100);
    QStringList asked = directory.asked;
    asked.sort();
    EXPECT_EQ(asked, (QStringList{QStringLiteral("user yan"), QStringLiteral("user zed")}));

    RecordingDirectory unused;
    GetAnySipContactOrPrivateKeyHelper silent(&unused);
    sentence(event);
    processEventsFor(100);
    EXPECT_TRUE(unused.asked.isEmpty());
}

// Alice's SIP layer sends the same invitation twice through Kamailio (two
// MESSAGEs, as a resend or the server's dump gives them); Bob's engine stores
// it once and announces it once.
TEST_F(ChatEngineEvents, TheSameInvitationReceivedTwiceIsStoredAndAnnouncedOnce)
{
    ASSERT_NO_FATAL_FAILURE(startEngines());
    actAs(bob);
    std::vector<QVariantMap> arrived;
    QObject::connect(bob.sip.get(), &KivoSip::messageReceived,
                     [&](const QString&, const QString&, const QVariantMap& message, const QVariantMap&) {
                         if (message.value(QStringLiteral("Command")) == QLatin1String("invitation"))
                             arrived.push_back(message);
                     });
    std::vector<std::pair<QString, QString>> announced;
    QObject::connect(
        bobEngine.get(), &RiruDodevar::invitationReceived,
        [&](const QString& uuid, const KivoUser& user) { announced.emplace_back(uuid, user.kivoId); });

    const QString invitationUuid = uuid();
    const QVariantMap data{
        {QStringLiteral("invitation_uuid"), invitationUuid},
        {QStringLiteral("invitation_url"), QStringLiteral("https://example.test/i/1")},
        {QStringLiteral("sender_info"), QVariantMap{{QStringLiteral("kivo_id"), alice.kivoId},
                                                    {QStringLiteral("first_name"), QStringLiteral("Alice")},
                                                    {QStringLiteral("last_name"), QStringLiteral("Brown")}}}};
    const QString body = Json::toJson(QVariantMap{
        {QStringLiteral("Message"), QVariantMap{{QStringLiteral("Type"), QStringLiteral("u2u")},
                                                {QStringLiteral("Command"), QStringLiteral("invitation")},
                                                {QStringLiteral("Subject"), QStringLiteral("text")},
                                                {QStringLiteral("Data"), data}}}});
    for (int i = 0; i < 2; ++i)
        ASSERT_GT(alice.sip->sendMessage(bob.kivoId, body, false, false, false, &statuses, nullptr, uuid(),
                                         -1, QString()),
                  0);
    ASSERT_TRUE(processEventsUntil([&] { return arrived.size() == 2 && statuses.heard.size() == 2; }, 10000));
    for (const QVariantMap& message : arrived)
        RiruDodevarTestAccess::processInvitation(*bobEngine, alice.kivoId,
                                                 message.value(QStringLiteral("Data")).toMap());

    const QList<Invitation> rows = InvitationDao::selectBy(InvitationDao::Uuid, invitationUuid, bob.database);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].status, Invitation::ReceivedPending);
    EXPECT_EQ(rows[0].url, QStringLiteral("https://example.test/i/1"));
    EXPECT_EQ(rows[0].contact.kivoId, alice.kivoId);
    EXPECT_EQ(rows[0].contact.lastName, QStringLiteral("Brown"));
    EXPECT_TRUE(rows[0].invitedAt.isValid());
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0], std::make_pair(invitationUuid, alice.kivoId));
}

// Nobody hears of an invitation that is not stored: one without a uuid
// (it could never be answered), or one whose insert fails.
TEST_F(ChatEngineEvents, AnInvitationThatIsNotStoredIsNotAnnounced)
{
    auto engine = engineOf(bob);
    int announced = 0;
    QObject::connect(engine.get(), &RiruDodevar::invitationReceived, [&] { ++announced; });
    const QVariantMap sender{{QStringLiteral("kivo_id"), alice.kivoId}};

    RiruDodevarTestAccess::processInvitation(
        *engine, alice.kivoId,
        {{QStringLiteral("invitation_url"), QStringLiteral("u")}, {QStringLiteral("sender_info"), sender}});
    EXPECT_EQ(InvitationDao::selectAll(bob.database).size(), 0);

    QSqlQuery(bob.database).exec(QStringLiteral("DROP TABLE invitation"));
    RiruDodevarTestAccess::processInvitation(
        *engine, alice.kivoId,
        {{QStringLiteral("invitation_uuid"), uuid()}, {QStringLiteral("sender_info"), sender}});
    EXPECT_EQ(announced, 0);
}

} // namespace
