// The sentence of a participants-changed event, and received invitations.
#include "EngineFixture.h"
#include "EngineTestAccess.h"

#include "dao/InvitationDao.h"
#include "dao/KivoUserDao.h"
#include "sip/GetAnySipContactOrPrivateKeyHelper.h"
#include "sip/SipContactDirectory.h"
#include "json/qt-json/Json.h"

#include <gtest/gtest.h>

#include <QTimer>

using namespace kivo::test;
using core::connect::RiruDodevarTestAccess;

namespace {

// Records the look-ups the resolver asks for; answers none.
class RecordingDirectory : public SipContactDirectory
{
public:
    // The word before the id records which look-up was asked for, so a test that expects "user
    // yan" also fails if yan is asked for as a group or a multiparty chat.
    void getMultipartyChat(const QString& kivoId) override { asked.append(QStringLiteral("mp ") + kivoId); }
    // The second argument is dropped, so the record holds nothing but the kind of look-up and the
    // id.
    void getContactInfo(const QString& kivoId, const QString&) override
    {
        asked.append(QStringLiteral("user ") + kivoId);
    }
    void getGroupInfo(const QString& kivoId) override { asked.append(QStringLiteral("group ") + kivoId); }
    void getGroupKeyPair(const QString& kivoId) override { asked.append(QStringLiteral("keys ") + kivoId); }
    // Entries stand in the order of the calls, repeats included, so a second look-up of the same
    // id shows as an extra entry.
    QStringList asked;
};

// Looks an id up as the service would answer it: the user it knows is stored,
// and the answer comes later, as the web's does.
class DirectoryResolver : public core::connect::ContactResolver
{
public:
    // QSqlDatabase is a handle, so the copy kept here writes through the same connection as the
    // fixture's bob.database, and the engine's reads see the stored user.
    explicit DirectoryResolver(QSqlDatabase db) : m_db(db) {}
    // Does its work in two steps: a known user is written to the database during the call, while
    // the answer waits for the event loop. The caller therefore gets control back before "done"
    // runs, and once it runs with code 0 the row is already there to be read.
    void getContact(const QString& kivoId, int, std::function<void(const QString&, int)> done) override
    {
        asked.append(kivoId);
        // 0 stands for found, 104 for an id missing from "known". With only zed inserted, zed
        // gives 0 and yan gives 104.
        const int code = known.contains(kivoId) ? 0 : 104;
        if (code == 0)
            KivoUserDao::insertOrUpdateWithoutFavouriteAndSipContact(known.value(kivoId), m_db);
        // The lambda captures copies, because "kivoId" and "code" belong to a call that has
        // returned by the time the timer fires. Calling "done" directly would hide mistakes in
        // code that relies on the answer coming later.
        QTimer::singleShot(0, [done, kivoId, code] { done(kivoId, code); });
    }
    // What the service knows, keyed by id. These users are not in the database until they are
    // looked up, which is what tells them apart from those SetUp stores.
    QMap<QString, KivoUser> known;
    QStringList asked;

private:
    QSqlDatabase m_db;
};

// Everything is seen from Bob's side: "me" is Bob and the names come from his database. Four users
// are stored there; ids such as "zed", "yan" and "q" are left out on purpose, to serve as unknown
// ones.
class ChatEngineEvents : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        // Bob himself is not among the users added below. The sentences recognise him by this id
        // and say "you", so his name is not needed in them.
        me.kivoId = bob.kivoId;
        me.firstName = QStringLiteral("Bob");
        addUser(QStringLiteral("alice"), QStringLiteral("Alice"), QStringLiteral("Brown"));
        addUser(QStringLiteral("carol"), QStringLiteral("Carol"), QStringLiteral("Jones"));
        addUser(QStringLiteral("erin"), QStringLiteral("Erin"), QStringLiteral("Wu"));
        // The commas in this last name are the point: the sentences must show "Dave Smith MD PhD",
        // since commas kept inside a name would read as separators in a list of names.
        addUser(QStringLiteral("dave"), QStringLiteral("Dave"), QStringLiteral("Smith, MD, PhD"));
    }

    // A failed ASSERT in this helper returns from the helper alone, so SetUp carries on with the
    // next user; googletest then skips the test body because SetUp had a fatal failure.
    void addUser(const QString& kivoId, const QString& first, const QString& last)
    {
        KivoUser user;
        user.kivoId = kivoId;
        user.firstName = first;
        user.lastName = last;
        ASSERT_TRUE(KivoUserDao::insertOrUpdateWithoutFavouriteAndSipContact(user, bob.database));
    }

    // Renders through the static function, so no engine or SIP layer has to be started. Without a
    // resolver, unknown ids just become placeholders and nobody is asked about them.
    QString sentence(const QString& json, const QString& sender,
                     GetAnySipContactOrPrivateKeyHelper* resolver = nullptr)
    {
        return RiruDodevar::chatEventToStringStatic(json, sender, me, resolver, bob.database);
    }

    KivoUser me;
    // Outlives the SIP layers, which call it back.
    StatusRecorder statuses;
};

