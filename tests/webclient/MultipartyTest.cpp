// Multiparty chats made, changed and fetched through the test service, and
// their local copy in kxlib's tables.
#include "SignedInWebTest.h"

#include "OpenSslCli.h"
#include "core/Crypto.h"
#include "dao/MultiPartyChatDao.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/dao/KxMultipartyDao.h"
#include "duvoz/duvoz/model/fhir/FhirResources.h"
#include "webclient/StructuredAttachmentProcessor.h"

#include <QSqlQuery>
#include <QSqlRecord>

#include <functional>
#include <set>

namespace kivo::test {
namespace {

// One key pair for the chats a test puts on the service itself.
const TestMultiparty& seededChat()
{
    // Made at the first call and kept for the whole process, so the key pair is generated once.
    // The checks inside are not fatal because the lambda has to return a chat. A test that needs a
    // variant works on a copy.
    static const TestMultiparty chat = [] {
        TestMultiparty made;
        QString error;
        EXPECT_TRUE(ServiceState::makeKeyPair(QString(), &made.publicKey, &made.privateKey, &error))
            << error.toStdString();
        made.kivoId = QStringLiteral("mp-seeded");
        made.name = QStringLiteral("Ward 3");
        made.participants = QStringList{QStringLiteral("u100"), QStringLiteral("u101")};
        return made;
    }();
    return chat;
}

// Reduces the participants to their ids in a set, so that comparisons ignore the order and the
// roles.
std::set<std::string> participantIds(const kx::Multiparty& chat)
{
    std::set<std::string> ids;
    for (const kx::Multiparty::Participant& participant : chat.participants)
        ids.insert(participant.kivoId);
    return ids;
}

// Stands in for the application's clinical processor from its construction to its destruction and
// keeps what it is handed. There is one installed instance at a time, and the destructor clears
// it, so two of these must not overlap. The mutex lets a call come from another thread than the
// test's.
class RecordingProcessor : public StructuredAttachmentProcessor
{
public:
    RecordingProcessor() { setInstance(this); }
    ~RecordingProcessor() override { setInstance(nullptr); }
    bool processStructuredAttachments(const QVariantList& attachments) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Wrapped in a QVariant, the list is appended as one element. Appending the list itself
        // would add its records singly, and the size would no longer be the number of calls.
        received << QVariant(attachments);
        return true;
    }
    // Returns a copy made under the lock, so the caller can look at it while further records
    // arrive.
    QVariantList taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

private:
    std::mutex mutex;
    QVariantList received;
};

class MultipartyTest : public SignedInWebTest
{
protected:
    // The stored key opens under the group-key password, as the command line reads it.
    void expectKeyOpensUnderGroupPassword(const kx::Multiparty& chat, const QString& publicKey)
    {
        // The names are fixed, so a second chat in the same test overwrites the files of the
        // first.
        const QString keyPath = home.filePath(QStringLiteral("mp-private.pem"));
        const QString passwordPath = home.filePath(QStringLiteral("mp-password"));
        ASSERT_TRUE(writeFile(keyPath, QByteArray::fromStdString(chat.privateKey)));
        ASSERT_TRUE(
            writeFile(passwordPath, QByteArray::fromStdString(kx::Crypto::defaultGroupKeyPassword())));
        // The password is passed in a file, and -pubout prints the public half. Equal output
        // therefore shows two things: the password opens the stored key, and the key belongs to
        // the published one.
        const CliResult opened =
            openssl({QStringLiteral("pkey"), QStringLiteral("-in"), keyPath, QStringLiteral("-passin"),
                     QStringLiteral("file:") + passwordPath, QStringLiteral("-pubout")});
        ASSERT_TRUE(opened.succeeded()) << opened.err.constData();
        EXPECT_EQ(QString::fromLatin1(opened.out), publicKey);
    }

    // Puts the chat into the service's state under its id, replacing one already there. Nothing
    // reaches the client's database until it fetches the chat.
    void seedChatOnService(TestMultiparty chat)
    {
        service.withState(
            [chat](ServiceState& state) { state.chats.multiparties.insert(chat.kivoId, chat); });
    }

