#include "FuzzTargets.h"

#include "duvoz/duvoz/model/fhir/FhirResources.h"
#include "duvoz/duvoz/util/Base64.h"
#include "duvoz/duvoz/util/KxRapidJsonHelper.h"

#include <memory>
#include <string>

namespace kivo::fuzz {

namespace {

namespace helper = rapidjson::helper;

// Every text a screen or a log line makes of a record.
void showPatient(const fhir::Patient& patient)
{
    require(patient.age() >= 0, "a negative age");
    std::string error;
    patient.isValidFromHl7(&error);
    require(error.size() < 2 || error.compare(error.size() - 2, 2, ", ") != 0, "a trailing separator");
    require(patient.displayName().size() >= patient.fullName().size(), "the display name lost the name");
    patient.toLogString();
    fhir::Patient::genderToString(patient.gender);
}

void readEncounter(const rapidjson::Value& document, const std::string& text)
{
    const fhir::Encounter encounter = fhir::Encounter::fromJson(document, &text);
    const bool isEncounter =
        document.IsObject() && helper::getOptString(document, "resourceType") == "Encounter";
    require(isEncounter || (encounter.isEmpty() && encounter.patient.isEmpty() && encounter.rawJson.empty() &&
                            encounter.participants.empty() && encounter.location.isEmpty()),
            "another resource type gave an encounter");
    require(!isEncounter || encounter.rawJson == text, "the received text was not kept");
    require(encounter.participants.size() <= 5, "more members than roles");
    // A reference to a contained resource that is no Practitioner gives an
    // empty member, which the writer sends as null.
    for (const fhir::Participant& member : encounter.participants) {
        require(fhir::Participant::typeFromString(fhir::Participant::typeToString(member.type)) ==
                    member.type,
                "a role outside the table");
    }
    showPatient(encounter.patient);
    encounter.location.singleLineString();
    encounter.summaryTextForRecentsList();
    std::string error;
    encounter.isValidFromHl7(true, &error);
    fhir::Encounter::statusToString(encounter.status);
}

} // namespace

int fhirReaders(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The readers take parsed documents; the parser takes NUL-terminated text.
    const std::unique_ptr<rapidjson::Document> document(helper::stringToDocument(text.c_str()));
    if (!document->HasParseError()) {
        readEncounter(*document, text);
        showPatient(fhir::Patient::fromJson(*document));
        fhir::Practitioner::fromJson(*document);
        fhir::Attachment::fromJson(*document);
        // What an encounter contains, read as each kind of resource.
        if (const rapidjson::Value* contained = helper::optArray(*document, "contained")) {
            for (const rapidjson::Value& resource : contained->GetArray()) {
                showPatient(fhir::Patient::fromJson(resource));
                fhir::Practitioner::fromJson(resource);
            }
        }
    }
    // A photo's data as it may arrive.
    require(base64::decode(text).size() <= text.size() * 3 / 4, "more bytes than the text holds");
    return 0;
}

} // namespace kivo::fuzz
