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

// The Patient resource of that id the document contains; null for none.
const rapidjson::Value* containedPatient(const rapidjson::Value& document, const std::string& id)
{
    const auto contained = document.FindMember("contained");
    if (contained == document.MemberEnd() || !contained->value.IsArray())
        return nullptr;
    for (const rapidjson::Value& resource : contained->value.GetArray())
        if (resource.IsObject() && rapidjson::helper::getOptString(resource, "resourceType") == "Patient" &&
            rapidjson::helper::getOptString(resource, "id") == id)
            return &resource;
    return nullptr;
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

namespace {

// The import itself; false with the reason when nothing was written.
bool importEncounter(const std::string& json, std::string* reason)
{
    const std::unique_ptr<rapidjson::Document> received = fhir::parseDocument(json, reason);
    if (!received)
        return false;
    if (!received->IsObject() || rapidjson::helper::getOptString(*received, "resourceType") != "Encounter") {
        *reason = "the document's \"resourceType\" is no \"Encounter\"";
        return false;
    }
    // The readers would take a value of the wrong type as empty, and the
    // merge would set the stored one to that.
    *reason = fhir::refusalOf(*received);
    if (!reason->empty())
        return false;
    // An empty id would match whatever other record was stored without
    // one, and merge two patients or two care channels.
    fhir::Encounter stored;
    stored.uuid = rapidjson::helper::getOptString(*received, "id");
    if (stored.uuid.empty()) {
        *reason = "the encounter has no id";
        return false;
    }
    const KxDatabase::Connection database = KxDatabase::database();
    // Both rows or neither: an encounter never names a patient row that is not there.
    const bool written = kx::dao::inSavepoint(*database, "fhir_import", [&](std::string& sql) {
        const bool encounterStored = adoptStoredRow(*database, &stored, sql, &stored);
        // A later document of a stored encounter is merged into the one
        // stored: what it leaves out stays as it was, and the encounter
        // is read from the whole.
        const std::string text = encounterStored ? stored.mergedRawJson(json) : json;
        const std::unique_ptr<rapidjson::Document> merged = fhir::parseDocument(text, reason);
        if (!merged) {
            *reason = "the merged document cannot be read: " + *reason;
            return;
        }
        fhir::Encounter encounter = fhir::Encounter::fromJson(*merged, &text);
        if (encounter.patient.uuid.empty()) {
            *reason = "the patient has no id";
            return;
        }
        encounter.id = stored.id;
        encounter.uuid = stored.uuid;
        // The patient's row is shared by their encounters: it takes what
        // this document carries of them, member by member. A reference
        // to a patient the document does not contain says nothing of
        // them: the stored row stays as it is, and a new one holds the id
        // until a document brings the patient.
        const rapidjson::Value* carrier = containedPatient(*received, encounter.patient.uuid);
        fhir::Patient storedPatient;
        const bool patientStored = adoptStoredRow(*database, &encounter.patient, sql, &storedPatient);
        if (!patientStored || carrier) {
            if (patientStored)
                encounter.patient.keepWhatWasNotCarried(storedPatient, fhir::carriedMembers(*carrier));
            encounter.patient.lastUpdateReason = patientStored ? "fhir-update" : "fhir-insert";
            write(*database, &encounter.patient, patientStored, sql);
        }
        write(*database, &encounter, encounterStored, sql);
    });
    if (!written)
        *reason = "the rows could not be written";
    return written && reason->empty();
}

} // namespace

bool FhirProcessor::processFhirAttachment(const std::string& json, std::string* refusal)
{
    std::string reason;
    bool stored = false;
    try {
        stored = importEncounter(json, &reason);
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "unknown exception";
    }
    if (!stored) {
        KXLOG_PRINTF(5, "Cannot process FHIR attachment: %s", reason.c_str());
        if (refusal)
            *refusal = reason;
    }
    return stored;
}
