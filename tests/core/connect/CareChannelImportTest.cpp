// A care team's chat fetched from the test service with its encounter as a
// structured attachment, encrypted for the chat's key: the import stores the
// patient and the encounter, and the conversation counts as a care channel.
#include "SignedInWebTest.h"

#include "core/Crypto.h"
#include "core/connect/CareChannel.h"
#include "core/connect/StructuredAttachmentImport.h"
#include "dao/ConversationDao.h"
#include "duvoz/duvoz/dao/KxMultipartyDao.h"
#include "duvoz/duvoz/dao/chat/KxCareChannelDao.h"
#include "duvoz/duvoz/dao/fhir/KxFhirDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/util/KxRapidJsonHelper.h"
#include "json/qt-json/Json.h"

#include <QLocale>

using namespace kivo::test;

namespace {

// The reference "#%2" and the contained patient's id come from one argument, so they match:
// patientId "pat-7" gives "#pat-7" and "pat-7". The three-argument arg() fills the places in one
// pass. The values enter the JSON text unescaped, so they must hold no quotes or backslashes.
QVariantMap encounter(const QString& encounterId, const QString& patientId, const QString& room)
{
    bool ok = false;
    return Json::parse(
               QStringLiteral(R"({"resourceType":"Encounter","id":"%1","status":"in-progress",)"
                              R"("patient":{"reference":"#%2"},"contained":[{"resourceType":"Patient",)"
                              R"("id":"%2","name":[{"given":["Ann"],"family":["Doe"]}]},)"
                              R"({"resourceType":"Location","id":"location-room","name":"%3"}]})")
                   .arg(encounterId, patientId, room),
               ok)
        .toMap();
}

// A test seeds a chat on the service with seedCareTeam(), has the client load it with fetch(),
// then reads the tables through rows() or the DAOs. Seeding must come first, as fetch() asks the
// service for the chat by its id.
class CareChannelImportTest : public SignedInWebTest
{
protected:
    void SetUp() override
    {
        SignedInWebTest::SetUp();
        // The processor is a static hook, so it is set for each test once the base fixture is up;
        // the fetches reach the import through it.
        StructuredAttachmentProcessor::setInstance(&core::connect::StructuredAttachmentImport::instance());
    }
    void TearDown() override
    {
        // Cleared before the base fixture goes down, the reverse of SetUp(), so that the hook does
        // not carry over into tests that run later in the same process.
        StructuredAttachmentProcessor::setInstance(nullptr);
        SignedInWebTest::TearDown();
    }

    // The care team's chat on the service, its attachment holding `items`;
    // with `body` the attachment's body is that text in place of the record.
    void seedCareTeam(const QString& kivoId, const QVariantList& items, const QString& body = QString())
    {
        TestMultiparty chat;
        QString error;
        // Every call makes a new key pair, so a chat seeded twice under one id comes back with
        // another key the second time.
        ASSERT_TRUE(ServiceState::makeKeyPair(QString(), &chat.publicKey, &chat.privateKey, &error));
        chat.kivoId = kivoId;
        chat.name = QStringLiteral("Doe Care Team");
        chat.participants = QStringList{QStringLiteral("u100"), QStringLiteral("u101")};
        // The import finds the items under Message, Data, structuredAttachments; the nesting here
        // has to follow that path.
        const QString record = Json::toJson(
            QVariantMap{{QStringLiteral("Message"),
                         QVariantMap{{QStringLiteral("Data"),
                                      QVariantMap{{QStringLiteral("structuredAttachments"), items}}}}}});
        std::string sealed;
        ASSERT_TRUE(core::Crypto::encryptWithKeyToBase64(record.toStdString(), chat.publicKey.toStdString(),
                                                         &sealed));
        // A null body selects the sealed record. The test is isNull(), not isEmpty(), so an empty
        // but non-null text would be served as the body itself.
        chat.structuredAttachments << QVariantMap{
            {QStringLiteral("content_type"), QStringLiteral("application/octet-stream")},
            {QStringLiteral("body"), body.isNull() ? QString::fromStdString(sealed) : body}};
        // Inserting under an id already seeded replaces that chat, which is how a test serves a
        // changed encounter for the same conversation. The lambda carries its own copy of the
        // chat.
        service.withState(
            [chat](ServiceState& state) { state.chats.multiparties.insert(chat.kivoId, chat); });
    }

