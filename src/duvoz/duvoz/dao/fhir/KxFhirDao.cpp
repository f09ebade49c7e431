/*
 * Maps FHIR patients and encounters to their SQLite rows and builds the care team of a multiparty
 * chat. An encounter row holds only the id of its patient, so reading one takes two steps:
 * fillFromQuery sets that id, and loadChildren then replaces the stub with the stored patient. Row
 * ids travel as decimal text and pass through rowId on the way back, which throws on text that is
 * no 32-bit number. The team is not read from a table of its own: it is derived from the chat's
 * participants and the known users.
 */
#include "duvoz/duvoz/dao/fhir/KxFhirDao.h"

#include "duvoz/duvoz/dao/KxKivoUserDao.h"
#include "duvoz/duvoz/dao/KxMultipartyDao.h"
#include "duvoz/duvoz/dao/KxTableCatalogue.h"
#include "duvoz/duvoz/db/KxDatabase.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdlib>
#include <stdexcept>

KX_DAO_TABLE_FROM_CATALOGUE(fhir::Patient, FhirPatient);
KX_DAO_TABLE_FROM_CATALOGUE(fhir::Encounter, FhirEncounter);

namespace {

// Row ids are unsigned 32-bit numbers in the records.
uint32_t rowId(const std::string& key)
{
    std::size_t end = 0;
    const unsigned long long value = std::stoull(key, &end);
    // stoull accepts a minus sign and wraps the number around: "-18446744073709551615" would come
    // out as 1 and pass the range check below, so the sign is tested by itself.
    if (end != key.size() || key[0] == '-')
        throw std::invalid_argument("not a row id: " + key);
    if (value > UINT32_MAX)
        throw std::out_of_range("row id too large: " + key);
    return static_cast<uint32_t>(value);
}

// The column holds a character code as an integer, so 70, the code of F, gives Female. A number
// not listed becomes Unknown instead of being cast to an enumerator that does not exist.
fhir::Gender genderOfCode(int code)
{
    switch (code) {
    case 'F':
        return fhir::Gender::Female;
    case 'M':
        return fhir::Gender::Male;
    case 'O':
        return fhir::Gender::Other;
    default:
        return fhir::Gender::Unknown;
    }
}

} // namespace

// Takes the key as text and throws, leaving the record's id as it was, when the text is not a
// valid row id.
template <> void KxBaseDao<fhir::Patient>::setPrimaryKey(fhir::Patient* record, const std::string& key)
{
    record->id = rowId(key);
}

// Each name must occur in the statement, or SQLiteCpp throws; that is why :id is left out when
// skipPrimaryKey is set. A new column needs a line here and one in fillFromQuery, or its value is
// lost on the way in or out.
template <>
void KxBaseDao<fhir::Patient>::bind(SQLite::Statement& query, const fhir::Patient& record,
                                    bool skipPrimaryKey)
{
    // The id is bound as decimal text, the form in which fillFromQuery reads it and selectOneBy is
    // given it.
    if (!skipPrimaryKey)
        query.bind(":id", std::to_string(record.id));
    query.bind(":uuid", record.uuid);
    query.bind(":hl7id", record.hl7Id);
    query.bind(":first_name", record.firstName);
    query.bind(":middle_name", record.middleName);
    query.bind(":last_name", record.lastName);
    query.bind(":date_of_birth", record.dateOfBirth);
    query.bind(":date_of_death", record.dateOfDeath);
    query.bind(":deceased", record.deceased ? 1 : 0);
    // Written as the enumerator's integer value; genderOfCode turns the number back when the row
    // is read.
    query.bind(":gender", static_cast<int>(record.gender));
    query.bind(":race", record.race);
    query.bind(":phone_home", record.phoneHome);
    query.bind(":phone_work", record.phoneWork);
    query.bind(":email", record.email);
    query.bind(":insurance", record.insurance);
    query.bind(":address", record.address);
    query.bind(":patient_account_number", record.patientAccountNumber);
    query.bind(":social_security_number", record.socialSecurityNumber);
    query.bind(":drivers_license_number", record.driversLicenseNumber);
    query.bind(":nationality", record.nationality);
    query.bind(":language", record.language);
    query.bind(":marital_status", record.maritalStatus);
    // Bound as a blob with its length, because image bytes may contain zeros that would end a text
    // early.
    query.bind(":photo_data", record.photo.data.data(), static_cast<int>(record.photo.data.size()));
    query.bind(":master_patient_index", record.masterPatientIndex);
    query.bind(":medical_record_number", record.medicalRecordNumber);
    query.bind(":last_update_reason", record.lastUpdateReason);
    query.bind(":alternate_patient_id", record.alternatePatientId);
}

