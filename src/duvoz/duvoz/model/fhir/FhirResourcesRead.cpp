// Reading the records from FHIR (DSTU2) JSON. The documents come from the
// network (chat attachments, search replies): nothing here fails, a missing or
// mistyped value reads as empty, and a document of another resource type
// gives an empty record.
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/fhir/FhirResources.h"
#include "duvoz/duvoz/util/Base64.h"
#include "duvoz/duvoz/util/KxRapidJsonHelper.h"

#include <iterator>

namespace fhir {

namespace {

namespace helper = rapidjson::helper;

// Only an object is a resource: the path helper would read a bare string
// "Patient" as its own resource type.
bool isResource(const rapidjson::Value& value, const char* type)
{
    return value.IsObject() && helper::getOptString(value, "resourceType") == type;
}

std::string identifierWhere(const rapidjson::Value& value, const char* selectorPath,
                            const char* selectorValue)
{
    return helper::optStringInObjectArrayWhereSelector(value, "value", "identifier", selectorPath,
                                                       selectorValue);
}

std::string telecomWhere(const rapidjson::Value& value, const char* system, const char* use)
{
    if (!use)
        return helper::optStringInObjectArrayWhereSelector(value, "value", "telecom", "system", system);
    return helper::optStringInObjectArrayWhereSelectors(value, "value", "telecom",
                                                        {{"system", system}, {"use", use}});
}

// The element of "contained" that a local reference ("#id", or the bare id)
// names, and the id itself.
const rapidjson::Value* containedResource(const rapidjson::Value& value, std::string* reference)
{
    if (!reference->empty() && (*reference)[0] == '#')
        reference->erase(0, 1);
    return helper::findObjectInObjectArrayWhereSelector(value, "contained", "id", reference->c_str());
}

// Runs one reader; whatever it throws ends in the log and the default record.
template <typename Record, typename Read> Record guarded(const char* name, Read read)
{
    try {
        return read();
    } catch (...) {
        KXLOG_PRINTF(5, "Unknown C++ exception in %s::fromJson()", name);
        return Record();
    }
}

} // namespace

Attachment Attachment::fromJson(const rapidjson::Value& value)
{
    return guarded<Attachment>("Attachment", [&value] {
        Attachment attachment;
        attachment.contentType = helper::getOptString(value, "contentType");
        attachment.data = base64::decode(helper::getOptString(value, "data"));
        attachment.url = helper::getOptString(value, "url");
        attachment.hash = helper::getOptString(value, "hash");
        return attachment;
    });
}

Patient Patient::fromJson(const rapidjson::Value& value)
{
    return guarded<Patient>("Patient", [&value] {
        Patient patient;
        if (!isResource(value, "Patient"))
            return patient;
        patient.uuid = helper::getOptString(value, "id");
        patient.hl7Id = identifierWhere(value, "system", hl7IdSystem);
        patient.alternatePatientId = identifierWhere(value, "system", alternatePatientIdSystem);
        patient.firstName = helper::getOptString(value, "name/0/given/0");
        patient.middleName = helper::getOptString(value, "name/0/given/1");
        patient.lastName = helper::getOptString(value, "name/0/family/0");
        patient.dateOfBirth = helper::getOptString(value, "birthDate");
        patient.dateOfDeath = helper::getOptString(value, "deceasedDateTime");
        // DSTU2 sends deceasedBoolean; older senders "deceased", as a text or
        // a boolean. A false boolean or an empty text is alive.
        const auto flag = [&value](const char* name) {
            const auto member = value.IsObject() ? value.FindMember(name) : value.MemberEnd();
            if (member == value.MemberEnd())
                return false;
            return member->value.IsBool() ? member->value.GetBool()
                                          : member->value.IsString() && member->value.GetStringLength() > 0;
        };
        patient.deceased = !patient.dateOfDeath.empty() || flag("deceasedBoolean") || flag("deceased");
        patient.gender = genderFromString(helper::getOptString(value, "gender"));
        patient.race = helper::getOptString(value, "race");
        patient.phoneHome = telecomWhere(value, "phone", "home");
        patient.phoneWork = telecomWhere(value, "phone", "work");
        if (patient.phoneHome.empty() && patient.phoneWork.empty())
            patient.phoneHome = telecomWhere(value, "phone", nullptr);
        patient.email = telecomWhere(value, "email", nullptr);
        patient.masterPatientIndex = identifierWhere(value, "type/coding/0/code", "PT");
        patient.medicalRecordNumber = identifierWhere(value, "type/coding/0/code", "MR");
        patient.patientAccountNumber = identifierWhere(value, "type/coding/0/code", "AN");
        patient.socialSecurityNumber = identifierWhere(value, "type/coding/0/code", "SS");
        patient.driversLicenseNumber = identifierWhere(value, "type/coding/0/code", "DL");
        for (const char* path : {"address/0/line/0", "address/0/city", "address/0/state",
                                 "address/0/postalCode", "address/0/country"})
            helper::appendNotEmpty(&patient.address, helper::getOptString(value, path), "\n");
        patient.photo.data = base64::decode(helper::getOptString(value, "photo/data"));
        return patient;
    });
}

Practitioner Practitioner::fromJson(const rapidjson::Value& value)
{
    return guarded<Practitioner>("Practitioner", [&value] {
        Practitioner practitioner;
        if (!isResource(value, "Practitioner"))
            return practitioner;
        practitioner.uuid = helper::getOptString(value, "id");
        practitioner.kivoId = helper::getOptString(value, "kivoId");
        practitioner.firstName = helper::getOptString(value, "name/0/given/0");
        practitioner.middleName = helper::getOptString(value, "name/0/given/1");
        practitioner.lastName = helper::getOptString(value, "name/0/family/0");
        practitioner.hl7Id = identifierWhere(value, "system", physicianIdSystem);
        return practitioner;
    });
}

LocationHl7 LocationHl7::fromJson(const rapidjson::Value& encounter)
{
    return guarded<LocationHl7>("LocationHl7", [&encounter] {
        LocationHl7 location;
        const std::pair<std::string*, const char*> parts[] = {
            {&location.pointOfCare, "location-point-of-care"},
            {&location.room, "location-room"},
            {&location.bed, "location-bed"},
            {&location.facility, "location-facility"},
            {&location.building, "location-building"},
            {&location.floor, "location-floor"},
        };
        for (const auto& [part, id] : parts)
            *part = helper::optStringInObjectArrayWhereSelector(encounter, "name", "contained", "id", id);
        return location;
    });
}

Encounter Encounter::fromJson(const rapidjson::Value& value, const std::string* receivedText)
{
    return guarded<Encounter>("Encounter", [&value, receivedText] {
        Encounter encounter;
        if (!isResource(value, "Encounter"))
            return encounter;
        encounter.uuid = helper::getOptString(value, "id");
        encounter.alternateVisitId = identifierWhere(value, "system", alternateVisitIdSystem);
        encounter.preadmitNumber = identifierWhere(value, "system", preadmitNumberSystem);
        encounter.visitNumber = identifierWhere(value, "system", visitNumberSystem);
        encounter.periodStart = helper::getOptString(value, "period/start");
        encounter.periodEnd = helper::getOptString(value, "period/end");
        encounter.status = statusFromString(helper::getOptString(value, "status"));

        std::string patientReference = helper::getOptString(value, "patient/reference");
        if (!patientReference.empty()) {
            if (const rapidjson::Value* contained = containedResource(value, &patientReference)) {
                encounter.patient = Patient::fromJson(*contained);
                encounter.patientContained = isResource(*contained, "Patient");
            } else {
                encounter.patient.uuid = patientReference;
            }
        }

        // One member per role, in the order of the codes; members of other
        // roles (such as the primary performer) are not part of a care team.
        for (int index = Participant::Unknown; index <= Participant::Referring; ++index) {
            const auto type = static_cast<Participant::Type>(index);
            const std::string code = Participant::typeToString(type);
            std::string reference = helper::optStringInObjectArrayWhereSelector(
                value, "individual/reference", "participant", "type/coding/0/code", code.c_str());
            if (reference.empty())
                continue;
            Participant participant;
            participant.type = type;
            if (const rapidjson::Value* contained = containedResource(value, &reference))
                participant.practitioner = Practitioner::fromJson(*contained);
            else
                participant.practitioner.uuid = reference;
            encounter.participants.insert(std::move(participant));
        }

        encounter.location = LocationHl7::fromJson(value);
        if (receivedText)
            encounter.rawJson = *receivedText;
        return encounter;
    });
}

} // namespace fhir