struct SentenceCase
{
    const char* event;
    // The event message's sender, as the SIP layer proved it.
    const char* sender;
    // An empty string means that the event gives no sentence at all.
    const char* sentence;
};

// Some rules to read from the rows: an unknown id is "Unknown (zed)" at the start of the sentence
// but "unknown (yan)" inside it; the verb is "have" after "You" and "has" otherwise; additions
// come before removals. An object with an originator but no lists stops at "Alice Brown has",
// without a full stop, whereas "{}", an array and text that is not JSON give an empty string.
const SentenceCase kSentences[] = {
    {R"({"originatorKivoId":"alice","added":["carol"],"removed":[]})", "alice",
     "Alice Brown has added Carol Jones to the conversation."},
    {R"({"originatorKivoId":"alice","added":["carol","erin"]})", "alice",
     "Alice Brown has added Carol Jones and Erin Wu to the conversation."},
    {R"({"originatorKivoId":"alice","removed":["carol","erin","dave"]})", "alice",
     "Alice Brown has removed Carol Jones, Erin Wu and Dave Smith MD PhD from the conversation."},
    {R"({"originatorKivoId":"alice","added":["carol"],"removed":["erin"]})", "alice",
     "Alice Brown has added Carol Jones and removed Erin Wu from the conversation."},
    {R"({"originatorKivoId":"alice","added":["bob"]})", "alice",
     "Alice Brown has added you to the conversation."},
    {R"({"originatorKivoId":"bob","added":["bob","carol"]})", "bob",
     "You have added you and Carol Jones to the conversation."},
    {R"({"originatorKivoId":"bob","removed":["dave"]})", "bob",
     "You have removed Dave Smith MD PhD from the conversation."},
    // The writer's other keys are not read.
    {R"({"eventType":"participants-changed","originatorKivoId":"erin","added":["alice"],)"
     R"("recipient_kivo_id_before":"x","recipient_kivo_id_after":"y"})",
     "erin", "Erin Wu has added Alice Brown to the conversation."},
    {R"({"originatorKivoId":"zed","added":["yan"],"removed":["carol"]})", "zed",
     "Unknown (zed) has added unknown (yan) and removed Carol Jones from the conversation."},
    {R"({"originatorKivoId":"alice"})", "alice", "Alice Brown has"},
    // Who changed the participants is who sent the event: a body naming
    // another, the user among them, or nobody, is its writer's word.
    {R"({"originatorKivoId":"alice","added":["erin"]})", "dave",
     "Dave Smith MD PhD has added Erin Wu to the conversation."},
    {R"({"originatorKivoId":"bob","removed":["carol"]})", "erin",
     "Erin Wu has removed Carol Jones from the conversation."},
    {R"({"originatorKivoId":["bob"],"added":["carol"]})", "alice",
     "Alice Brown has added Carol Jones to the conversation."},
    {R"({"added":["carol"]})", "bob", "You have added Carol Jones to the conversation."},
    {R"(["alice","carol"])", "alice", ""},
    {"not json at all", "alice", ""},
    {"{}", "alice", ""},
    {"", "alice", ""},
};

TEST_F(ChatEngineEvents, AParticipantsChangedEventReadsAsOneSentence)
{
    // EXPECT lets the remaining cases run after a failure, and the streamed event and sender tell
    // which one failed, as the table has no names.
    for (const SentenceCase& c : kSentences)
        EXPECT_EQ(sentence(QString::fromUtf8(c.event), QString::fromLatin1(c.sender)),
                  QString::fromUtf8(c.sentence))
            << c.event << " from " << c.sender;
}