    // The outcome of a get: what the callback heard and whether the chat was
    // stored by then.
    struct GetOutcome
    {
        WebOutcome callback;
        bool storedWhenAnswered = false;
    };
    // Fetches one chat and returns after the callback has run or the wait has failed. In the
    // second case calls stays at 0, because a function that returns a value cannot use a fatal
    // assertion.
    GetOutcome get(const QString& kivoId)
    {
        GetOutcome outcome;
        client->getMultipartyChat(
            kivoId,
            [&outcome, kivoId, this](const KivoWebError& error, const QVariant& value) {
                recordInto(outcome.callback)(error, value);
                // Asked inside the callback on purpose: a look at the database after the wait
                // could not tell whether the chat was stored before the caller heard.
                outcome.storedWhenAnswered = !MultiPartyChatDao::getById(kivoId, db()).isEmpty();
            },
            nullptr);
        EXPECT_TRUE(waitFor([&] { return outcome.callback.calls > 0; }));
        return outcome;
    }
};

TEST_F(MultipartyTest, ACreatedChatIsStoredWithTheSignedInUserAndItsKeyUnderTheGroupPassword)
{
    struct Case
    {
        QSet<QString> participants;
        QString name;
        // In sorted order, since the keys of the request are sorted before the comparison.
        QStringList sentKeys;
        std::set<std::string> stored;
    };
    // With no participants and no name the request carries these three fields and nothing else:
    // empty values are left out, not sent as blanks.
    const QStringList credentials{QStringLiteral("device_uuid"), QStringLiteral("password"),
                                  QStringLiteral("username")};
    const Case cases[] = {
        {{QStringLiteral("u101")},
         QStringLiteral("Ward 3"),
         QStringList{QStringLiteral("device_uuid"), QStringLiteral("multiparty_name"),
                     QStringLiteral("participants"), QStringLiteral("password"), QStringLiteral("username")},
         {"u100", "u101"}},
        {{}, QString(), credentials, {"u100"}},
    };
    for (const Case& c : cases) {
        SignalLog finished(client.get(), &WebClient::createMultipartyChatFinished);
        // Requests stay on record across the cases, so the count before the call is the index of
        // the new one: 0 in the first pass, 1 in the second.
        const int before = service.requestCount(QStringLiteral("create_multiparty"));
        const int sequence = client->createMultipartyChat(7, c.participants, c.name);
        EXPECT_GT(sequence, 0);
        ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
        // The signal gives back the caller's own number first, then the chat's id, then the error
        // text, which is empty on success.
        EXPECT_EQ(finished.at(0).at(0).toInt(), 7);
        EXPECT_EQ(finished.at(0).at(2).toString(), QString());
        const QString chatId = finished.at(0).at(1).toString();
        ASSERT_FALSE(chatId.isEmpty());

        const HttpRequest sent = service.requests(QStringLiteral("create_multiparty")).value(before);
        QStringList keys = sent.data.keys();
        keys.sort();
        EXPECT_EQ(keys, c.sentKeys);

        const MultiPartyChat stored = MultiPartyChatDao::getById(chatId, db());
        // u100 is named in neither case and is stored in both, so the signed-in user is added
        // without being asked for.
        EXPECT_EQ(participantIds(stored), c.stored);
        EXPECT_EQ(stored.name, c.name.toStdString());
        EXPECT_EQ(stored.type, kx::SipContact::MultipartyType);
        QString servicePublicKey;
        // The service's own copy is the reference, because the pair is new for every chat and the
        // test cannot know it beforehand.
        service.withState([&](ServiceState& state) {
            servicePublicKey = state.chats.multiparties.value(chatId).publicKey;
        });
        EXPECT_EQ(QString::fromStdString(stored.publicKey), servicePublicKey);
        expectKeyOpensUnderGroupPassword(stored, servicePublicKey);
    }
}

// A chat half written would keep a key row that makes every later attempt fail.
TEST_F(MultipartyTest, AStoreThatFailsReportsFailureLeavesNoRowAndAllowsARetry)
{
    sql(QStringLiteral("CREATE TRIGGER refuse_multiparty BEFORE INSERT ON multiparty "
                       "BEGIN SELECT RAISE(ABORT, 'read-only'); END"));
    SignalLog finished(client.get(), &WebClient::createMultipartyChatFinished);
    // The service creates the chat all the same; only the local write is refused by the trigger.
    client->createMultipartyChat(3, {QStringLiteral("u101")}, QString());
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished.at(0).at(1).toString(), QString());
    EXPECT_EQ(finished.at(0).at(2).toString(), QStringLiteral("Cannot save mp chat in database"));
    // A chat has a row in each of the two tables. The trigger refuses one of them, so the other
    // must not be left behind alone.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM sip_contact WHERE type = 3")).toInt(), 0);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM multiparty")).toInt(), 0);

