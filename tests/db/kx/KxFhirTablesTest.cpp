// The FHIR patient and encounter tables, the import of an encounter that
// arrives with a care channel's chat, and the care-channel queries, on a
// migrated file.
#include "duvoz/duvoz/dao/KxKivoUserDao.h"
#include "duvoz/duvoz/dao/KxMultipartyDao.h"
#include "duvoz/duvoz/dao/chat/KxCareChannelDao.h"
#include "duvoz/duvoz/dao/fhir/KxFhirDao.h"
#include "duvoz/duvoz/model/fhir/FhirProcessor.h"

#include "KxTableTest.h"
#include "PeakMemory.h"

#include <string>

using namespace kivo::test;
using fhir::EncounterDao;
using FhirPatients = KxBaseDao<fhir::Patient>;
using FhirEncounters = KxBaseDao<fhir::Encounter>;

namespace {

// An encounter document as a care channel's chat carries it.
std::string encounterJson(const std::string& encounterId, const std::string& patientId,
                          const std::string& lastName = "Doe", const std::string& room = "12")
{
    // The encounter names its patient by "#" and the id of an entry in "contained", so both places
    // must carry the same patientId. The arguments are pasted in unescaped: a quote or backslash
    // in one would break the document.
    return R"({"resourceType":"Encounter","id":")" + encounterId +
           R"(","status":"in-progress","period":{"start":"2021-03-04T17:05:00"},)"
           R"("patient":{"reference":"#)" +
           patientId +
           R"("},"contained":[)"
           R"({"resourceType":"Patient","id":")" +
           patientId + R"(","gender":"female","name":[{"given":["Ann"],"family":[")" + lastName +
           R"("]}],"photo":{"data":"AAEC"}},)"
           R"({"resourceType":"Location","id":"location-room","name":")" +
           room + R"("}]})";
}

// Patients and encounters get here by two ways, the record DAOs and the import of a whole
// document. Conversations are planted with plain SQL, as these tests need no more of them than a
// uuid.
class KxFhirTablesTest : public KxTableTest
{
protected:
    void addConversation(const QString& uuid)
    {
        // Only the uuid matters to the care-channel queries tested here; the other columns get
        // neutral values.
        qtExec(QStringLiteral("INSERT INTO conversation (subject, created_at, last_updated, contact_kivo_id, "
                              "conversation_uuid) VALUES ('', 0, 0, '', ?)"),
               {uuid});
    }
};

