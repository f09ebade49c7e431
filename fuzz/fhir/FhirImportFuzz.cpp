/*
 * Runs the FHIR import on each input against a database that holds one known encounter, then
 * checks what the two tables hold afterwards. A refused input must leave every stored byte as it
 * was. An accepted one is parsed again here, and its stored row is compared with its own document,
 * with the patient expected after merging and, for the known encounter, with the received and
 * earlier members one by one. The fixture's snapshot is the baseline for these checks, so it has
 * to be restored before each import and marked as changed after each accepted one.
 */
#include "FuzzDatabase.h"
#include "FuzzTargets.h"

#include "duvoz/duvoz/dao/fhir/KxFhirDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/model/fhir/FhirProcessor.h"
#include "duvoz/duvoz/model/fhir/FhirResources.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

namespace kivo::fuzz {

namespace {

using nlohmann::json;

// The encounter every input is a change of, as the corpus's "stored.json"
// holds it: every member the readers take, and some they do not.
const char* const storedEncounter =
    R"({"resourceType":"Encounter","id":"enc-1","status":"in-progress",)"
    R"("identifier":[{"system":"urn:kivo:fhir:identifier:visit-number","value":"V-1"}],)"
    R"("period":{"start":"2024-03-14","end":"2024-03-20"},"patient":{"reference":"#pat-1"},)"
    R"("participant":[{"individual":{"reference":"#prac-1"},"type":{"coding":[{"code":"ATND"}],"text":"Attending"}},)"
    R"({"individual":{"reference":"#ref-9"},"type":{"coding":[{"code":"REF"}]}}],)"
    R"("location":[{"location":{"reference":"#location-room"}},{"location":{"reference":"#location-bed"}}],)"
    R"("controller":{"reference":"Organization/1"},"contained":[)"
    R"({"resourceType":"Patient","id":"pat-1","name":[{"given":["Ann","Beth"],"family":["Doe"]}],)"
    R"("identifier":[{"system":"urn:kivo:fhir:identifier:hl7-id","value":"H-1"},)"
    R"({"type":{"coding":[{"code":"MR"}]},"value":"MR-1"}],"birthDate":"1960-02-03",)"
    R"("deceasedDateTime":"2024-03-01","gender":"female","race":"White",)"
    R"("telecom":[{"system":"phone","use":"home","value":"555-0100"}],)"
    R"("address":[{"line":["1 Main St"],"city":"Springfield"}],"photo":{"data":"cGhvdG8="}},)"
    R"({"resourceType":"Practitioner","id":"prac-1","kivoId":"u1","name":[{"family":["Smith"]}],)"
    R"("identifier":[{"system":"HL7-physician-id","value":"PH-1"}]},)"
    R"({"resourceType":"Practitioner","id":"ref-9","name":[{"family":["Reed"]}],"x-npi":"NPI-9"},)"
    R"({"resourceType":"Location","id":"location-room","name":"12"},)"
    R"({"resourceType":"Location","id":"location-bed","name":"B"}]})";

// Folds ids for the comparisons in fhirImport, so an input naming "ENC-1" goes through the same
// checks as one naming "enc-1".
std::string lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // plain char may have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Every stored column of both tables.
std::string storedBytes()
{
    std::string text;
    // The fixed order by id makes two calls comparable: equal rows give equal text, whatever order
    // the database would choose by itself.
    for (const char* sql :
         {"SELECT * FROM fhir_encounter ORDER BY id", "SELECT * FROM fhir_patient ORDER BY id"}) {
        SQLite::Statement query(*KxDatabase::database(), sql);
        while (query.executeStep())
            for (int i = 0; i < query.getColumnCount(); ++i) {
                const SQLite::Column column = query.getColumn(i);
                // A NULL column gets a marker so that it differs from an empty one. Taking the
                // length from getBytes keeps bytes after an embedded NUL in the comparison.
                text += column.isNull() ? std::string("<null>")
                                        : std::string(static_cast<const char*>(column.getBlob()),
                                                      static_cast<size_t>(column.getBytes()));
                // The separator keeps neighbouring columns apart; without it "ab" and "c" would
                // give the same text as "a" and "bc".
                text += '\x1f';
            }
    }
    return text;
}

// Flattens a patient into one string, so that two of them compare in one step. Only the fields
// listed here take part: a new field of the record goes unchecked until it is added, and the uuid
// is not compared.
std::string patientText(const fhir::Patient& p)
{
    const std::string fields[] = {p.hl7Id,
                                  p.alternatePatientId,
                                  p.firstName,
                                  p.middleName,
                                  p.lastName,
                                  p.dateOfBirth,
                                  p.dateOfDeath,
                                  p.deceased ? "deceased" : "alive",
                                  std::string(1, static_cast<char>(p.gender)),
                                  p.race,
                                  p.phoneHome,
                                  p.phoneWork,
                                  p.email,
                                  p.address,
                                  p.masterPatientIndex,
                                  p.medicalRecordNumber,
                                  p.patientAccountNumber,
                                  p.socialSecurityNumber,
                                  p.driversLicenseNumber,
                                  p.photo.data};
    std::string text;
    for (const std::string& field : fields)
        text += field + '\x1f';
    return text;
}

// The same for an encounter's own columns. Patient and participants are left out; fhirImport
// compares the patient separately with patientText.
std::string encounterText(const fhir::Encounter& e)
{
    std::string text = e.visitNumber + '\x1f' + e.alternateVisitId + '\x1f' + e.preadmitNumber + '\x1f' +
                       e.periodStart + '\x1f' + e.periodEnd + '\x1f' +
                       fhir::Encounter::statusToString(e.status);
    // Each part names its text by a pointer to member, so a part added to the table is compared
    // without a change here.
    for (const fhir::LocationHl7::Part& part : fhir::LocationHl7::parts())
        text += '\x1f' + e.location.*part.text;
    return text;
}

// The keys of a resource that are one member of its type, with their values.
json membersOf(const json& resource, const std::string& type, const std::string& member)
{
    // Stays empty when the resource lacks the member, which requireMerged takes as "not carried".
    // A key with a null value still counts as carried. The values are filed under the key as
    // written, so the same value under another key of that member compares as different.
    json values = json::object();
    for (auto key = resource.begin(); key != resource.end(); ++key)
        if (fhir::memberOfKey(type, key.key()) == member)
            values[key.key()] = *key;
    return values;
}

// Each member of `stored` is the received one's where that carries it, and
// what was stored before otherwise.
void requireMerged(const json& stored, const json& received, const json& before, const char* what)
{
    // All three resources are read by the type of the earlier one, so callers compare only
    // resources of that type here.
    const std::string type = before.value("resourceType", "");
    // Used as a set; the bool is not read. It joins the members of all three resources, so a
    // member found only in the stored one is caught too: nothing was received or held before that
    // it could equal.
    std::map<std::string, bool> members;
    for (const json* resource : {&stored, &received, &before})
        for (auto key = resource->begin(); key != resource->end(); ++key)
            if (key.key() != "contained")
                members[fhir::memberOfKey(type, key.key())] = true;
    for (const auto& [member, unused] : members) {
        const json carried = membersOf(received, type, member);
        // With gender "female" before, an input without gender must leave "female", while one with
        // "gender": null must leave null.
        require(membersOf(stored, type, member) ==
                    (carried.empty() ? membersOf(before, type, member) : carried),
                what);
    }
}

// Finds the contained resource with this id and counts how many have it. With duplicates the last
// one is returned, so callers look at the count first. The pointer leads into the document and
// lasts no longer than it.
const json* containedOf(const json& document, const std::string& id, int* count)
{
    *count = 0;
    const json* found = nullptr;
    const auto contained = document.find("contained");
    if (contained == document.end() || !contained->is_array())
        return nullptr;
    // The id is compared as a JSON value, so a number or an object in its place is simply no match
    // instead of an exception.
    for (const json& resource : *contained)
        if (resource.is_object() && resource.value("id", json()) == json(id)) {
            ++*count;
            found = &resource;
        }
    return found;
}

// Holds the database and the baseline shared by all inputs of the process. The baseline is valid
// only between restore() and the next accepted document.
class Fixture
{
public:
    static Fixture& instance()
    {
        static Fixture fixture;
        return fixture;
    }