    // The same chat fetched again once the table takes rows.
    sql(QStringLiteral("DROP TRIGGER refuse_multiparty"));
    QString chatId;
    // The failure signal carried no id, so it is taken from the service, where the chat just
    // created is the only one.
    service.withState([&](ServiceState& state) { chatId = state.chats.multiparties.firstKey(); });
    const GetOutcome outcome = get(chatId);
    EXPECT_TRUE(outcome.callback.error.isSuccess()) << outcome.callback.error.toString().toStdString();
    EXPECT_TRUE(outcome.storedWhenAnswered);
}

TEST_F(MultipartyTest, AFetchedChatIsStoredBeforeItsCallerHearsAndItsKeyIsAnnounced)
{
    seedChatOnService(seededChat());
    SignalLog finished(client.get(), &WebClient::getMultipartyChatFinished);
    SignalLog keys(client.get(), &WebClient::publicKeyReceived);
    // Both signals are connected before the fetch, since get() returns only after the callback has
    // run.
    const GetOutcome outcome = get(seededChat().kivoId);
    EXPECT_EQ(outcome.callback.calls, 1);
    EXPECT_TRUE(outcome.callback.error.isSuccess()) << outcome.callback.error.toString().toStdString();
    // The callback is told of success without a value, so a caller has to read the chat from the
    // database, which is why it must be stored by then.
    EXPECT_FALSE(outcome.callback.value.isValid());
    EXPECT_TRUE(outcome.storedWhenAnswered);
    ASSERT_EQ(finished.count(), 1);
    // The id, a status of 0 and no error text.
    EXPECT_EQ(finished.at(0), (QVariantList{seededChat().kivoId, 0, QString()}));
    ASSERT_EQ(keys.count(), 1);
    EXPECT_EQ(keys.at(0), (QVariantList{seededChat().kivoId, seededChat().publicKey}));
    const MultiPartyChat stored = MultiPartyChatDao::getById(seededChat().kivoId, db());
    EXPECT_EQ(participantIds(stored), (std::set<std::string>{"u100", "u101"}));
    expectKeyOpensUnderGroupPassword(stored, seededChat().publicKey);

    // Fetched again: both rows are replaced, not doubled.
    get(seededChat().kivoId);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM multiparty")).toInt(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM sip_contact WHERE type = 3")).toInt(), 1);
}