TEST_F(KxFhirTablesTest, RecordsRoundTripThroughTheirHooks)
{
    fhir::Patient patient;
    patient.uuid = "p1";
    patient.firstName = "Åse";
    patient.lastName = "O'Neil";
    patient.gender = fhir::Gender::Unknown;
    patient.deceased = true;
    // The length is given because the literal holds NUL bytes: built without it, the string would
    // end after the first four. The comparison further down then shows that the blob is not cut at
    // a NUL.
    patient.photo.data = std::string("\x89PNG\0\0\x01", 7); // NUL bytes inside
    patient.medicalRecordNumber = "MR-1";
    patient.alternatePatientId = "ALT";
    patient.lastUpdateReason = "fhir-insert";
    ASSERT_GT(FhirPatients::insert(&patient, kx()), 0);
    EXPECT_GT(patient.id, 0u) << "the new row id";

    // This pins the stored number itself, which a round trip alone would not: writer and reader
    // could change together and still agree, while rows already written would read differently.
    EXPECT_EQ(qtValue(QStringLiteral("SELECT gender FROM fhir_patient")).toInt(), 85);
    const fhir::Patient read = FhirPatients::selectOneBy(EncounterDao::PatientUuid, "P1", 0, kx());
    EXPECT_EQ(read.id, patient.id) << "the uuid's letter case aside";
    EXPECT_EQ(read.firstName, "Åse");
    EXPECT_EQ(read.lastName, "O'Neil");
    EXPECT_EQ(read.gender, fhir::Gender::Unknown);
    EXPECT_TRUE(read.deceased);
    EXPECT_EQ(read.photo.data, patient.photo.data);
    EXPECT_EQ(read.medicalRecordNumber, "MR-1");
    EXPECT_EQ(read.alternatePatientId, "ALT");
    EXPECT_EQ(read.lastUpdateReason, "fhir-insert");

    // What other writers may have left: a deceased 2 or NULL, a NULL photo, an unknown gender code.
    for (const char* deceased : {"2", "NULL"}) {
        qtExec(QStringLiteral("UPDATE fhir_patient SET deceased = %1, photo_data = NULL, gender = 0")
                   .arg(QLatin1String(deceased)));
        const fhir::Patient odd =
            FhirPatients::selectOneBy(EncounterDao::PatientId, std::to_string(patient.id), 0, kx());
        // A number other than zero is not enough to make a patient deceased: 2 reads as false, and
        // so does NULL.
        EXPECT_FALSE(odd.deceased) << deceased;
        EXPECT_TRUE(odd.photo.data.empty());
        // Code 0 is not what Unknown is written as, yet it reads as Unknown, so an unexpected code
        // does not leave the field with a value outside the enum.
        EXPECT_EQ(odd.gender, fhir::Gender::Unknown);
    }

    fhir::Encounter encounter;
    encounter.uuid = "e1";
    // The row id is the only link from an encounter to its patient. The last name checked after
    // loading therefore comes from the patient's own row, not from this object.
    encounter.patient.id = patient.id;
    encounter.status = fhir::Encounter::Finished;
    encounter.location.bed = "A";
    encounter.rawJson = "{}";
    ASSERT_GT(FhirEncounters::insert(&encounter, kx()), 0);
    ASSERT_TRUE(FhirEncounters::update(encounter, kx()));
    // Neither the insert nor the update puts a value in this column, so it stays NULL.
    EXPECT_TRUE(qtValue(QStringLiteral("SELECT attending_doctor FROM fhir_encounter")).isNull());

    const fhir::Encounter loaded = EncounterDao::selectOneByUuid("E1");
    EXPECT_EQ(loaded.id, encounter.id);
    EXPECT_EQ(loaded.status, fhir::Encounter::Finished);
    EXPECT_EQ(loaded.location.bed, "A");
    EXPECT_EQ(loaded.rawJson, "{}");
    EXPECT_EQ(loaded.patient.lastName, "O'Neil") << "the patient loaded with it";
    EXPECT_TRUE(EncounterDao::selectOneByUuid("e9").isEmpty());

    // An encounter row naming no stored patient loads with a default one.
    qtExec(QStringLiteral("UPDATE fhir_encounter SET patient = 0"));
    const fhir::Encounter orphan = EncounterDao::selectOneByUuid("e1");
    // A missing patient does not make the encounter itself count as missing, so a caller has to
    // check the two apart.
    EXPECT_FALSE(orphan.isEmpty());
    EXPECT_TRUE(orphan.patient.isEmpty());
    EXPECT_EQ(orphan.patient.gender, fhir::Gender::Unknown);
}

TEST_F(KxFhirTablesTest, ImportStoresThePatientAndTheEncounterThenUpdatesThem)
{
    ASSERT_TRUE(FhirProcessor::processFhirAttachment(encounterJson("enc-1", "pat-1")));
    ASSERT_EQ(qtCount(QStringLiteral("fhir_patient")), 1);
    ASSERT_EQ(qtCount(QStringLiteral("fhir_encounter")), 1);
    fhir::Encounter first = EncounterDao::selectOneByUuid("enc-1");
    EXPECT_EQ(first.patient.lastUpdateReason, "fhir-insert");
    EXPECT_EQ(first.patient.lastName, "Doe");
    // The photo is stored decoded, as three bytes. The length is needed again: the first byte is
    // NUL, and a plain literal would make an empty string.
    EXPECT_EQ(first.patient.photo.data, std::string("\0\x01\x02", 3));
    EXPECT_EQ(first.location.room, "12");
    EXPECT_EQ(first.rawJson, encounterJson("enc-1", "pat-1")) << "the text as it came";

    // Again, with the patient's uuid in other letters: the same rows, updated.
    ASSERT_TRUE(FhirProcessor::processFhirAttachment(encounterJson("ENC-1", "PAT-1", "Roe", "14")));
    // Both uuids differ from the stored ones in letter case only. A lookup that minded case would
    // insert a second patient and a second encounter.
    EXPECT_EQ(qtCount(QStringLiteral("fhir_patient")), 1);
    EXPECT_EQ(qtCount(QStringLiteral("fhir_encounter")), 1);
    const fhir::Encounter second = EncounterDao::selectOneByUuid("enc-1");
    // The row ids have to survive an update, since an encounter refers to its patient by row id.
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(second.uuid, "enc-1") << "the stored spelling is kept";
    EXPECT_EQ(second.patient.id, first.patient.id);
    EXPECT_EQ(second.patient.uuid, "pat-1");
    // The reason shows which way the import went: "fhir-insert" for a new patient row,
    // "fhir-update" for one found by its uuid.
    EXPECT_EQ(second.patient.lastUpdateReason, "fhir-update");
    EXPECT_EQ(second.patient.lastName, "Roe");
    EXPECT_EQ(second.location.room, "14");

    // A second encounter of the stored patient names the same row.
    ASSERT_TRUE(FhirProcessor::processFhirAttachment(encounterJson("enc-2", "pat-1")));
    // Both encounters now share one patient row, so a change to the patient made through either of
    // them shows in the other.
    EXPECT_EQ(EncounterDao::selectOneByUuid("enc-2").patient.id, first.patient.id);
    EXPECT_EQ(qtCount(QStringLiteral("fhir_patient")), 1);
}