    // The stored encounter as it was before any input, stored again when
    // the last input changed anything.
    void restore()
    {
        // Refused inputs leave the flag unset, so the costly emptying and storing is skipped after
        // them.
        if (!m_changed)
            return;
        SQLite::Database& database = *KxDatabase::database();
        // Both tables are emptied first because an import merges into what is stored, and
        // leftovers of the last input would survive it.
        KxStatement::execute(database, "DELETE FROM fhir_encounter");
        KxStatement::execute(database, "DELETE FROM fhir_patient");
        require(FhirProcessor::processFhirAttachment(storedEncounter), "the stored encounter is refused");
        // The baseline is read back from the rows, not taken from the text above, so it holds what
        // the import really stores.
        m_bytes = storedBytes();
        m_patient = fhir::EncounterDao::selectOneByUuid("enc-1").patient;
        m_changed = false;
    }
    // Has to follow every accepted document; otherwise the next restore() returns early and later
    // inputs are checked against rows that have moved on.
    void changed() { m_changed = true; }
    const std::string& bytes() const { return m_bytes; }
    const fhir::Patient& patient() const { return m_patient; }

private:
    Fixture() = default;

    FuzzDatabase m_database;
    // Starts as true so that the first restore() stores the encounter.
    bool m_changed = true;
    std::string m_bytes;
    fhir::Patient m_patient;
};

} // namespace

int fhirImport(const uint8_t* data, size_t size)
{
    Fixture& fixture = Fixture::instance();
    fixture.restore();
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!FhirProcessor::processFhirAttachment(text)) {
        require(storedBytes() == fixture.bytes(), "a refused document changed what was stored");
        return 0;
    }
    fixture.changed();
    // With exceptions off, text that does not parse gives a discarded value. That is no object, so
    // the next check reports it.
    const json received = json::parse(text, nullptr, false);
    require(received.is_object(), "a document taken that is no JSON object");
    const std::string id = received.value("id", "");
    const fhir::Encounter encounter = fhir::EncounterDao::selectOneByUuid(id);
    require(!encounter.isEmpty(), "a document taken and its encounter not stored");
    const std::unique_ptr<rapidjson::Document> document = fhir::parseDocument(encounter.rawJson);
    require(document != nullptr, "the stored document cannot be read");
    // Reads the stored document once more and compares it with the columns, so a merge that
    // updates only one of the two is noticed.
    const fhir::Encounter read = fhir::Encounter::fromJson(*document);
    require(encounterText(encounter) == encounterText(read),
            "the encounter's row is not what its document says");

