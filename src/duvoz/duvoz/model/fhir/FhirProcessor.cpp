#include "duvoz/duvoz/model/fhir/FhirProcessor.h"

#include "duvoz/duvoz/dao/fhir/KxFhirDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/util/KxRapidJsonHelper.h"

#include <SQLiteCpp/Database.h>

#include <memory>
#include <stdexcept>

namespace {

// Whether a row of the record's uuid is stored (letter case aside); when it
// is, the record takes its id and its spelling of the uuid, and `stored`
// (when given) the row. Errors throw, so that the import's savepoint rolls back.
template <typename Record>
bool adoptStoredRow(SQLite::Database& database, Record* record, std::string& sql, Record* stored = nullptr)
{
    // Column 1 is the uuid in both tables; its NOCASE collation ignores letter case.
    sql = KxBaseDao<Record>::selectOneByQuery(1, 0);
    KxStatement query(database, sql);
    query.bind(":qvalue", record->uuid);
    if (!query.executeStep())
        return false;
    Record row;
    KxBaseDao<Record>::fillFromQuery(&row, query);
    record->id = row.id;
    record->uuid = row.uuid;
    if (stored)
        *stored = std::move(row);
    return true;
}

// What the stored patient holds and the document did not carry stays: an
// encounter sent with fewer of the patient's details (a partial document, a
// sender that knows less) never blanks what another document gave.
void keepWhatWasNotCarried(fhir::Patient* patient, const fhir::Patient& stored)
{
    using fhir::Patient;
    for (std::string Patient::*text : {&Patient::hl7Id,
                                       &Patient::alternatePatientId,
                                       &Patient::firstName,
                                       &Patient::middleName,
                                       &Patient::lastName,
                                       &Patient::dateOfBirth,
                                       &Patient::dateOfDeath,
                                       &Patient::race,
                                       &Patient::phoneHome,
                                       &Patient::phoneWork,
                                       &Patient::email,
                                       &Patient::insurance,
                                       &Patient::address,
                                       &Patient::masterPatientIndex,
                                       &Patient::medicalRecordNumber,
                                       &Patient::patientAccountNumber,
                                       &Patient::socialSecurityNumber,
                                       &Patient::driversLicenseNumber,
                                       &Patient::nationality,
                                       &Patient::language,
                                       &Patient::maritalStatus}) {
        if ((patient->*text).empty())
            patient->*text = stored.*text;
    }
    if (patient->gender == fhir::Gender::Unknown)
        patient->gender = stored.gender;
    // Reading gives "alive" for a document that says nothing of it.
    patient->deceased = patient->deceased || stored.deceased;
    if (patient->photo.isEmpty())
        patient->photo = stored.photo;
}

// Every column of the stored row from the record, or a new row whose id the record takes.
template <typename Record>
void write(SQLite::Database& database, Record* record, bool stored, std::string& sql)
{
    sql = stored ? kx::dao::updateQueryText(KxBaseDao<Record>::tableName, KxBaseDao<Record>::columnNames)
                 : KxBaseDao<Record>::insertQuery();
    KxStatement query(database, sql);
    KxBaseDao<Record>::bind(query, *record, !stored);
    if (query.exec() < 1)
        throw std::runtime_error(stored ? "the stored row was not updated" : "no row was inserted");
    if (!stored)
        KxBaseDao<Record>::setPrimaryKey(record, std::to_string(database.getLastInsertRowid()));
}

} // namespace

bool FhirProcessor::processFhirAttachment(const std::string& json)
{
    try {
        const std::unique_ptr<rapidjson::Document> document(
            rapidjson::helper::stringToDocument(json.c_str()));
        if (!document->IsObject() ||
            rapidjson::helper::getOptString(*document, "resourceType") != "Encounter")
            return false;
        fhir::Encounter encounter = fhir::Encounter::fromJson(*document, &json);
        // An empty id would match whatever other record was stored without
        // one, and merge two patients or two care channels.
        if (encounter.uuid.empty() || encounter.patient.uuid.empty()) {
            KXLOG_PRINTF(5, "Cannot process FHIR attachment: %s",
                         encounter.uuid.empty() ? "the encounter has no id" : "the patient has no id");
            return false;
        }
        const KxDatabase::Connection database = KxDatabase::database();
        // Both rows or neither: an encounter never names a patient row that is not there.
        return kx::dao::inSavepoint(*database, "fhir_import", [&](std::string& sql) {
            fhir::Patient stored;
            const bool patientStored = adoptStoredRow(*database, &encounter.patient, sql, &stored);
            // A reference to a patient the document does not contain says
            // nothing of them: the stored row stays as it is, and a new one
            // holds the id until a document brings the patient.
            if (!patientStored || encounter.patientContained) {
                if (patientStored)
                    keepWhatWasNotCarried(&encounter.patient, stored);
                encounter.patient.lastUpdateReason = patientStored ? "fhir-update" : "fhir-insert";
                write(*database, &encounter.patient, patientStored, sql);
            }
            write(*database, &encounter, adoptStoredRow(*database, &encounter, sql), sql);
        });
    } catch (const std::exception& e) {
        KXLOG_PRINTF(5, "Cannot process FHIR attachment: %s", e.what());
    } catch (...) {
        KXLOG_PRINTF(5, "Cannot process FHIR attachment: %s", "unknown exception");
    }
    return false;
}