TEST_F(ChatEngineEvents, NamesJoinWithCommasAndAFinalAnd)
{
    // The function takes a QVariantList, the form in which ids come out of parsed JSON, so the
    // plain strings are wrapped first.
    auto names = [this](const QStringList& ids) {
        QVariantList list;
        for (const QString& id : ids)
            list.append(id);
        return core::connect::kivoIdListToNameString(list, me, nullptr, bob.database);
    };
    EXPECT_EQ(names({}), QString());
    EXPECT_EQ(names({QStringLiteral("carol")}), QStringLiteral("Carol Jones"));
    // The order of the ids is kept: the first three names are separated by commas and the last is
    // joined by "and" with no comma before it. Bob's id matches "me" and becomes "you", even in
    // the middle of the list.
    EXPECT_EQ(
        names({QStringLiteral("dave"), QStringLiteral("bob"), QStringLiteral("erin"), QStringLiteral("q")}),
        QStringLiteral("Dave Smith MD PhD, you, Erin Wu and unknown (q)"));
}

// Unknown ids are asked of the resolver so that the next rendering finds
// them; this rendering keeps the placeholders.
TEST_F(ChatEngineEvents, UnknownIdsAreAskedOfTheResolverWhenThereIsOne)
{
    // The directory is declared before the resolver that holds its address, so it is destroyed
    // after it.
    RecordingDirectory directory;
    GetAnySipContactOrPrivateKeyHelper resolver(&directory);
    resolver.setDatabase(bob.database);
    // Of the three ids, carol is in the database and must not be looked up; zed and yan are not,
    // so exactly two look-ups are expected.
    const QString event = QStringLiteral(R"({"originatorKivoId":"zed","added":["yan","carol"]})");
    EXPECT_EQ(sentence(event, QStringLiteral("zed"), &resolver),
              QStringLiteral("Unknown (zed) has added unknown (yan) and Carol Jones to the conversation."));
    ASSERT_TRUE(processEventsUntil([&] { return directory.asked.size() >= 2; }, 5000));
    // The wait above ends at the second look-up. These further 100 ms give a surplus one, for
    // carol or a repeat, time to arrive and break the comparison below.
    processEventsFor(100);
    QStringList asked = directory.asked;
    // Sorted because the order in which the two look-ups go out is not part of what is tested.
    asked.sort();
    EXPECT_EQ(asked, (QStringList{QStringLiteral("user yan"), QStringLiteral("user zed")}));

    RecordingDirectory unused;
    GetAnySipContactOrPrivateKeyHelper silent(&unused);
    sentence(event, QStringLiteral("zed"));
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
    // Collects the invitations as they come off the wire, filtered by command so that other
    // messages do not count towards the two awaited below. The maps are copied, since they are
    // used after the signal has returned.
    QObject::connect(bob.sip.get(), &KivoSip::messageReceived,
                     [&](const QString&, const QString&, const QVariantMap& message, const QVariantMap&) {
                         if (message.value(QStringLiteral("Command")) == QLatin1String("invitation"))
                             arrived.push_back(message);
                     });
    std::vector<std::pair<QString, QString>> announced;
    QObject::connect(
        bobEngine.get(), &RiruDodevar::invitationReceived,
        [&](const QString& uuid, const KivoUser& user) { announced.emplace_back(uuid, user.kivoId); });

    // One uuid for both sends, while each sendMessage below gets a fresh uuid of its own. The two
    // MESSAGEs thus differ, and the invitation's uuid is what shows them to be the same
    // invitation.
    const QString invitationUuid = uuid();
    const QVariantMap data{
        {QStringLiteral("invitation_uuid"), invitationUuid},
        {QStringLiteral("invitation_url"), QStringLiteral("https://example.test/i/1")},
        {QStringLiteral("sender_info"), QVariantMap{{QStringLiteral("kivo_id"), alice.kivoId},
                                                    {QStringLiteral("first_name"), QStringLiteral("Alice")},
                                                    {QStringLiteral("last_name"), QStringLiteral("Brown")}}}};
    // The nesting matters: the handler receives the content of "Message", whose "Command" is
    // filtered above and whose "Data" is passed to the engine below.
    const QString body = Json::toJson(QVariantMap{
        {QStringLiteral("Message"), QVariantMap{{QStringLiteral("Type"), QStringLiteral("u2u")},
                                                {QStringLiteral("Command"), QStringLiteral("invitation")},
                                                {QStringLiteral("Subject"), QStringLiteral("text")},
                                                {QStringLiteral("Data"), data}}}});
    for (int i = 0; i < 2; ++i)
        ASSERT_GT(alice.sip->sendMessage(bob.kivoId, body, false, false, false, &statuses, nullptr, uuid(),
                                         -1, QString()),
                  0);
    // Both directions are awaited: Bob's layer has received two invitations and Alice's has heard
    // a status for each send.
    ASSERT_TRUE(processEventsUntil([&] { return arrived.size() == 2 && statuses.heard.size() == 2; }, 10000));
    for (const QVariantMap& message : arrived)
        RiruDodevarTestAccess::processInvitation(*bobEngine, alice.kivoId,
                                                 message.value(QStringLiteral("Data")).toMap());

    const QList<Invitation> rows = InvitationDao::selectBy(InvitationDao::Uuid, invitationUuid, bob.database);
    // A fatal check, because the lines below index the first row; the same holds for the size of
    // "announced" further down.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].status, Invitation::ReceivedPending);
    EXPECT_EQ(rows[0].url, QStringLiteral("https://example.test/i/1"));
    EXPECT_EQ(rows[0].contact.kivoId, alice.kivoId);
    EXPECT_EQ(rows[0].contact.lastName, QStringLiteral("Brown"));
    EXPECT_TRUE(rows[0].invitedAt.isValid());
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0], std::make_pair(invitationUuid, alice.kivoId));
}