    // The patient's row: what the document carries of them, and what was
    // stored of every member it leaves out.
    if (lower(read.patient.uuid) == "pat-1") {
        // The received text is parsed here, not the stored one: after a merge the stored document
        // also has the kept members, and they would all look carried. The document must stay alive
        // as long as carrier points into it.
        const std::unique_ptr<rapidjson::Document> alone = fhir::parseDocument(text);
        const rapidjson::Value* carrier = nullptr;
        const auto contained = alone->FindMember("contained");
        if (contained != alone->MemberEnd() && contained->value.IsArray())
            for (const rapidjson::Value& resource : contained->value.GetArray())
                if (!carrier && fhir::Patient::fromJson(resource).uuid == read.patient.uuid)
                    carrier = &resource;
        // An input that refers to the patient without containing it must leave the patient as
        // stored.
        fhir::Patient expected = fixture.patient();
        if (carrier) {
            expected = fhir::Patient::fromJson(*carrier);
            // A patient sent with only an id and a gender is expected with that gender and with
            // the race, name and address stored before.
            expected.keepWhatWasNotCarried(fixture.patient(), fhir::carriedMembers(*carrier));
        }
        require(patientText(encounter.patient) == patientText(expected),
                "a member of the patient did not survive or was not set");
    }
    // Under any other id there was no encounter to merge with, so the text has to be kept exactly
    // as received.
    if (lower(id) != "enc-1") {
        require(encounter.rawJson == text, "a new encounter stored other than received");
        return 0;
    }

    // A stored encounter: every member the document left out survives, and
    // every member it carries is the one carried.
    const json stored = json::parse(encounter.rawJson, nullptr, false);
    const json before = json::parse(storedEncounter);
    require(stored.is_object(), "the stored document is no object");
    requireMerged(stored, received, before, "a member of the encounter did not survive or was not set");
    // Goes through the resources contained before the import; one that only the input contains is
    // not looked at here.
    for (const json& resource : before["contained"]) {
        const std::string resourceId = resource["id"];
        int inStored = 0;
        int inReceived = 0;
        const json* now = containedOf(stored, resourceId, &inStored);
        const json* carried = containedOf(received, resourceId, &inReceived);
        // With two received resources of one id there is no single one to expect.
        if (inReceived > 1)
            continue;
        if (!carried) {
            // Only a practitioner (location) the received care team (list)
            // no longer refers to goes.
            const std::string type = resource["resourceType"];
            // An input with "participant" that does not contain "ref-9" may drop that
            // practitioner. Without "participant" both practitioners must stay, and the patient
            // must stay in either case.
            const bool replaced = (type == "Practitioner" && received.contains("participant")) ||
                                  (type == "Location" && received.contains("location"));
            require(inStored == 1 || (inStored == 0 && replaced), "a contained resource went");
            if (now)
                require(*now == resource, "a contained resource not received changed");
            continue;
        }
        require(inStored == 1, "a contained resource received is not stored once");
        // Members of different types do not correspond, so the received resource is expected to
        // replace the old one whole.
        if (carried->value("resourceType", json()) != resource["resourceType"])
            require(*now == *carried, "a resource of another type is not the one received");
        else
            requireMerged(*now, *carried, resource,
                          "a member of a contained resource did not survive or was not set");
    }
    return 0;
}

} // namespace kivo::fuzz