// Throws through rowId when the id column does not hold a number; the fields after it are then
// left as they were.
template <> void KxBaseDao<fhir::Patient>::fillFromQuery(fhir::Patient* record, SQLite::Statement& query)
{
    using kx::dao::textColumn;
    record->id = rowId(textColumn(query, "id"));
    record->uuid = textColumn(query, "uuid");
    record->hl7Id = textColumn(query, "hl7id");
    record->firstName = textColumn(query, "first_name");
    record->middleName = textColumn(query, "middle_name");
    record->lastName = textColumn(query, "last_name");
    record->dateOfBirth = textColumn(query, "date_of_birth");
    record->dateOfDeath = textColumn(query, "date_of_death");
    // Only 1 counts as deceased; another number in the column reads as false.
    record->deceased = kx::dao::intColumn(query, "deceased") == 1;
    record->gender = genderOfCode(kx::dao::intColumn(query, "gender"));
    record->race = textColumn(query, "race");
    record->phoneHome = textColumn(query, "phone_home");
    record->phoneWork = textColumn(query, "phone_work");
    record->email = textColumn(query, "email");
    record->insurance = textColumn(query, "insurance");
    record->address = textColumn(query, "address");
    record->patientAccountNumber = textColumn(query, "patient_account_number");
    record->socialSecurityNumber = textColumn(query, "social_security_number");
    record->driversLicenseNumber = textColumn(query, "drivers_license_number");
    record->nationality = textColumn(query, "nationality");
    record->language = textColumn(query, "language");
    record->maritalStatus = textColumn(query, "marital_status");
    const SQLite::Column photo = query.getColumn("photo_data");
    // SQLite gives a null pointer for an empty blob, so the bytes are copied only when there are
    // some. Otherwise the photo is cleared, so that a record filled a second time does not keep
    // the picture of the row before.
    if (photo.getBytes() > 0)
        record->photo.data.assign(static_cast<const char*>(photo.getBlob()),
                                  static_cast<size_t>(photo.getBytes()));
    else
        record->photo.data.clear();
    record->masterPatientIndex = textColumn(query, "master_patient_index");
    record->medicalRecordNumber = textColumn(query, "medical_record_number");
    record->lastUpdateReason = textColumn(query, "last_update_reason");
    record->alternatePatientId = textColumn(query, "alternate_patient_id");
}

template <> void KxBaseDao<fhir::Encounter>::setPrimaryKey(fhir::Encounter* record, const std::string& key)
{
    record->id = rowId(key);
}

// Of the patient only the id is stored, so changes to the patient's other fields are not saved
// with the encounter. The location is spread over six columns of the same row.
template <>
void KxBaseDao<fhir::Encounter>::bind(SQLite::Statement& query, const fhir::Encounter& record,
                                      bool skipPrimaryKey)
{
    if (!skipPrimaryKey)
        query.bind(":id", std::to_string(record.id));
    query.bind(":uuid", record.uuid);
    // The patient's id has to be set before the encounter is stored, because this column is the
    // only link that loadChildren can follow later.
    query.bind(":patient", std::to_string(record.patient.id));
    query.bind(":period_start", record.periodStart);
    query.bind(":period_end", record.periodEnd);
    query.bind(":status", static_cast<int>(record.status));
    query.bind(":location_point_of_care", record.location.pointOfCare);
    query.bind(":location_room", record.location.room);
    query.bind(":location_bed", record.location.bed);
    query.bind(":location_facility", record.location.facility);
    query.bind(":location_building", record.location.building);
    query.bind(":location_floor", record.location.floor);
    query.bind(":visit_number", record.visitNumber);
    query.bind(":raw_json", record.rawJson);
    query.bind(":alternate_visit_id", record.alternateVisitId);
    query.bind(":preadmit_number", record.preadmitNumber);
    query.bind(":last_update_reason", record.lastUpdateReason);
}