    // Without `answer` the fetch has to succeed, an import failure included. With it the outcome
    // is handed over unjudged, for tests that expect an error.
    void fetch(const QString& kivoId, WebOutcome* answer = nullptr)
    {
        WebOutcome outcome;
        client->getMultipartyChat(kivoId, recordInto(outcome), nullptr);
        // The GUI thread reads care channels while the database thread imports.
        ASSERT_TRUE(waitFor([&] {
            kx::CareChannelDao::hasAny();
            CareChannel::isCareChannelConversation(QStringLiteral("enc-7"));
            return outcome.calls > 0;
        }));
        // The first wait ends with the callback; this one lets the remaining work settle, so that
        // callers can query the tables right after.
        ASSERT_TRUE(waitUntilIdle());
        if (answer)
            *answer = outcome;
        else
            ASSERT_TRUE(outcome.error.isSuccess()) << outcome.error.toString().toStdString();
    }

    static QVariantMap fhirItem(const QString& document)
    {
        bool ok = false;
        const QVariant data = Json::parse(document, ok);
        // EXPECT and not ASSERT, because a fatal assertion can only stand in a function returning
        // void.
        EXPECT_TRUE(ok) << document.toStdString();
        return QVariantMap{{QStringLiteral("type"), QStringLiteral("fhir/json")},
                           {QStringLiteral("data"), data}};
    }