// The inviter is who sent the invitation, shown as the directory holds him:
// the body's "sender_info" (Carol, her address, a picture on another host)
// names nobody. An inviter the directory does not hold yet is stored by his
// id, announced, looked up, and filled in once the look-up stored him; one
// the service does not know stays his id. An invitation from the user
// himself, or from nobody, is not stored.
TEST_F(ChatEngineEvents, TheInviterIsTheSenderAsTheDirectoryHoldsHim)
{
    auto engine = engineOf(bob);
    DirectoryResolver resolver(bob.database);
    KivoUser zed;
    zed.kivoId = QStringLiteral("zed");
    zed.firstName = QStringLiteral("Zed");
    zed.lastName = QStringLiteral("Quinn");
    zed.email = QStringLiteral("zed@example.test");
    // Zed is known to the service but absent from Bob's database, so his name can come from
    // nowhere but the look-up.
    resolver.known.insert(zed.kivoId, zed);
    engine->setContactResolver(&resolver);
    std::vector<std::pair<QString, QString>> announced;
    QObject::connect(
        engine.get(), &RiruDodevar::invitationReceived,
        [&](const QString& uuid, const KivoUser& user) { announced.emplace_back(uuid, user.kivoId); });
    // The same misleading sender_info goes with each row of the table. Its address, mobile number
    // and picture are not in Carol's stored entry either, so finding one of them in an invitation
    // would prove that it was taken from the body.
    const QVariantMap carol{
        {QStringLiteral("kivo_id"), QStringLiteral("carol")},
        {QStringLiteral("first_name"), QStringLiteral("Carol")},
        {QStringLiteral("last_name"), QStringLiteral("Jones")},
        {QStringLiteral("primary_email"), QStringLiteral("carol@tracker.example.net")},
        {QStringLiteral("mobile"), QStringLiteral("555-0199")},
        {QStringLiteral("avatar"), QStringLiteral("http://tracker.example.net/pixel.jpg")}};
    struct Row
    {
        const char* what;
        QString from;
        // Who the stored invitation names, and as what; nothing stored when empty.
        QString inviter;
        // The display name once the look-up is over. For yan, whose look-up ends with 104, it
        // remains the form made from the id, "Kivo ID yan".
        QString name;
    };
    const Row rows[] = {
        {"from a user the directory holds", QStringLiteral("erin"), QStringLiteral("erin"),
         QStringLiteral("Erin Wu")},
        {"from a user looked up first", QStringLiteral("zed"), QStringLiteral("zed"),
         QStringLiteral("Zed Quinn")},
        {"from a user the service does not know", QStringLiteral("yan"), QStringLiteral("yan"),
         QStringLiteral("Kivo ID yan")},
        {"from the user himself", bob.kivoId, QString(), QString()},
        {"from nobody", QString(), QString(), QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString id = uuid();
        // Cleared for each row, so the counts below concern this invitation alone.
        announced.clear();
        RiruDodevarTestAccess::processInvitation(
            *engine, row.from,
            {{QStringLiteral("invitation_uuid"), id}, {QStringLiteral("sender_info"), carol}});
        if (row.inviter.isEmpty()) {
            // When no row matches, selectOneBy gives an invitation with an empty uuid, so an empty
            // uuid here means nothing was stored.
            EXPECT_TRUE(InvitationDao::selectOneBy(InvitationDao::Uuid, id, bob.database).uuid.isEmpty());
            EXPECT_TRUE(announced.empty());
            continue;
        }
        // No events have been processed since the call, so the announcement must come from within
        // processInvitation itself. For zed that is before the resolver's answer, which still
        // waits in its timer.
        ASSERT_EQ(announced.size(), 1u);
        EXPECT_EQ(announced[0], std::make_pair(id, row.inviter));
        // Processing events lets the resolver's timer fire. Zed's invitation then changes from his
        // bare id to "Zed Quinn", and the stored row is read again on each check until it does.
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return InvitationDao::selectOneBy(InvitationDao::Uuid, id, bob.database)
                           .contact.displayNameFirstLast() == row.name;
            },
            5000));
        const KivoUser stored = InvitationDao::selectOneBy(InvitationDao::Uuid, id, bob.database).contact;
        EXPECT_EQ(stored.kivoId, row.inviter);
        EXPECT_NE(stored.email, QStringLiteral("carol@tracker.example.net"));
        EXPECT_TRUE(stored.mobile.isEmpty());
        EXPECT_TRUE(stored.avatarUrl.isEmpty());
        // Filling in the name afterwards must not announce the invitation a second time.
        EXPECT_EQ(announced.size(), 1u);
    }
    // Erin was in the database already, and the invitations from Bob himself and from nobody were
    // dropped, so none of them caused a look-up. Zed and yan were asked for once each, in the
    // order of the rows.
    EXPECT_EQ(resolver.asked, (QStringList{QStringLiteral("zed"), QStringLiteral("yan")}));
}

