// Writing the records as FHIR (DSTU2) JSON, the shape FhirResourcesRead.cpp
// reads, and rewriting the care team inside an encounter the service sent.
// Every local reference written names a resource written beside it: servers
// that validate FHIR refuse a reference that resolves to nothing.
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/fhir/FhirResources.h"
#include "duvoz/duvoz/util/Base64.h"
#include "duvoz/duvoz/util/KxRapidJsonHelper.h"

#include <nlohmann/json.hpp>

#include <set>

namespace fhir {

namespace {

namespace helper = rapidjson::helper;
using nlohmann::json;

void writeString(JsonWriter& writer, const std::string& value)
{
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

void writeMember(JsonWriter& writer, const char* key, const std::string& value)
{
    writer.Key(key);
    writeString(writer, value);
}

void writeReference(JsonWriter& writer, const std::string& id)
{
    writer.StartObject();
    writeMember(writer, "reference", "#" + id);
    writer.EndObject();
}

// "coding": [{"system": system, "code": code}], into an open object.
void writeCoding(JsonWriter& writer, const char* system, const std::string& code)
{
    writer.Key("coding");
    writer.StartArray();
    writer.StartObject();
    writeMember(writer, "system", system);
    writeMember(writer, "code", code);
    writer.EndObject();
    writer.EndArray();
}

// An identifier with its system and, when `typeCode` is given, its type coded
// in the HL7 v2 table 0203; nothing for an empty value.
void serializeIdentifier(JsonWriter& writer, const std::string& value, const char* typeCode, const char* system)
{
    if (value.empty())
        return;
    writer.StartObject();
    if (system && *system)
        writeMember(writer, "system", system);
    writeMember(writer, "value", value);
    if (typeCode) {
        writer.Key("type");
        writer.StartObject();
        writeCoding(writer, identifierTypeSystem, typeCode);
        writer.EndObject();
    }
    writer.EndObject();
}

// "name": [{"given": [first, middle], "family": [last]}], each part when set.
void serializeHumanName(JsonWriter& writer, const std::string& first, const std::string& middle,
                        const std::string& last)
{
    if (first.empty() && middle.empty() && last.empty())
        return;
    writer.Key("name");
    writer.StartArray();
    writer.StartObject();
    if (!first.empty() || !middle.empty()) {
        writer.Key("given");
        writer.StartArray();
        for (const std::string* part : {&first, &middle})
            if (!part->empty())
                writeString(writer, *part);
        writer.EndArray();
    }
    if (!last.empty()) {
        writer.Key("family");
        writer.StartArray();
        writeString(writer, last);
        writer.EndArray();
    }
    writer.EndObject();
    writer.EndArray();
}

// The six location parts with the ids of their contained resources, in the
// order they are written.
struct LocationPart
{
    const std::string LocationHl7::*text;
    const char* id;
};
const LocationPart locationParts[] = {
    {&LocationHl7::pointOfCare, "location-point-of-care"},
    {&LocationHl7::room, "location-room"},
    {&LocationHl7::bed, "location-bed"},
    {&LocationHl7::facility, "location-facility"},
    {&LocationHl7::building, "location-building"},
    {&LocationHl7::floor, "location-floor"},
};

// --- The care-team rewrite over nlohmann's values, whose objects keep their
// members sorted by key.

void appendNotEmpty(json& array, const std::string& text)
{
    if (!text.empty())
        array.push_back(text);
}

void insertNotEmpty(json& object, const char* key, const std::string& text)
{
    if (!text.empty())
        object[key] = text;
}

json participantEntry(const Participant& participant)
{
    json entry = json::object();
    entry["individual"] = {{"reference", "#" + participant.practitioner.referenceId()}};
    // Unlike serialize(), a member of no known role without a text gets no
    // "type" at all: the service never sent one for such a member.
    if (participant.type == Participant::Unknown && participant.typeText.empty())
        return entry;
    const std::string code = Participant::typeToString(participant.type);
    json type = json::object();
    if (participant.type != Participant::Unknown)
        type["coding"] = json::array({{{"system", participationTypeSystem}, {"code", code}}});
    type["text"] = participant.typeText.empty() ? code : participant.typeText;
    entry["type"] = std::move(type);
    return entry;
}

// The member's text; empty when it is absent or no text.
std::string textMember(const json& object, const char* key)
{
    if (!object.is_object())
        return std::string();
    const auto member = object.find(key);
    return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
}

bool isPractitioner(const json& element)
{
    return textMember(element, "resourceType") == "Practitioner";
}

json containedPractitioner(const Practitioner& practitioner)
{
    json resource = {{"resourceType", "Practitioner"}};
    insertNotEmpty(resource, "id", practitioner.referenceId());
    insertNotEmpty(resource, "kivoId", practitioner.kivoId);
    json name = json::object();
    json given = json::array();
    appendNotEmpty(given, practitioner.firstName);
    appendNotEmpty(given, practitioner.middleName);
    if (!given.empty())
        name["given"] = std::move(given);
    if (!practitioner.lastName.empty())
        name["family"] = json::array({practitioner.lastName});
    if (!name.empty())
        resource["name"] = json::array({std::move(name)});
    return resource;
}

} // namespace

void Attachment::serialize(JsonWriter& writer) const
{
    writer.StartObject();
    helper::writeNotEmpty(writer, "contentType", contentType);
    if (!data.empty())
        writeMember(writer, "data", base64::encode(data));
    helper::writeNotEmpty(writer, "url", url);
    helper::writeNotZero(writer, "size", static_cast<unsigned>(size));
    helper::writeNotEmpty(writer, "hash", hash);
    writer.EndObject();
}

void Patient::serialize(JsonWriter& writer, bool leaveOpen) const
{
    writer.StartObject();
    writeMember(writer, "resourceType", "Patient");
    helper::writeNotEmpty(writer, "id", uuid);
    if (!hl7Id.empty() || !masterPatientIndex.empty() || !medicalRecordNumber.empty() ||
        !socialSecurityNumber.empty() || !driversLicenseNumber.empty() || !patientAccountNumber.empty()) {
        writer.Key("identifier");
        writer.StartArray();
        serializeIdentifier(writer, hl7Id, "PI", hl7IdSystem);
        serializeIdentifier(writer, masterPatientIndex, "PT", identifierTypeSystem);
        serializeIdentifier(writer, medicalRecordNumber, "MR", identifierTypeSystem);
        serializeIdentifier(writer, socialSecurityNumber, "SS", identifierTypeSystem);
        serializeIdentifier(writer, driversLicenseNumber, "DL", identifierTypeSystem);
        serializeIdentifier(writer, patientAccountNumber, "AN", identifierTypeSystem);
        writer.EndArray();
    }
    serializeHumanName(writer, firstName, middleName, lastName);
    helper::writeNotEmpty(writer, "birthDate", dateOfBirth);
    helper::writeNotEmpty(writer, "deceasedDateTime", dateOfDeath);
    if (!dateOfDeath.empty() || deceased) {
        writer.Key("deceased");
        writer.Bool(true);
    }
    if (gender != Gender::Unknown)
        writeMember(writer, "gender", genderToString(gender));
    helper::writeNotEmpty(writer, "race", race);
    if (!phoneHome.empty() || !phoneWork.empty() || !email.empty()) {
        writer.Key("telecom");
        writer.StartArray();
        const auto contactPoint = [&writer](const char* system, const char* use, const std::string& value) {
            if (value.empty())
                return;
            writer.StartObject();
            writeMember(writer, "system", system);
            if (use)
                writeMember(writer, "use", use);
            writeMember(writer, "value", value);
            writer.EndObject();
        };
        contactPoint("phone", "home", phoneHome);
        contactPoint("phone", "work", phoneWork);
        contactPoint("email", nullptr, email);
        writer.EndArray();
    }
    if (!photo.isEmpty()) {
        writer.Key("photo");
        photo.serialize(writer);
    }
    if (!leaveOpen)
        writer.EndObject();
}

const std::string& Practitioner::referenceId() const
{
    return !uuid.empty() ? uuid : !kivoId.empty() ? kivoId : hl7Id;
}

void Practitioner::serialize(JsonWriter& writer) const
{
    writer.StartObject();
    writeMember(writer, "resourceType", "Practitioner");
    helper::writeNotEmpty(writer, "id", referenceId());
    serializeHumanName(writer, firstName, middleName, lastName);
    helper::writeNotEmpty(writer, "kivoId", kivoId);
    writer.EndObject();
}

void Participant::serialize(JsonWriter& writer) const
{
    if (isEmpty())
        return;
    writer.StartObject();
    writer.Key("individual");
    writeReference(writer, practitioner.referenceId());
    writer.Key("type");
    writer.StartObject();
    const std::string code = typeToString(type);
    if (type != Unknown)
        writeCoding(writer, participationTypeSystem, code);
    writeMember(writer, "text", typeText.empty() ? code : typeText);
    writer.EndObject();
    writer.EndObject();
}

void Participant::serializeContained(JsonWriter& writer) const
{
    if (!isEmpty())
        practitioner.serialize(writer);
}

void LocationHl7::serialize(JsonWriter& writer) const
{
    if (isEmpty()) {
        writer.Null();
        return;
    }
    writer.StartArray();
    for (const LocationPart& part : locationParts) {
        if ((this->*part.text).empty())
            continue;
        writer.StartObject();
        writer.Key("location");
        writeReference(writer, part.id);
        writer.EndObject();
    }
    writer.EndArray();
}

void LocationHl7::serializeContained(JsonWriter& writer) const
{
    for (const LocationPart& part : locationParts) {
        const std::string& text = this->*part.text;
        if (text.empty())
            continue;
        writer.StartObject();
        writeMember(writer, "resourceType", "Location");
        writeMember(writer, "id", part.id);
        writeMember(writer, "name", text);
        writer.EndObject();
    }
}

void Encounter::serialize(JsonWriter& writer) const
{
    writer.StartObject();
    writeMember(writer, "resourceType", "Encounter");
    writer.Key("contained");
    writer.StartArray();
    patient.serialize(writer, false);
    location.serializeContained(writer);
    for (const Participant& participant : participants)
        participant.serializeContained(writer);
    writer.EndArray();
    if (!visitNumber.empty() || !alternateVisitId.empty() || !preadmitNumber.empty()) {
        writer.Key("identifier");
        writer.StartArray();
        serializeIdentifier(writer, visitNumber, "VN", visitNumberSystem);
        serializeIdentifier(writer, alternateVisitId, nullptr, alternateVisitIdSystem);
        serializeIdentifier(writer, preadmitNumber, nullptr, preadmitNumberSystem);
        writer.EndArray();
    }
    writer.Key("patient");
    writeReference(writer, patient.uuid);
    if (!periodStart.empty() || !periodEnd.empty()) {
        writer.Key("period");
        writer.StartObject();
        helper::writeNotEmpty(writer, "start", periodStart);
        helper::writeNotEmpty(writer, "end", periodEnd);
        writer.EndObject();
    }
    if (!location.isEmpty()) {
        writer.Key("location");
        location.serialize(writer);
    }
    if (!participants.empty()) {
        writer.Key("participant");
        writer.StartArray();
        for (const Participant& participant : participants)
            participant.serialize(writer);
        writer.EndArray();
    }
    writer.EndObject();
}

std::string Encounter::rawJsonWithReplacedParticipants(const Participants& team) const
{
    try {
        // Text from the service (through the database): a parse error is an
        // answer, not an exception.
        json received = json::parse(rawJson, nullptr, false);
        if (received.is_discarded() || received.is_null())
            return std::string();
        json encounter = received.is_object() ? std::move(received) : json::object();

        // The chat's team stands for the members who have an account; the
        // rest (a referring physician of the EMR, a reference to a record
        // elsewhere) are no part of the chat and stay as they were.
        std::set<std::string> newIds;
        for (const Participant& participant : team)
            if (!participant.isEmpty())
                newIds.insert(participant.practitioner.referenceId());
        std::set<std::string> replacedIds;
        json contained = json::array();
        const auto old = encounter.find("contained");
        if (old != encounter.end() && old->is_array()) {
            for (json& element : *old) {
                if (isPractitioner(element)) {
                    const std::string id = textMember(element, "id");
                    if (!textMember(element, "kivoId").empty() || newIds.count(id)) {
                        replacedIds.insert(id);
                        continue;
                    }
                }
                contained.push_back(std::move(element));
            }
        }
        json entries = json::array();
        const auto oldEntries = encounter.find("participant");
        if (oldEntries != encounter.end() && oldEntries->is_array()) {
            for (json& entry : *oldEntries) {
                std::string reference =
                    textMember(entry.is_object() ? entry.value("individual", json()) : json(), "reference");
                if (!reference.empty() && reference[0] == '#')
                    reference.erase(0, 1);
                else
                    reference.clear();
                if (reference.empty() || !replacedIds.count(reference))
                    entries.push_back(std::move(entry));
            }
        }
        for (const Participant& participant : team) {
            // An empty member refers to nothing that could be contained.
            if (participant.isEmpty())
                continue;
            entries.push_back(participantEntry(participant));
            contained.push_back(containedPractitioner(participant.practitioner));
        }
        encounter.erase("controller");
        encounter.erase("encounter");
        encounter["contained"] = std::move(contained);
        encounter["participant"] = std::move(entries);
        return encounter.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const std::exception& e) {
        KXLOG_PRINTF(5, "Cannot rewrite the care team of encounter %s: %s", uuid.c_str(), e.what());
        return std::string();
    }
}

} // namespace fhir