    // A table name cannot be bound as an SQL parameter, so it is joined into the text; pass
    // literals only.
    int rows(const QString& table) { return value(QStringLiteral("SELECT COUNT(*) FROM ") + table).toInt(); }
};

TEST_F(CareChannelImportTest, AFetchedCareTeamsEncounterMakesItsConversationACareChannel)
{
    const QVariantMap item{
        {QStringLiteral("type"), QStringLiteral("fhir/json")},
        {QStringLiteral("data"),
         encounter(QStringLiteral("enc-7"), QStringLiteral("pat-7"), QStringLiteral("12"))}};
    // The second item differs from a supported one in letter case alone: types are compared
    // exactly, so it is logged and skipped, and fetch() still sees a success.
    seedCareTeam(QStringLiteral("mp-care"),
                 {item, QVariantMap{{QStringLiteral("type"), QStringLiteral("FHIR/json")}}});
    fetch(QStringLiteral("mp-care"));
    ASSERT_EQ(rows(QStringLiteral("fhir_patient")), 1);
    ASSERT_EQ(rows(QStringLiteral("fhir_encounter")), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT last_update_reason FROM fhir_patient")).toString(),
              QStringLiteral("fhir-insert"));
    EXPECT_EQ(
        capturedLines().filter(QStringLiteral("structured attachment of unsupported type: FHIR/json")).size(),
        1);
    const fhir::Encounter stored = fhir::EncounterDao::selectOneByUuid("enc-7");
    EXPECT_EQ(stored.patient.fullName(), "Doe, Ann");
    EXPECT_EQ(stored.location.room, "12");
    // The source text begins with resourceType, but a QVariantMap orders its keys, so the stored
    // text begins with "contained". Comparing with the map's own JSON avoids depending on the
    // source's order.
    EXPECT_EQ(stored.rawJson, Json::toJson(item.value(QStringLiteral("data"))).toStdString())
        << "the data as JSON text, keys sorted";

    // Fetched again, with the patient's uuid in other letters: the same rows, updated.
    seedCareTeam(
        QStringLiteral("mp-care"),
        {QVariantMap{{QStringLiteral("type"), QStringLiteral("fhir/json")},
                     {QStringLiteral("data"),
                      encounter(QStringLiteral("enc-7"), QStringLiteral("PAT-7"), QStringLiteral("14"))}}});
    fetch(QStringLiteral("mp-care"));
    EXPECT_EQ(rows(QStringLiteral("fhir_patient")), 1);
    EXPECT_EQ(rows(QStringLiteral("fhir_encounter")), 1);
    const fhir::Encounter updated = fhir::EncounterDao::selectOneByUuid("enc-7");
    // Equal row ids show an update in place; a delete followed by an insert could keep the counts
    // at 1 as well.
    EXPECT_EQ(updated.id, stored.id);
    // "PAT-7" found the row stored as "pat-7": patient uuids are matched without regard to case.
    EXPECT_EQ(updated.patient.id, stored.patient.id);
    EXPECT_EQ(updated.patient.lastUpdateReason, "fhir-update");
    EXPECT_EQ(updated.location.room, "14");

    // The conversation of that uuid, in any letter case, is a care channel
    // for the engine's counts and the recent list alike.
    sql(QStringLiteral("INSERT INTO conversation (subject, created_at, last_updated, contact_kivo_id, "
                       "conversation_uuid) VALUES ('', 0, 0, '', 'ENC-7'), ('', 0, 0, '', 'plain')"));
    EXPECT_TRUE(CareChannel::isCareChannelConversation(QStringLiteral("ENC-7")));
    EXPECT_FALSE(CareChannel::isCareChannelConversation(QStringLiteral("plain")));
    EXPECT_TRUE(kx::CareChannelDao::hasAny());
    // The condition and its negation split the two rows just inserted: true selects ENC-7, though
    // the encounter is stored as enc-7, and false selects plain.
    EXPECT_EQ(value(QStringLiteral("SELECT conversation_uuid FROM conversation WHERE ") +
                    ConversationDao::careChannelCondition(true))
                  .toString(),
              QStringLiteral("ENC-7"));
    EXPECT_EQ(value(QStringLiteral("SELECT conversation_uuid FROM conversation WHERE ") +
                    ConversationDao::careChannelCondition(false))
                  .toString(),
              QStringLiteral("plain"));
}

TEST_F(CareChannelImportTest, ALaterEncounterWithLessOfThePatientNeverBlanksWhatIsStored)
{
    // Ann Doe as the first care channel brought her.
    seedCareTeam(QStringLiteral("mp-ann"),
                 {fhirItem(QStringLiteral(
                     R"({"resourceType":"Encounter","id":"enc-1","patient":{"reference":"#pat-1"},)"
                     R"("contained":[{"resourceType":"Patient","id":"pat-1","gender":"female",)"
                     R"("name":[{"given":["Ann"],"family":["Doe"]}],"birthDate":"1960-02-03",)"
                     R"("identifier":[{"value":"MR-1","type":{"coding":[{"code":"MR"}]}}],)"
                     R"("telecom":[{"system":"phone","use":"home","value":"555-0100"}],)"
                     R"("photo":{"data":"cGhvdG8="}}]})"))});
    fetch(QStringLiteral("mp-ann"));
    // Ann's row as first stored is the baseline; its id tells below whether later encounters
    // reached the same row.
    const fhir::Patient ann = fhir::EncounterDao::selectOneByUuid("enc-1").patient;
    ASSERT_EQ(ann.fullName(), "Doe, Ann");
    ASSERT_EQ(ann.photo.data, "photo");

    // The cases share one database and build on each other, so their order matters: the new phone
    // comes last, since after it the first two would find 555-0199 in place of 555-0100.
    const struct
    {
        const char* name;
        const char* encounter;
        const char* phone; // as stored afterwards
    } cases[] = {
        {"a reference to a patient the document does not contain",
         R"({"resourceType":"Encounter","id":"enc-2","patient":{"reference":"#pat-1"}})", "555-0100"},
        {"a contained patient of the id alone, in other letters",
         R"({"resourceType":"Encounter","id":"enc-3","patient":{"reference":"#PAT-1"},)"
         R"("contained":[{"resourceType":"Patient","id":"PAT-1"}]})",
         "555-0100"},
        {"a contained patient with a new phone and nothing else",
         R"({"resourceType":"Encounter","id":"enc-4","patient":{"reference":"#pat-1"},)"
         R"("contained":[{"resourceType":"Patient","id":"pat-1",)"
         R"("telecom":[{"system":"phone","use":"home","value":"555-0199"}]}]})",
         "555-0199"},
    };
    int chat = 0;
    for (const auto& c : cases) {
        const QString kivoId = QStringLiteral("mp-%1").arg(++chat);
        seedCareTeam(kivoId, {fhirItem(QString::fromUtf8(c.encounter))});
        // A fatal assertion inside fetch() leaves only fetch(); this wrapper ends the test too.
        ASSERT_NO_FATAL_FAILURE(fetch(kivoId)) << c.name;
        EXPECT_EQ(rows(QStringLiteral("fhir_patient")), 1) << c.name;
        // The uuid is read from the case's own document, so the table need not repeat it. The
        // temporary pointer owns the parsed document until the statement ends, by which time the
        // uuid has been copied out.
        const std::string encounterId =
            fhir::Encounter::fromJson(
                *std::unique_ptr<rapidjson::Document>(rapidjson::helper::stringToDocument(c.encounter)))
                .uuid;
        const fhir::Patient stored = fhir::EncounterDao::selectOneByUuid(encounterId).patient;
        EXPECT_EQ(stored.id, ann.id) << c.name;
        // The second case names the patient "PAT-1"; the row keeps the spelling it was first
        // stored with.
        EXPECT_EQ(stored.uuid, "pat-1") << c.name;
        EXPECT_EQ(stored.fullName(), "Doe, Ann") << c.name;
        EXPECT_EQ(stored.dateOfBirth, "1960-02-03") << c.name;
        EXPECT_EQ(stored.medicalRecordNumber, "MR-1") << c.name;
        EXPECT_EQ(stored.gender, fhir::Gender::Female) << c.name;
        EXPECT_EQ(stored.photo.data, "photo") << c.name;
        EXPECT_EQ(stored.phoneHome, c.phone) << c.name;
    }
}

TEST_F(CareChannelImportTest, ACareTeamWhoseRecordCannotBeImportedIsReportedAndItsChatStillStored)
{
    // The first case has no patient reference at all, unlike enc-2 above, whose reference without
    // a contained patient is accepted. Its null body lets the record be sealed as usual; the
    // second case's body replaces the record, so its items stay empty.
    const struct
    {
        const char* name;
        QVariantList items;
        QString body;
    } cases[] = {
        {"an encounter the import refuses",
         {fhirItem(QStringLiteral(R"({"resourceType":"Encounter","id":"enc-8"})"))},
         QString()},
        {"a record not encrypted for the chat's key", {}, QStringLiteral("bm90IGEgcmVjb3Jk")},
    };
    int chat = 0;
    for (const auto& c : cases) {
        const QString kivoId = QStringLiteral("mp-bad-%1").arg(++chat);
        seedCareTeam(kivoId, c.items, c.body);
        QList<int> finished;
        QObject scope; // ends the connection with this round
        // The slot writes to `finished` by reference. `scope` is declared after that list and so
        // destroyed before it, which cuts the connection while the list still exists.
        QObject::connect(client.get(), &WebClient::getMultipartyChatFinished, &scope,
                         [&](const QString& chatId, int code, const QString&) {
                             if (chatId == kivoId)
                                 finished << code;
                         });
        WebOutcome outcome;
        ASSERT_NO_FATAL_FAILURE(fetch(kivoId, &outcome)) << c.name;
        // The two reports differ on purpose: the callback carries the import's failure, while the
        // finished signal below gives code 0 for the chat itself.
        EXPECT_EQ(outcome.error.status, KivoWebError::RecordImportFailedStatus) << c.name;
        EXPECT_FALSE(outcome.error.isSuccess()) << c.name;
        EXPECT_EQ(outcome.error.toString(), QStringLiteral("Cannot import the clinical record of mp chat"))
            << c.name;
        // Messages of the chat need its key, whatever became of the record.
        EXPECT_FALSE(KxBaseDao<kx::Multiparty>::selectOneBy(kx::MultipartyDao::KivoId, kivoId.toStdString(),
                                                            0, *KxDatabase::database())
                         .isEmpty())
            << c.name;
        ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); })) << c.name;
        // Comparing the whole list also checks that the signal came just once for this chat.
        EXPECT_EQ(finished, QList<int>{0}) << c.name;
    }
    EXPECT_EQ(rows(QStringLiteral("fhir_encounter")), 0);
}

