// A care team's chat fetched from the test service with its encounter as a
// structured attachment, encrypted for the chat's key: the import stores the
// patient and the encounter, and the conversation counts as a care channel.
#include "SignedInWebTest.h"

#include "core/Crypto.h"
#include "core/connect/CareChannel.h"
#include "core/connect/StructuredAttachmentImport.h"
#include "dao/ConversationDao.h"
#include "duvoz/duvoz/dao/chat/KxCareChannelDao.h"
#include "duvoz/duvoz/dao/fhir/KxFhirDao.h"
#include "json/qt-json/Json.h"

#include <QLocale>

using namespace kivo::test;

namespace {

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

class CareChannelImportTest : public SignedInWebTest
{
protected:
    void SetUp() override
    {
        SignedInWebTest::SetUp();
        StructuredAttachmentProcessor::setInstance(&core::connect::StructuredAttachmentImport::instance());
    }
    void TearDown() override
    {
        StructuredAttachmentProcessor::setInstance(nullptr);
        SignedInWebTest::TearDown();
    }

    // The care team's chat on the service, its attachment holding `items`.
    void seedCareTeam(const QString& kivoId, const QVariantList& items)
    {
        TestMultiparty chat;
        QString error;
        ASSERT_TRUE(ServiceState::makeKeyPair(QString(), &chat.publicKey, &chat.privateKey, &error));
        chat.kivoId = kivoId;
        chat.name = QStringLiteral("Doe Care Team");
        chat.participants = QStringList{QStringLiteral("u100"), QStringLiteral("u101")};
        const QString record = Json::toJson(
            QVariantMap{{QStringLiteral("Message"),
                         QVariantMap{{QStringLiteral("Data"),
                                      QVariantMap{{QStringLiteral("structuredAttachments"), items}}}}}});
        std::string body;
        ASSERT_TRUE(
            core::Crypto::encryptWithKeyToBase64(record.toStdString(), chat.publicKey.toStdString(), &body));
        chat.structuredAttachments << QVariantMap{
            {QStringLiteral("content_type"), QStringLiteral("application/octet-stream")},
            {QStringLiteral("body"), QString::fromStdString(body)}};
        service.withState(
            [chat](ServiceState& state) { state.chats.multiparties.insert(chat.kivoId, chat); });
    }

    void fetch(const QString& kivoId)
    {
        WebOutcome outcome;
        client->getMultipartyChat(kivoId, recordInto(outcome), nullptr);
        // The GUI thread reads care channels while the database thread imports.
        ASSERT_TRUE(waitFor([&] {
            kx::CareChannelDao::hasAny();
            CareChannel::isCareChannelConversation(QStringLiteral("enc-7"));
            return outcome.calls > 0;
        }));
        ASSERT_TRUE(outcome.error.isSuccess());
        ASSERT_TRUE(waitUntilIdle());
    }

    int rows(const QString& table) { return value(QStringLiteral("SELECT COUNT(*) FROM ") + table).toInt(); }
};

TEST_F(CareChannelImportTest, AFetchedCareTeamsEncounterMakesItsConversationACareChannel)
{
    const QVariantMap item{
        {QStringLiteral("type"), QStringLiteral("fhir/json")},
        {QStringLiteral("data"),
         encounter(QStringLiteral("enc-7"), QStringLiteral("pat-7"), QStringLiteral("12"))}};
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
    EXPECT_EQ(updated.id, stored.id);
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
    EXPECT_EQ(value(QStringLiteral("SELECT conversation_uuid FROM conversation WHERE ") +
                    ConversationDao::careChannelCondition(true))
                  .toString(),
              QStringLiteral("ENC-7"));
    EXPECT_EQ(value(QStringLiteral("SELECT conversation_uuid FROM conversation WHERE ") +
                    ConversationDao::careChannelCondition(false))
                  .toString(),
              QStringLiteral("plain"));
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
    EXPECT_TRUE(import.processStructuredAttachments({good, other}));
    EXPECT_FALSE(import.processStructuredAttachments({patientOnly, good}));
    EXPECT_FALSE(import.processStructuredAttachments(
        {QVariantMap{{QStringLiteral("type"), QStringLiteral("fhir/json")}}}))
        << "no data";
    EXPECT_TRUE(import.processStructuredAttachments({other}));
    EXPECT_EQ(rows(QStringLiteral("fhir_encounter")), 1);
}

TEST(CareChannelTest, DatesReadTheSameOnEveryLocale)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(CareChannel::formatIsoDateTime("2021-03-04T17:05:00"), QStringLiteral("3/4/2021 5:05 pm"));
    EXPECT_EQ(CareChannel::formatIsoDateTime("2021-03-04"), QStringLiteral("3/4/2021 12:00 am"));
    EXPECT_EQ(CareChannel::formatIsoDateTime("2021-12-24T09:30:00Z"), QStringLiteral("12/24/2021 9:30 am"))
        << "in the time the text gives";
    EXPECT_EQ(CareChannel::formatIsoDateTime(""), QString());
    EXPECT_EQ(CareChannel::formatIsoDateTime("04/03/2021"), QString());
    QLocale::setDefault(saved);
}

} // namespace