// A fetched chat with a member of a shape its reading refuses is refused
// whole: a name of 5, ["Ward 3"] or {} read as empty blanked the stored
// chat's name, and the caller was told of success.
TEST_F(MultipartyTest, AFetchedChatWithAMistypedMemberIsRefusedAndTheStoredOneStays)
{
    seedChatOnService(seededChat());
    ASSERT_TRUE(get(seededChat().kivoId).callback.error.isSuccess());
    // Flattens every column of both tables into one list of texts, so that a change in any field
    // shows and not only one in the name.
    const auto storedRows = [this] {
        QStringList rows;
        for (const char* table : {"multiparty", "sip_contact"}) {
            QSqlQuery query(db());
            EXPECT_TRUE(query.exec(QStringLiteral("SELECT * FROM ") + QLatin1String(table)));
            while (query.next())
                for (int i = 0; i < query.record().count(); ++i)
                    rows << query.value(i).toString();
        }
        return rows;
    };
    const QStringList before = storedRows();
    // Makes sure that the name is among the compared values, or the comparisons below could pass
    // without covering it.
    ASSERT_TRUE(before.contains(QStringLiteral("Ward 3")));

    const struct
    {
        const char* name;
        // Works on the Data of the service's reply, so the rest of the reply stays as the service
        // made it.
        std::function<void(QVariantMap&)> change;
    } wrong[] = {
        {"a number for the name", [](QVariantMap& data) { data.insert(QStringLiteral("name"), 5); }},
        {"a list for the name",
         [](QVariantMap& data) { data.insert(QStringLiteral("name"), QVariantList{QStringLiteral("Ward 3")}); }},
        {"an object for the name", [](QVariantMap& data) { data.insert(QStringLiteral("name"), QVariantMap()); }},
        {"a NUL in the name",
         [](QVariantMap& data) {
             // The character is joined in as a QChar, so the string holds it in the middle with
             // text after it.
             data.insert(QStringLiteral("name"), QString(QStringLiteral("Ward") + QChar(0) + QStringLiteral(" 4")));
         }},
        {"a lone surrogate in the name",
         [](QVariantMap& data) {
             // 0xd800 is the first half of a surrogate pair. With nothing after it, it is not a
             // character.
             data.insert(QStringLiteral("name"), QString(QStringLiteral("Ward ") + QChar(0xd800)));
         }},
        {"a number for a role",
         [](QVariantMap& data) {
             // The list and the map are copies, so the changed participant has to be put back into
             // the list and the list back into the data.
             QVariantList participants = data.value(QStringLiteral("participants")).toList();
             QVariantMap first = participants.value(0).toMap();
             first.insert(QStringLiteral("role"), 2);
             participants[0] = first;
             data.insert(QStringLiteral("participants"), participants);
         }},
    };
    for (const auto& c : wrong) {
        SCOPED_TRACE(c.name);
        const auto change = c.change;
        service.addFault(QStringLiteral("get_multiparty"), Fault::changedData(change));
        const GetOutcome outcome = get(seededChat().kivoId);
        // The callback has to report an unreadable reply, because a success would leave the caller
        // with the old chat and no hint of it.
        EXPECT_EQ(outcome.callback.error.status, KivoWebError::InvalidReplyStatus);
        EXPECT_EQ(storedRows(), before);
    }
}

TEST_F(MultipartyTest, AStoreFailureOfAFetchedChatIsReportedAndAnnouncesNoKey)
{
    seedChatOnService(seededChat());
    // The fetch itself goes well, so the reported status can come only from the store.
    sql(QStringLiteral("CREATE TRIGGER refuse_multiparty BEFORE INSERT ON multiparty "
                       "BEGIN SELECT RAISE(ABORT, 'read-only'); END"));
    SignalLog finished(client.get(), &WebClient::getMultipartyChatFinished);
    SignalLog keys(client.get(), &WebClient::publicKeyReceived);
    const GetOutcome outcome = get(seededChat().kivoId);
    EXPECT_EQ(outcome.callback.error.status, KivoWebError::LocalStoreFailedStatus);
    EXPECT_FALSE(outcome.storedWhenAnswered);
    // Runs what is still queued for this thread, so that a late key announcement would be counted
    // below.
    ASSERT_TRUE(drainGuiThreadJobs());
    ASSERT_EQ(finished.count(), 1);
    // The signal carries the same status as the callback, so both kinds of listener hear the same
    // reason.
    EXPECT_EQ(finished.at(0).at(1).toInt(), KivoWebError::LocalStoreFailedStatus);
    EXPECT_EQ(keys.count(), 0);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM sip_contact WHERE type = 3")).toInt(), 0);
}