TEST_F(CareChannelImportTest, DispatchReportsWhetherEveryEncounterWasStored)
{
    auto& import = core::connect::StructuredAttachmentImport::instance();
    const QVariantMap good{
        {QStringLiteral("type"), QStringLiteral("fhir/json")},
        {QStringLiteral("data"), encounter(QStringLiteral("e1"), QStringLiteral("p1"), QString())}};
    const QVariantMap patientOnly{
        {QStringLiteral("type"), QStringLiteral("fhir/json")},
        {QStringLiteral("data"), QVariantMap{{QStringLiteral("resourceType"), QStringLiteral("Patient")}}}};
    const QVariantMap other{{QStringLiteral("type"), QStringLiteral("hl7/v2")}};
    // An unsupported type is passed over and does not count as a failure.
    EXPECT_TRUE(import.processStructuredAttachments({good, other}));
    // One FHIR item that is not an encounter makes the whole result false, even with a good one
    // beside it.
    EXPECT_FALSE(import.processStructuredAttachments({patientOnly, good}));
    EXPECT_FALSE(import.processStructuredAttachments(
        {QVariantMap{{QStringLiteral("type"), QStringLiteral("fhir/json")}}}))
        << "no data";
    // With nothing to store, nothing has failed, so the result is true.
    EXPECT_TRUE(import.processStructuredAttachments({other}));
    // e1 was dispatched twice and still has one row; the refused items added none.
    EXPECT_EQ(rows(QStringLiteral("fhir_encounter")), 1);
}

TEST(CareChannelTest, DatesReadTheSameOnEveryLocale)
{
    // A default-constructed QLocale is the current default. That default is process-wide, so it is
    // kept here and put back at the end.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The expected text is month/day/year on a 12-hour clock, 17:05 becoming 5:05 pm, where German
    // habits would give day first and 24 hours.
    EXPECT_EQ(CareChannel::formatIsoDateTime("2021-03-04T17:05:00"), QStringLiteral("3/4/2021 5:05 pm"));
    // A date without a time reads as midnight, written 12:00 am.
    EXPECT_EQ(CareChannel::formatIsoDateTime("2021-03-04"), QStringLiteral("3/4/2021 12:00 am"));
    EXPECT_EQ(CareChannel::formatIsoDateTime("2021-12-24T09:30:00Z"), QStringLiteral("12/24/2021 9:30 am"))
        << "in the time the text gives";
    EXPECT_EQ(CareChannel::formatIsoDateTime(""), QString());
    // Text that is not in ISO form gives an empty result and no guess at which number is the day.
    EXPECT_EQ(CareChannel::formatIsoDateTime("04/03/2021"), QString());
    // The checks above are EXPECTs, so a mismatch does not return early and skip this restore.
    QLocale::setDefault(saved);
}

} // namespace