// Nobody hears of an invitation that is not stored: one without a uuid
// (it could never be answered), or one whose insert fails.
TEST_F(ChatEngineEvents, AnInvitationThatIsNotStoredIsNotAnnounced)
{
    auto engine = engineOf(bob);
    int announced = 0;
    QObject::connect(engine.get(), &RiruDodevar::invitationReceived, [&] { ++announced; });
    // A proper sender in both calls, so that the missing uuid in the first and the failing insert
    // in the second are the sole reasons for silence.
    const QVariantMap sender{{QStringLiteral("kivo_id"), alice.kivoId}};

    RiruDodevarTestAccess::processInvitation(
        *engine, alice.kivoId,
        {{QStringLiteral("invitation_url"), QStringLiteral("u")}, {QStringLiteral("sender_info"), sender}});
    // Has to be checked before the table is dropped, as afterwards an empty result would say
    // nothing.
    EXPECT_EQ(InvitationDao::selectAll(bob.database).size(), 0);

    // Without its table the insert fails although the invitation is complete. This comes last
    // because the database cannot hold invitations from here on.
    QSqlQuery(bob.database).exec(QStringLiteral("DROP TABLE invitation"));
    RiruDodevarTestAccess::processInvitation(
        *engine, alice.kivoId,
        {{QStringLiteral("invitation_uuid"), uuid()}, {QStringLiteral("sender_info"), sender}});
    // Covers both calls, as the counter is not reset between them. No waiting is needed, since a
    // stored invitation is announced before processInvitation returns.
    EXPECT_EQ(announced, 0);
}

} // namespace