TEST_F(MultipartyTest, AChatTheUserWasTakenOutOfLosesTheUserLocally)
{
    // Stored with Alice in it; the service's chat no longer has her (105).
    kx::Multiparty local;
    // Written directly into the local tables, so this copy differs from the service's. The key is
    // a recognisable text that a fetch would have overwritten.
    local.kivoId = seededChat().kivoId.toStdString();
    local.publicKey = "stored key";
    local.participants = {{"u100", ""}, {"u101", ""}};
    ASSERT_TRUE(MultiPartyChatDao::storeChat(local, MultiPartyChatDao::InsertOnly));
    // A copy, because the seeded chat is shared with the other tests.
    TestMultiparty withoutAlice = seededChat();
    withoutAlice.participants = QStringList{QStringLiteral("u101")};
    seedChatOnService(withoutAlice);

    SignalLog finished(client.get(), &WebClient::getMultipartyChatFinished);
    const GetOutcome outcome = get(seededChat().kivoId);
    EXPECT_EQ(outcome.callback.error.jsonError, 105);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(1).toInt(), 105);
    const MultiPartyChat stored = MultiPartyChatDao::getById(seededChat().kivoId, db());
    // Only the signed-in user goes. The chat, its other participant and its key stay, so 105 is
    // not treated as a deletion.
    EXPECT_EQ(participantIds(stored), (std::set<std::string>{"u101"}));
    EXPECT_EQ(stored.publicKey, "stored key");
}

TEST_F(MultipartyTest, AnEmptyChatIdSendsNothingAndTellsTheCallerAtOnce)
{
    WebOutcome outcome;
    client->getMultipartyChat(QString(), recordInto(outcome), nullptr);
    // Checked without running the event loop, so the callback has to be called before
    // getMultipartyChat returns.
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error.status, -1000);
    SignalLog modified(client.get(), &WebClient::modifyMultipartyChatFinished);
    // A modification that is sent returns a number above 0, so 0 tells the caller to expect no
    // signal, and none comes.
    EXPECT_EQ(client->modifyMultipartyChat(1, QString(), {{QStringLiteral("u101"), 0, QString()}}, QString()),
              0);
    client->deleteMultipartyChat(QString());
    EXPECT_EQ(client->outstandingRequestCount(), 0);
    EXPECT_EQ(modified.count(), 0);
}

TEST_F(MultipartyTest, AModificationIsAppliedToTheStoredChat)
{
    seedChatOnService(seededChat());
    get(seededChat().kivoId);
    // u102 is made known to the service first, so that the modification can add her.
    service.withState([](ServiceState& state) {
        TestUser carol;
        carol.kivoId = QStringLiteral("u102");
        carol.email = QStringLiteral("carol@example.test");
        state.addUser(carol);
    });

    SignalLog modified(client.get(), &WebClient::modifyMultipartyChatFinished);
    // The number is the operation: 1 is sent as "remove" and 0 as "add". The stored chat goes from
    // u100 and u101 to u100 and u102, and adding u100, who is already there, changes nothing.
    const QList<ModifyMultipartyOperation> operations{{QStringLiteral("u101"), 1, QString()},
                                                      {QStringLiteral("u102"), 0, QString()},
                                                      {QStringLiteral("u100"), 0, QString()}};
    EXPECT_GT(client->modifyMultipartyChat(9, seededChat().kivoId, operations, QStringLiteral("New name")),
              0);
    ASSERT_TRUE(waitFor([&] { return modified.count() == 1; }));
    EXPECT_EQ(modified.at(0), (QVariantList{9, seededChat().kivoId, QString()}));
    EXPECT_EQ(participantIds(MultiPartyChatDao::getById(seededChat().kivoId, db())),
              (std::set<std::string>{"u100", "u102"}));

    const QVariantList sent =
        service.requests(QStringLiteral("modify_multiparty")).value(0).data.value("participants").toList();
    // Adding a participant who is already in the chat is still sent; the client does not filter it
    // out.
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent.at(0).toMap().value(QStringLiteral("operation")), QStringLiteral("remove"));
    EXPECT_EQ(sent.at(1).toMap().value(QStringLiteral("operation")), QStringLiteral("add"));
}