template <> void KxBaseDao<fhir::Encounter>::fillFromQuery(fhir::Encounter* record, SQLite::Statement& query)
{
    using kx::dao::textColumn;
    record->id = rowId(textColumn(query, "id"));
    record->uuid = textColumn(query, "uuid");
    // Only the patient's row id: loadChildren reads the rest.
    record->patient = fhir::Patient();
    // This column must hold a number as well: text that is no row id makes the whole read throw.
    record->patient.id = rowId(textColumn(query, "patient"));
    record->periodStart = textColumn(query, "period_start");
    record->periodEnd = textColumn(query, "period_end");
    const int status = kx::dao::intColumn(query, "status");
    // The number is checked before the cast, so a value below Planned or above Cancelled becomes
    // Unknown and not a status the enum lacks.
    record->status = status >= fhir::Encounter::Planned && status <= fhir::Encounter::Cancelled
                         ? static_cast<fhir::Encounter::Status>(status)
                         : fhir::Encounter::Unknown;
    record->location.pointOfCare = textColumn(query, "location_point_of_care");
    record->location.room = textColumn(query, "location_room");
    record->location.bed = textColumn(query, "location_bed");
    record->location.facility = textColumn(query, "location_facility");
    record->location.building = textColumn(query, "location_building");
    record->location.floor = textColumn(query, "location_floor");
    record->visitNumber = textColumn(query, "visit_number");
    record->rawJson = textColumn(query, "raw_json");
    record->alternateVisitId = textColumn(query, "alternate_visit_id");
    record->preadmitNumber = textColumn(query, "preadmit_number");
    record->lastUpdateReason = textColumn(query, "last_update_reason");
}

namespace fhir {

// Needs the patient id that fillFromQuery has set. The id is turned into text for the lookup
// first, and the result then overwrites the whole patient, id included.
void EncounterDao::loadChildren(Encounter* encounter)
{
    encounter->patient = KxBaseDao<Patient>::selectOneBy(PatientId, std::to_string(encounter->patient.id), 0,
                                                         *KxDatabase::database());
}

Encounter EncounterDao::selectOneByUuid(const std::string& uuid)
{
    Encounter encounter = KxBaseDao<Encounter>::selectOneBy(EncounterUuid, uuid, 0, *KxDatabase::database());
    // An encounter that was not found has no patient to look up, so it is returned empty as it is.
    if (!encounter.isEmpty())
        loadChildren(&encounter);
    return encounter;
}

// Builds the team in two lookups: the chat by its kivo id, then the user behind each participant.
// An unknown chat gives an empty team, which a caller cannot tell from a chat without
// participants.
Participants ParticipantsDao::selectByMultipartyKivoId(const std::string& multipartyKivoId)
{
    Participants team;
    const KxDatabase::Connection database = KxDatabase::database();
    const kx::Multiparty chat =
        KxBaseDao<kx::Multiparty>::selectOneBy(kx::MultipartyDao::KivoId, multipartyKivoId, 0, *database);
    if (chat.isEmpty())
        return team;
    for (const kx::Multiparty::Participant& member : chat.participants) {
        const kx::KivoUser user =
            kx::KivoUserDao::selectOneBy(kx::KivoUserDao::KivoId, member.kivoId, 0, *database);
        Participant participant;
        // An empty kivo id is the sign that no user row was found.
        if (!user.kivoId.empty()) {
            participant.practitioner = Practitioner(user);
        } else {
            // A member this device has not met is still on the team: left
            // out here, the next change of the team would drop them.
            participant.practitioner.uuid = member.kivoId;
            // The kivo id fills both id fields, so this member can still be identified although no
            // name is known.
            participant.practitioner.kivoId = member.kivoId;
        }
        // The role comes from the chat's participant and not from the user row, so it is set for
        // unknown members too.
        participant.setTypeFromText(member.role);
        team.insert(std::move(participant));
    }
    return team;
}

} // namespace fhir