TEST_F(KxFhirTablesTest, ImportRefusesWhatItCannotStoreWhole)
{
    // The list goes from text that is not JSON, over a wrong resource type and an array in place
    // of an object, to encounters that lack an id.
    const std::string refused[] = {
        "not json",
        R"({"resourceType":"Patient","id":"p1"})",
        R"(["Encounter"])",
        encounterJson("", "pat-1"), // no encounter id
        encounterJson("enc-1", ""), // no patient id: it would take any patient stored without one
    };
    for (const std::string& json : refused)
        EXPECT_FALSE(FhirProcessor::processFhirAttachment(json)) << json;
    EXPECT_EQ(qtCount(QStringLiteral("fhir_patient")), 0);
    EXPECT_EQ(qtCount(QStringLiteral("fhir_encounter")), 0);

    // An encounter write failing after the patient's leaves neither.
    qtExec(QStringLiteral("CREATE TRIGGER refuse_encounter BEFORE INSERT ON fhir_encounter "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // The refusals above may have logged something, so the capture is emptied for the count of 1
    // to cover the next import alone.
    LogCapture::instance().clear();
    EXPECT_FALSE(FhirProcessor::processFhirAttachment(encounterJson("enc-1", "pat-1")));
    // The trigger aborts only the encounter's insert. The patient written before it disappears
    // because both writes share one transaction.
    EXPECT_EQ(qtCount(QStringLiteral("fhir_patient")), 0);
    EXPECT_EQ(qtCount(QStringLiteral("fhir_encounter")), 0);
    EXPECT_EQ(errorLines("DB exception for query"), 1);
}

// An encounter document of exactly `bytes` bytes: a member no reader takes,
// as an EMR may add, holds what the rest leaves.
std::string paddedEncounter(const std::string& encounterId, std::size_t bytes, const std::string& lastName,
                            const std::string& member = "note")
{
    std::string text = encounterJson(encounterId, "pat-1", lastName);
    // The last character closes the encounter itself, so the added member lands at the top level
    // and not inside "contained".
    text.pop_back(); // the closing brace
    const std::string open = ",\"" + member + "\":\"";
    // The 2 stands for the quote and the brace put back at the end. With a fixed part of 400
    // bytes, a request for 1000 adds 600 letters.
    const std::size_t fixed = text.size() + open.size() + 2;
    // The sizes are unsigned, so a plain subtraction would wrap to a huge count for a small
    // request. In that case nothing is added and the document comes out longer than asked.
    return text + open + std::string(bytes > fixed ? bytes - fixed : 0, 'x') + "\"}";
}

// A clinical record has a bound, checked before it is read: a document past
// it is refused whole, and so is a later document whose merge with the
// stored record would pass it, with nothing stored changed. Every later
// update and care-team change reads and writes the stored text whole.
TEST_F(KxFhirTablesTest, ARecordPastItsBoundIsRefusedBeforeItIsReadWithNothingStoredChanged)
{
    // The refusal text checked below spells the bound as 262144, which is 256 * 1024. A changed
    // bound stops the test here.
    ASSERT_EQ(fhir::maxRecordBytes, 256u * 1024);
    ASSERT_TRUE(FhirProcessor::processFhirAttachment(encounterJson("enc-1", "pat-1", "Doe")));
    // The last name comes from the patient's row and the raw text from the encounter's, so
    // comparing this string notices a change in either table.
    const auto storedRecord = [](const std::string& uuid) {
        const fhir::Encounter stored = EncounterDao::selectOneByUuid(uuid);
        return stored.patient.lastName + " " + stored.rawJson;
    };
    const std::size_t bound = fhir::maxRecordBytes;
    // The order of the cases matters. "At the bound" stores enc-2 with 262144 bytes, and "merged
    // past" then adds 1000 to it. Its padding sits in a member of another name, "second", so the
    // merged record has to hold both paddings and passes the bound.
    const struct
    {
        const char* name;
        std::string encounterId;
        std::string document;
        bool stored;
    } cases[] = {
        {"one byte past", "enc-1", paddedEncounter("enc-1", bound + 1, "Past"), false},
        {"far past", "enc-1", paddedEncounter("enc-1", 64u << 20, "FarPast"), false},
        {"at the bound", "enc-2", paddedEncounter("enc-2", bound, "AtBound"), true},
        // Within the bound alone, past it once merged with the stored one.
        {"merged past", "enc-2", paddedEncounter("enc-2", 1000, "Merged", "second"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This is taken anew in each pass, since the third case changes what is stored.
        const std::string before = storedRecord(c.encounterId);
        const int encounters = qtCount(QStringLiteral("fhir_encounter"));
        std::string refusal;
        bool stored = false;
        // The documents were built with the table of cases, before the measuring starts, so the
        // growth is that of the import alone.
        const qint64 growth =
            peakGrowthOf([&] { stored = FhirProcessor::processFhirAttachment(c.document, &refusal); });
        EXPECT_EQ(stored, c.stored) << refusal;
        // All documents name pat-1, so no case may add a patient, whether it is stored or refused.
        EXPECT_EQ(qtCount(QStringLiteral("fhir_patient")), 1);
        if (c.stored) {
            // The bound is inclusive: 262144 bytes are stored and 262145 are refused. This also
            // confirms that the padding arithmetic gives the exact size.
            EXPECT_EQ(c.document.size(), bound);
            // Nothing was stored for enc-2 before, so there is nothing to merge and the text is
            // kept as it came.
            EXPECT_EQ(storedRecord(c.encounterId), "AtBound " + c.document);
            EXPECT_EQ(qtCount(QStringLiteral("fhir_encounter")), encounters + 1);
        } else {
            // A refused document carries a last name of its own, so a patient updated before the
            // refusal would show up here.
            EXPECT_EQ(storedRecord(c.encounterId), before);
            EXPECT_EQ(qtCount(QStringLiteral("fhir_encounter")), encounters);
            EXPECT_NE(refusal.find("more than the 262144 of a clinical record"), std::string::npos)
                << refusal;
        }
        // The largest document takes 64 MiB by itself, so even one full copy of it during the
        // import would reach this limit. A negative growth is not compared.
        if (growth >= 0)
            EXPECT_LT(growth, 64 << 20);
    }
}

TEST_F(KxFhirTablesTest, CareChannelsAreConversationsOfStoredEncounters)
{
    // The steps add one condition at a time: an encounter alone is no care channel, nor is one
    // beside an unrelated conversation. It takes a conversation whose uuid equals the encounter's.
    EXPECT_FALSE(kx::CareChannelDao::hasAny());
    ASSERT_TRUE(FhirProcessor::processFhirAttachment(encounterJson("enc-1", "pat-1")));
    EXPECT_FALSE(kx::CareChannelDao::hasAny()) << "an encounter without its conversation";
    addConversation(QStringLiteral("conv-other"));
    EXPECT_FALSE(kx::CareChannelDao::hasAny());
    addConversation(QStringLiteral("ENC-1"));
    EXPECT_TRUE(kx::CareChannelDao::hasAny()) << "letter case aside";
    EXPECT_TRUE(kx::CareChannelDao::existsWithUuid("Enc-1"));
    // The conversation exists but belongs to no encounter, so it is not a care channel.
    EXPECT_FALSE(kx::CareChannelDao::existsWithUuid("conv-other"));
}

TEST_F(KxFhirTablesTest, RemovingAnEncounterKeepsAPatientOthersStillName)
{
    ASSERT_TRUE(FhirProcessor::processFhirAttachment(encounterJson("enc-1", "pat-1")));
    ASSERT_TRUE(FhirProcessor::processFhirAttachment(encounterJson("enc-2", "pat-1")));

    // Removing what is not there counts as success and deletes nothing, so true does not prove
    // that a channel existed.
    EXPECT_TRUE(kx::CareChannelDao::remove("unknown"));
    EXPECT_EQ(qtCount(QStringLiteral("fhir_encounter")), 2);

    EXPECT_TRUE(kx::CareChannelDao::remove("ENC-1"));
    EXPECT_EQ(qtCount(QStringLiteral("fhir_encounter")), 1);
    EXPECT_EQ(qtCount(QStringLiteral("fhir_patient")), 1) << "enc-2 still names the patient";

    // A failure half-way leaves everything as it was.
    qtExec(QStringLiteral("CREATE TRIGGER refuse_delete BEFORE DELETE ON fhir_patient "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // enc-2 is the last encounter of its patient, so its removal goes on to delete the patient and
    // meets the trigger. The encounter's delete must then be undone too, or the patient would stay
    // behind with nothing naming it.
    EXPECT_FALSE(kx::CareChannelDao::remove("enc-2"));
    EXPECT_EQ(qtCount(QStringLiteral("fhir_encounter")), 1) << "rolled back with the patient's delete";
    qtExec(QStringLiteral("DROP TRIGGER refuse_delete"));

    EXPECT_TRUE(kx::CareChannelDao::remove("enc-2"));
    EXPECT_EQ(qtCount(QStringLiteral("fhir_encounter")), 0);
    EXPECT_EQ(qtCount(QStringLiteral("fhir_patient")), 0) << "the last encounter takes its patient along";
}

TEST_F(KxFhirTablesTest, CareTeamComesFromTheChatNamedByTheUserTable)
{
    for (const char* kivoId : {"u1", "u2"}) {
        kx::KivoUser user;
        user.kivoId = kivoId;
        user.firstName = "Ann";
        // The last name repeats the id, so the checks below can tell whose user row was joined to
        // which member.
        user.lastName = kivoId;
        ASSERT_GT(KxBaseDao<kx::KivoUser>::insert(user, kx()), 0);
    }
    kx::Multiparty chat;
    chat.kivoId = "mp1";
    chat.name = "Doe Care Team";
    chat.participants.insert({"u1", "Attending Physician"});
    chat.participants.insert({"u2", "Nurse"});
    // This member has no row in the user table on purpose. A lookup that dropped unmatched members
    // would return a team of two.
    chat.participants.insert({"u-unknown", "Consulting Doctor"});
    ASSERT_GT(KxBaseDao<kx::Multiparty>::insert(chat, kx()), 0);

    const fhir::Participants team = fhir::ParticipantsDao::selectByMultipartyKivoId("mp1");
    ASSERT_EQ(team.size(), 3u) << "a member the user table does not know stays on the team";
    // The lambda returns a participant, so it reports a missing member with ADD_FAILURE: gtest's
    // FAIL returns void and would not compile here. The empty participant lets the remaining
    // checks run.
    const auto member = [&team](const std::string& kivoId) {
        for (const fhir::Participant& participant : team)
            if (participant.practitioner.kivoId == kivoId)
                return participant;
        ADD_FAILURE() << kivoId << " is not on the team";
        return fhir::Participant();
    };
    EXPECT_EQ(member("u1").practitioner.lastName, "u1");
    // The type is derived from the role text of the chat: "Attending Physician" gives Attending
    // and "Consulting Doctor" gives Consulting. "Nurse" has no type of its own here, so it becomes
    // Unknown and the wording survives in typeText.
    EXPECT_EQ(member("u1").type, fhir::Participant::Attending);
    EXPECT_EQ(member("u2").type, fhir::Participant::Unknown);
    EXPECT_EQ(member("u2").typeText, "Nurse");
    const fhir::Participant unknown = member("u-unknown");
    // Without a user row the chat's id still identifies the member, and the name stays empty.
    EXPECT_EQ(unknown.practitioner.uuid, "u-unknown");
    EXPECT_TRUE(unknown.practitioner.lastName.empty());
    EXPECT_EQ(unknown.type, fhir::Participant::Consulting);
    EXPECT_TRUE(fhir::ParticipantsDao::selectByMultipartyKivoId("mp-none").empty());
}

} // namespace