// The server names those it left out in an error object: without a message
// they leave the stored chat, with one the change failed and the chat stays;
// either way that is all the reply tells.
TEST_F(MultipartyTest, ParticipantsTheServerLeftOutLeaveTheStoredChatUnlessTheChangeFailed)
{
    seedChatOnService(seededChat());
    get(seededChat().kivoId);
    const std::string id = seededChat().kivoId.toStdString();
    struct Case
    {
        QString errorMessage;
        std::set<std::string> stored;
    };
    // Both passes start from u100, u101, x1 and x2. Without a message x1 and x2 are removed, which
    // leaves two; with one the four stay.
    const Case cases[] = {
        {QString(), {"u100", "u101"}},
        {QStringLiteral("Partly refused"), {"u100", "u101", "x1", "x2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errorMessage.toStdString());
        // Puts x1 and x2 into the stored chat again, since the first pass took them out. They are
        // written locally only, so the service has no part in it.
        kx::Multiparty local = kx::MultipartyDao::selectOneByKivoId(id);
        local.participants.insert({"x1", ""});
        local.participants.insert({"x2", ""});
        ASSERT_TRUE(KxBaseDao<kx::Multiparty>::update(local, *KxDatabase::database()));
        const QString message = c.errorMessage;
        // Replaces the service's own handling with a fixed reply. The message is captured by value
        // because the handler runs after this statement.
        service.addOperation(QStringLiteral("modify_multiparty"), [message](OperationContext&) {
            const QVariantMap body{
                {QStringLiteral("Message"),
                 QVariantMap{{QStringLiteral("Data"), QVariantMap()},
                             {QStringLiteral("Error"),
                              QVariantMap{{QStringLiteral("error_msg"),
                                           message.isNull() ? QStringLiteral("") : message},
                                          {QStringLiteral("error_info"),
                                           QStringList{QStringLiteral("x1"), QStringLiteral("x2")}}}}}}};
            OperationReply reply;
            reply.raw = HttpResponse::raw(200, "application/json", Json::toJson(body).toUtf8());
            return reply;
        });

        SignalLog modified(client.get(), &WebClient::modifyMultipartyChatFinished);
        SignalLog leftOut(client.get(), &WebClient::noContactParticipantsRemovedFromMultipartyChat);
        client->modifyMultipartyChat(
            4, seededChat().kivoId,
            {{QStringLiteral("x1"), 0, QString()}, {QStringLiteral("x2"), 0, QString()}}, QString());
        // This signal is the one to wait for, because modifyMultipartyChatFinished does not come
        // in either case.
        ASSERT_TRUE(waitFor([&] { return leftOut.count() == 1; }));
        EXPECT_EQ(leftOut.at(0).at(1).toStringList(),
                  (QStringList{QStringLiteral("x1"), QStringLiteral("x2")}));
        EXPECT_EQ(participantIds(kx::MultipartyDao::selectOneByKivoId(id)), c.stored);
        // Waits until the client has nothing left to do, so that the zero below cannot be a signal
        // still on its way.
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(modified.count(), 0);
    }
}

TEST_F(MultipartyTest, OnlyExactlyOctetStreamAttachmentsReachTheClinicalProcessor)
{
    // Installed before the fetch, because the records are handed over while the chat is being
    // read.
    RecordingProcessor processor;
    TestMultiparty chat = seededChat();
    const QString record = QStringLiteral(
        R"({"Message":{"Data":{"structuredAttachments":[{"resourceType":"Encounter","id":"e1"}]}}})");
    std::string body;
    // Sealed with the chat's public key, so the client can open it with the private key it
    // receives in the same reply.
    ASSERT_TRUE(
        core::Crypto::encryptWithKeyToBase64(record.toStdString(), chat.publicKey.toStdString(), &body));
    // The same readable body goes out under three content types, so the type alone decides. The
    // second differs only in its capitals and is passed over as well.
    for (const char* contentType : {"application/octet-stream", "Application/Octet-Stream", "text/plain"})
        chat.structuredAttachments << QVariantMap{
            {QStringLiteral("type"), QStringLiteral("fhir")},
            {QStringLiteral("content_type"), QLatin1String(contentType)},
            {QStringLiteral("body"), QString::fromStdString(body)}};
    // The fourth has the right type, but its body was not sealed for the chat, so decrypting it
    // has to fail.
    chat.structuredAttachments << QVariantMap{
        {QStringLiteral("content_type"), QStringLiteral("application/octet-stream")},
        {QStringLiteral("body"), QStringLiteral("bm90IGVuY3J5cHRlZA==")}};
    seedChatOnService(chat);

    const GetOutcome outcome = get(chat.kivoId);
    // The record that could not be decrypted is reported, the chat stored.
    EXPECT_EQ(outcome.callback.error.status, KivoWebError::RecordImportFailedStatus);
    EXPECT_TRUE(MultiPartyChatDao::existsWithId(chat.kivoId, db()));
    const QVariantList received = processor.taken();
    // One call out of four attachments, with the record from the first.
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.at(0).toList().value(0).toMap().value(QStringLiteral("id")), QStringLiteral("e1"));
    // One line, for the fourth attachment. The two of another type are not reported as failures,
    // because nobody tries to decrypt them.
    EXPECT_EQ(capturedLines().filter(QStringLiteral("Could not decrypt MP's structured attachment")).size(),
              1);
}

// A clinical record with a key written twice is refused whole before the
// reader of replies, which would keep the last, takes it apart: the records'
// own reading keeps the first, and one document would be two.
TEST_F(MultipartyTest, AClinicalRecordWithAKeyTwiceIsRefusedWhole)
{
    RecordingProcessor processor;
    TestMultiparty chat = seededChat();
    // Written out as text because a map cannot hold "status" twice. The repeated key sits inside
    // the record, two levels below the attachment list.
    const QString record = QStringLiteral(
        R"({"Message":{"Data":{"structuredAttachments":[{"type":"fhir/json","data":)"
        R"({"resourceType":"Encounter","id":"e1","status":"finished","status":"planned"}}]}}})");
    std::string body;
    ASSERT_TRUE(
        core::Crypto::encryptWithKeyToBase64(record.toStdString(), chat.publicKey.toStdString(), &body));
    chat.structuredAttachments << QVariantMap{
        {QStringLiteral("content_type"), QStringLiteral("application/octet-stream")},
        {QStringLiteral("body"), QString::fromStdString(body)}};
    seedChatOnService(chat);

    const GetOutcome outcome = get(chat.kivoId);
    EXPECT_EQ(outcome.callback.error.status, KivoWebError::RecordImportFailedStatus);
    EXPECT_TRUE(MultiPartyChatDao::existsWithId(chat.kivoId, db()));
    // The record could be decrypted, so an empty list shows that it was refused for its content
    // before the processor was reached.
    EXPECT_TRUE(processor.taken().isEmpty());
}

// A clinical record travels with its chat sealed for the chat's key, one
// private-key operation per block: an attachment past the record's bound is
// refused (one of more blocks than the bound needs before any is decrypted),
// the chat stored, the processor never reached, and the signal says why.
TEST_F(MultipartyTest, AClinicalRecordPastItsBoundIsRefusedBeforeItIsReadOrDecrypted)
{
    RecordingProcessor processor;
    // Taken from the constant the limit is defined by, so the cases follow when it changes.
    const int bound = static_cast<int>(fhir::maxRecordBytes);
    // Builds a record of exactly the given length by filling the note with 'x'. The text is plain
    // ASCII, so characters and bytes are the same number. The length has to be at least that of
    // the two fixed parts.
    const auto record = [](int bytes) {
        const QString open =
            QStringLiteral(R"({"Message":{"Data":{"structuredAttachments":[{"type":"fhir/json","data":)"
                           R"({"resourceType":"Encounter","id":"e1","note":")");
        const QString close = QStringLiteral(R"("}}]}}})");
        return open + QString(bytes - open.size() - close.size(), QLatin1Char('x')) + close;
    };
    // One byte past the bound is decrypted and refused by the length of the text. Four times the
    // bound is refused by the size of the sealed body, before any decryption. Both give TooLarge,
    // so the logged text is what tells the two checks apart.
    const struct
    {
        const char* name;
        int bytes;
        RecordImport result;
        const char* logged;
    } cases[] = {
        {"at the bound", bound, RecordImport::Imported,
         "Processing structured attachment from get_multiparty"},
        {"one byte past", bound + 1, RecordImport::TooLarge, "Refusing a decrypted text of"},
        {"far past", 4 * bound, RecordImport::TooLarge, "Refusing to decrypt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestMultiparty chat = seededChat();
        std::string body;
        ASSERT_TRUE(core::Crypto::encryptWithKeyToBase64(record(c.bytes).toStdString(),
                                                         chat.publicKey.toStdString(), &body));
        chat.structuredAttachments << QVariantMap{
            {QStringLiteral("content_type"), QStringLiteral("application/octet-stream")},
            {QStringLiteral("body"), QString::fromStdString(body)}};
        seedChatOnService(chat);
        // The processor lives through all the cases and its list grows, so each case compares with
        // the count before it.
        const int taken = processor.taken().size();
        QList<RecordImport> results;
        // The context of the connection. It is declared after results and so destroyed before it,
        // which ends the connection while the list still exists.
        QObject scope;
        QObject::connect(client.get(), &WebClient::clinicalRecordImportFinished, &scope,
                         [&results](const QString&, RecordImport result) { results << result; });
        // Cleared so that the lines checked below come from this case and not from the one before.
        LogCapture::instance().clear();

        const GetOutcome outcome = get(chat.kivoId);
        EXPECT_TRUE(MultiPartyChatDao::existsWithId(chat.kivoId, db()));
        // The signal is waited for on its own, since the callback having run does not say that the
        // signal has been delivered.
        ASSERT_TRUE(waitFor([&] { return !results.isEmpty(); }));
        EXPECT_EQ(results, QList<RecordImport>{c.result});
        EXPECT_FALSE(capturedLines().filter(QLatin1String(c.logged)).isEmpty());
        if (c.result == RecordImport::Imported) {
            // Rules out the import failure only; this case makes no statement about other errors.
            EXPECT_NE(outcome.callback.error.status, KivoWebError::RecordImportFailedStatus);
            EXPECT_EQ(processor.taken().size(), taken + 1);
        } else {
            EXPECT_EQ(outcome.callback.error.status, KivoWebError::RecordImportFailedStatus);
            EXPECT_EQ(processor.taken().size(), taken);
            // A record that is too large must not also be logged as one that could not be
            // decrypted, which would give a wrong reason.
            EXPECT_EQ(capturedLines().filter(QStringLiteral("Could not decrypt")).size(), 0);
        }
    }
}

// Deleting only sends the request. The fetched chat is there to show that the local rows are left
// alone.
TEST_F(MultipartyTest, DeleteNamesTheChatAndChangesNothingLocally)
{
    seedChatOnService(seededChat());
    get(seededChat().kivoId);
    client->deleteMultipartyChat(seededChat().kivoId);
    ASSERT_TRUE(waitFor([&] { return service.requestCount(QStringLiteral("delete_multiparty")) == 1; }));
    // The reply has been handled by then, so the row checked last has also outlived the client's
    // reaction to it.
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(service.requests(QStringLiteral("delete_multiparty")).value(0).data.value("multiparty_kivo_id"),
              seededChat().kivoId);
    EXPECT_TRUE(MultiPartyChatDao::existsWithId(seededChat().kivoId, db()));
}

} // namespace
} // namespace kivo::test
