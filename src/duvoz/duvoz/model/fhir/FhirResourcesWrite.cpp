// Writing the records as FHIR (DSTU2) JSON, the shape FhirResourcesRead.cpp
// reads, rewriting the care team inside an encounter the service sent, and
// merging a later document of an encounter into the one stored.
// Every local reference written names a resource written beside it: servers
// that validate FHIR refuse a reference that resolves to nothing.
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/fhir/FhirResources.h"
#include "duvoz/duvoz/util/Base64.h"
#include "duvoz/duvoz/util/KxRapidJsonHelper.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace fhir {

namespace {

namespace helper = rapidjson::helper;
using nlohmann::json;

// The length is passed along with the data, so a value holding a zero byte is written whole
// instead of being cut there.
void writeString(JsonWriter& writer, const std::string& value)
{
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

// Writes the member even when the value is empty. Optional members go through writeNotEmpty or a
// test by the caller.
void writeMember(JsonWriter& writer, const char* key, const std::string& value)
{
    writer.Key(key);
    writeString(writer, value);
}

// Takes the bare id and adds the "#" of a local reference: "p7" becomes {"reference": "#p7"}. The
// id must equal the "id" of a resource in the same document's "contained", or the reference
// resolves to nothing.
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
    // Returning before StartObject leaves no empty object behind, so callers can pass each
    // identifier they have without testing it first.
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
    // Without a name not even the key is written. Otherwise this adds a member, so the caller must
    // have the resource's object open.
    if (first.empty() && middle.empty() && last.empty())
        return;
    writer.Key("name");
    writer.StartArray();
    writer.StartObject();
    // Both parts share one array in a fixed order: "Ann" and "B" give ["Ann", "B"], while a middle
    // name alone gives ["B"], which no longer tells that it was the middle one.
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

// --- The care-team rewrite over nlohmann's values, whose objects keep their
// members sorted by key.

void appendNotEmpty(json& array, const std::string& text)
{
    if (!text.empty())
        array.push_back(text);
}

void insertNotEmpty(json& object, const char* key, const std::string& text)
{
    // An empty text leaves a value already under the key as it was; it does not clear it. The
    // care-team rewrite relies on this when a member has no kivo id to put on a kept resource.
    if (!text.empty())
        object[key] = text;
}

// The role a member's entry is written with: the text, or the code of a
// known role without one; empty for neither.
std::string roleText(const Participant& participant)
{
    // The rewrite both writes this text and compares it with an old entry's text to see whether
    // the role changed. If the two uses drifted apart, unchanged entries would be taken for
    // changed ones and cut down to the first.
    if (!participant.typeText.empty() || participant.type == Participant::Unknown)
        return participant.typeText;
    return Participant::typeToString(participant.type);
}

// Sets the entry's "type" to the member's role. Unlike serialize(), a member
// of no known role without a text gets no "type" at all: the service never
// sent one for such a member.
void setEntryType(json& entry, const Participant& participant)
{
    if (participant.type == Participant::Unknown && participant.typeText.empty()) {
        entry.erase("type");
        return;
    }
    // The type is built anew rather than edited, so no coding of the earlier role survives beside
    // the new text.
    json type = json::object();
    if (participant.type != Participant::Unknown)
        type["coding"] = json::array(
            {{{"system", participationTypeSystem}, {"code", Participant::typeToString(participant.type)}}});
    type["text"] = roleText(participant);
    entry["type"] = std::move(type);
}

// Makes the entry of a member the document had none for. `id` is the id of the member's contained
// resource, which can differ from the practitioner's own referenceId() when the document already
// held that resource.
json participantEntry(const Participant& participant, const std::string& id)
{
    json entry = json::object();
    entry["individual"] = {{"reference", "#" + id}};
    setEntryType(entry, participant);
    return entry;
}

// The member's text; empty when it is absent or no text.
std::string textMember(const json& object, const char* key)
{
    // A value of the wrong kind reads as empty text instead of throwing, so callers can probe
    // whatever the document holds.
    if (!object.is_object())
        return std::string();
    const auto member = object.find(key);
    return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
}

bool isPractitioner(const json& element)
{
    return textMember(element, "resourceType") == "Practitioner";
}

bool isResourceOf(const json& value, const char* type)
{
    return textMember(value, "resourceType") == type;
}

// The id a participant entry refers to within the document ("#id"); empty
// for a reference elsewhere or none.
std::string localReference(const json& entry)
{
    // The size test turns away a bare "#", which names no id. "#p7" gives "p7", and
    // "Practitioner/p7" gives an empty string. The is_object test comes first because value()
    // throws on anything but an object.
    std::string reference =
        textMember(entry.is_object() ? entry.value("individual", json()) : json(), "reference");
    return reference.size() > 1 && reference[0] == '#' ? reference.substr(1) : std::string();
}

// The role text of an entry: its type's text; empty without one.
std::string roleOfEntry(const json& entry)
{
    return textMember(entry.is_object() ? entry.value("type", json()) : json(), "text");
}

// Every id a local reference ("#id") anywhere in the value names.
void collectLocalReferences(const json& value, std::set<std::string>* ids)
{
    // An object that is itself a reference is still searched below, since its other members may
    // hold references too. Iterating an object visits its values, so one loop serves arrays and
    // objects.
    if (value.is_object()) {
        const std::string reference = textMember(value, "reference");
        if (reference.size() > 1 && reference[0] == '#')
            ids->insert(reference.substr(1));
    }
    if (value.is_structured())
        for (const json& element : value)
            collectLocalReferences(element, ids);
}

// Each member the received resource carries replaces the stored one's, all
// forms of a choice of types with it (a deceasedBoolean never stands beside
// the deceasedDateTime it replaced); the contained resources are merged by
// the caller.
void mergeResource(json& stored, const json& received)
{
    // The type is needed because memberOfKey maps a key to its member's name per resource type;
    // keys that map to the same name are forms of one member.
    const std::string type = textMember(received, "resourceType");
    for (auto member = received.begin(); member != received.end(); ++member) {
        if (member.key() == "contained")
            continue;
        const std::string name = memberOfKey(type, member.key());
        // The old forms are erased before the new value is set, as the loop also removes a member
        // of the very same key. erase() returns the next position, so the iterator stays usable.
        // Should the received resource carry two forms of one member, the one later in key order
        // remains.
        for (auto old = stored.begin(); old != stored.end();) {
            if (memberOfKey(type, old.key()) == name)
                old = stored.erase(old);
            else
                ++old;
        }
        stored[member.key()] = *member;
    }
}

// The value as the merge edits it, made from the one reading of the text
// (parseDocument): of a key repeated in a stored document the first, as the
// readers take it.
json toJson(const rapidjson::Value& value, int depth = 0)
{
    // The outermost value has depth 0 and each array or object adds one. The limit bounds the
    // recursion here and in collectLocalReferences, which walks the result. The exception is
    // caught in the two public methods that call this.
    if (depth > maxNestingDepth)
        throw std::runtime_error("the document is nested too deeply");
    switch (value.GetType()) {
    case rapidjson::kNullType:
        return nullptr;
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
        return value.GetBool();
    case rapidjson::kStringType:
        return std::string(value.GetString(), value.GetStringLength());
    case rapidjson::kNumberType:
        // The order keeps whole numbers exact: 5 is taken as unsigned, -5 fails that test and is
        // taken as signed, and 1.5 or a whole number beyond 64 bits falls through to a double.
        if (value.IsUint64())
            return value.GetUint64();
        if (value.IsInt64())
            return value.GetInt64();
        return value.GetDouble();
    case rapidjson::kArrayType: {
        json array = json::array();
        for (const rapidjson::Value& item : value.GetArray())
            array.push_back(toJson(item, depth + 1));
        return array;
    }
    case rapidjson::kObjectType: {
        json object = json::object();
        for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member) {
            std::string key(member->name.GetString(), member->name.GetStringLength());
            if (!object.contains(key))
                object[std::move(key)] = toJson(member->value, depth + 1);
        }
        return object;
    }
    }
    return nullptr;
}

// The text as the readers read it; discarded when it is no JSON.
json readJson(const std::string& text)
{
    // The discarded value tells text that failed to parse from the valid text "null", which gives
    // an ordinary null value. Callers must test for it before using the result as a document.
    const std::unique_ptr<rapidjson::Document> document = parseDocument(text);
    return document ? toJson(*document) : json(json::value_t::discarded);
}

// The counterpart of Practitioner::serialize for nlohmann's values, with the same members. It
// serves team members for whom the document contains no practitioner yet; a member added to one
// form belongs in the other as well.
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
    // JSON strings cannot carry raw bytes, so the data goes out as base64 text.
    if (!data.empty())
        writeMember(writer, "data", base64::encode(data));
    helper::writeNotEmpty(writer, "url", url);
    helper::writeNotZero(writer, "size", static_cast<unsigned>(size));
    helper::writeNotEmpty(writer, "hash", hash);
    writer.EndObject();
}

// With `leaveOpen` the object is not closed, so that the caller can add members of its own; the
// caller must then write the EndObject.
void Patient::serialize(JsonWriter& writer, bool leaveOpen) const
{
    writer.StartObject();
    writeMember(writer, "resourceType", "Patient");
    helper::writeNotEmpty(writer, "id", uuid);
    // This test must name each identifier written below. One missing from it would be lost
    // whenever it is the only one set, while a test that is too wide would write an empty array.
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
    // An unknown gender is left out rather than written as a value.
    if (gender != Gender::Unknown)
        writeMember(writer, "gender", genderToString(gender));
    helper::writeNotEmpty(writer, "race", race);
    if (!phoneHome.empty() || !phoneWork.empty() || !email.empty()) {
        writer.Key("telecom");
        writer.StartArray();
        // Skips empty values, so the outer test only has to ensure that at least one contact point
        // is left to write. The `use` is null for the email, which gets no "use" member.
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
    // The first id that is set wins: uuid, then kivo id, then HL7 id, and the result is empty when
    // none is. The contained resource and the references to it both take their id from here, which
    // keeps them in agreement. The returned reference lives as long as the practitioner does.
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
    // The same test guards serializeContained, so an entry and the resource it refers to are
    // written or left out together.
    if (isEmpty())
        return;
    writer.StartObject();
    writer.Key("individual");
    writeReference(writer, practitioner.referenceId());
    writer.Key("type");
    writer.StartObject();
    const std::string code = typeToString(type);
    // A member of unknown role gets no coding, but "text" is still written, with the name
    // typeToString gives for the unknown role when there is no text of its own.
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
    // Writes a value even when there is nothing to list, so that a key the caller has already
    // written is not left without one. Encounter::serialize tests isEmpty() itself and leaves out
    // the key.
    if (isEmpty()) {
        writer.Null();
        return;
    }
    writer.StartArray();
    // Each part of the location is a separate resource. The table pairs the field's member pointer
    // with a fixed id, and serializeContained walks the same table with the same empty test, so
    // each reference here has its resource there.
    for (const LocationHl7::Part& part : LocationHl7::parts()) {
        if ((this->*part.text).empty())
            continue;
        writer.StartObject();
        writer.Key("location");
        writeReference(writer, part.id);
        writer.EndObject();
    }
    writer.EndArray();
}

// Writes the resources one after another without an array of its own; the caller must have the
// "contained" array open.
void LocationHl7::serializeContained(JsonWriter& writer) const
{
    for (const LocationHl7::Part& part : LocationHl7::parts()) {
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

// Writes the contained resources first and then the members that refer to them. Anything referred
// to below must also be written into "contained" here, under the same id.
void Encounter::serialize(JsonWriter& writer) const
{
    writer.StartObject();
    writeMember(writer, "resourceType", "Encounter");
    writer.Key("contained");
    writer.StartArray();
    // The patient is contained unconditionally because the "patient" reference below is written
    // unconditionally, by the same uuid.
    patient.serialize(writer, false);
    location.serializeContained(writer);
    for (const Participant& participant : participants)
        participant.serializeContained(writer);
    writer.EndArray();
    if (!visitNumber.empty() || !alternateVisitId.empty() || !preadmitNumber.empty()) {
        writer.Key("identifier");
        writer.StartArray();
        serializeIdentifier(writer, visitNumber, "VN", visitNumberSystem);
        // These two numbers are told apart by their system alone, as they are given no type code.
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

// Returns the stored document with its care team replaced by `team`, or an empty string when it
// cannot be read or rewritten. Contained practitioners are matched to members first, then
// participant entries are matched through the ids of those resources, and last both arrays are
// rebuilt. Outside practitioners and other contained resources stay.
std::string Encounter::rawJsonWithReplacedParticipants(const Participants& team) const
{
    try {
        // Text from the service (through the database): a parse error is an
        // answer, not an exception.
        json received = readJson(rawJson);
        if (received.is_discarded() || received.is_null())
            return std::string();
        // JSON of another kind, such as an array, is replaced by an empty object, so the result
        // then holds nothing but the new team.
        json encounter = received.is_object() ? std::move(received) : json::object();

        // Pointers into `team` identify the members in the maps and sets below, so two members
        // with equal contents still count as two. Output follows this vector, since the maps are
        // ordered by address.
        std::vector<const Participant*> members;
        for (const Participant& participant : team)
            // An empty member refers to nothing that could be contained.
            if (!participant.isEmpty())
                members.push_back(&participant);
        // The contained practitioner each member of the team is, by kivo id
        // or else by id: kept whole, the EMR's identifiers and contacts with it.
        std::map<const Participant*, json> resourceOf;
        std::set<std::string> leftIds; // members with an account no longer on the team
        json others = json::array();
        const auto old = encounter.find("contained");
        if (old != encounter.end() && old->is_array()) {
            for (json& element : *old) {
                if (!isPractitioner(element)) {
                    others.push_back(std::move(element));
                    continue;
                }
                const std::string id = textMember(element, "id");
                const std::string kivoId = textMember(element, "kivoId");
                // A member can claim one contained practitioner only. Without this test a second
                // match would overwrite the resource already kept for that member.
                const auto free = [&resourceOf](const Participant* member) {
                    return !resourceOf.count(member);
                };
                auto member = std::find_if(members.begin(), members.end(), [&](const Participant* m) {
                    return !kivoId.empty() && m->practitioner.kivoId == kivoId && free(m);
                });
                // The account is tried before the id because it holds even where the ids differ: a
                // resource with id "p7" and kivo id "k1" belongs to the member with kivo id "k1"
                // and uuid "u9". It keeps "p7", so references to it still resolve.
                if (member == members.end())
                    member = std::find_if(members.begin(), members.end(), [&](const Participant* m) {
                        return !id.empty() && m->practitioner.referenceId() == id && free(m);
                    });
                if (member != members.end()) {
                    // A member of the team at an outside practitioner's id takes
                    // their place: the resource now stands for the member's account.
                    insertNotEmpty(element, "kivoId", (*member)->practitioner.kivoId);
                    // A resource without an id could not be referred to, so it takes the member's.
                    if (id.empty())
                        insertNotEmpty(element, "id", (*member)->practitioner.referenceId());
                    resourceOf[*member] = std::move(element);
                } else if (!kivoId.empty()) {
                    // The resource is dropped, and its id is remembered so that the participant
                    // entries naming it go too. Left in, they would refer to nothing.
                    leftIds.insert(id);
                } else {
                    // A practitioner without an account is not managed through the team, so
                    // absence from it is no reason to remove them.
                    others.push_back(std::move(element));
                }
            }
        }
        // The id already in the document comes before the member's own, because the old entries
        // refer to that one.
        const auto idOf = [&resourceOf](const Participant* member) {
            const auto resource = resourceOf.find(member);
            return resource != resourceOf.end() ? textMember(resource->second, "id")
                                                : member->practitioner.referenceId();
        };

        // The participant entries: those of a member whose role did not
        // change stay as they were; a member whose role changed keeps the
        // first entry with its "type" set.
        json entries = json::array();
        std::map<const Participant*, json> entriesOf;
        std::set<const Participant*> unchanged;
        const auto oldEntries = encounter.find("participant");
        if (oldEntries != encounter.end() && oldEntries->is_array()) {
            for (json& entry : *oldEntries) {
                const std::string reference = localReference(entry);
                if (!reference.empty() && leftIds.count(reference))
                    continue;
                // A member without a resource in the old document cannot own an old entry, so it
                // is passed over. Entries that match nobody, such as those of outside
                // practitioners or with references elsewhere, are kept untouched ahead of the
                // team's.
                const auto member = std::find_if(members.begin(), members.end(), [&](const Participant* m) {
                    return resourceOf.count(m) && !reference.empty() && idOf(m) == reference;
                });
                if (member == members.end()) {
                    entries.push_back(std::move(entry));
                    continue;
                }
                // One entry with the current role is enough to keep all the member's entries. With
                // entries "Nurse" and "Attending", a member who is now "Attending" keeps both; one
                // who is now "Consultant" keeps the first, rewritten.
                if (roleOfEntry(entry) == roleText(**member))
                    unchanged.insert(*member);
                // Indexing the map creates a null for a member seen for the first time, which is
                // then made an array.
                json& kept = entriesOf[*member];
                if (kept.is_null())
                    kept = json::array();
                kept.push_back(std::move(entry));
            }
        }
        json contained = std::move(others);
        for (const Participant* member : members) {
            // Read before the resource is moved into `contained` below; afterwards idOf would find
            // an emptied value.
            const std::string id = idOf(member);
            json& kept = entriesOf[member];
            if (kept.is_array() && !kept.empty()) {
                if (unchanged.count(member)) {
                    for (json& entry : kept)
                        entries.push_back(std::move(entry));
                } else {
                    // Reusing the old entry preserves whatever else it carries beside the role.
                    // The member's further entries described earlier roles and are dropped.
                    json entry = std::move(kept.front());
                    setEntryType(entry, *member);
                    entries.push_back(std::move(entry));
                }
            } else {
                entries.push_back(participantEntry(*member, id));
            }
            const auto resource = resourceOf.find(member);
            contained.push_back(resource != resourceOf.end() ? std::move(resource->second)
                                                             : containedPractitioner(member->practitioner));
        }
        encounter.erase("controller");
        encounter.erase("encounter");
        // The elements of both old arrays have been moved out by now, so these assignments are
        // what makes the document whole again. Nothing may return the document before them.
        encounter["contained"] = std::move(contained);
        encounter["participant"] = std::move(entries);
        // The replace handler puts the Unicode replacement character in place of invalid UTF-8,
        // where the default would throw and lose the whole rewrite.
        return encounter.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const std::exception& e) {
        KXLOG_PRINTF(5, "Cannot rewrite the care team of encounter %s: %s", uuid.c_str(), e.what());
        return std::string();
    }
}

// Lays a received document over the stored one: members only the stored one has survive, the
// others take the received value, and contained resources are merged one by one by id. Returns an
// empty string for a received text that is refused or is no Encounter, and the received text
// itself when there is nothing to merge it into.
std::string Encounter::mergedRawJson(const std::string& receivedText) const
{
    try {
        // The refusal check and the conversion work on the same parsed document, so what was
        // checked is exactly what gets merged.
        const std::unique_ptr<rapidjson::Document> receivedDocument = parseDocument(receivedText);
        if (!receivedDocument || !refusalOf(*receivedDocument).empty())
            return std::string();
        const json received = toJson(*receivedDocument);
        if (!isResourceOf(received, "Encounter"))
            return std::string();
        json document = readJson(rawJson);
        // Without a usable stored encounter the received text is passed on as it came, not parsed
        // and written again.
        if (!isResourceOf(document, "Encounter"))
            return receivedText;
        mergeResource(document, received);
        const auto receivedContained = received.find("contained");
        if (receivedContained != received.end()) {
            auto contained = document.find("contained");
            if (contained == document.end() || !contained->is_array()) {
                document["contained"] = *receivedContained;
            } else {
                // A resource known by id is merged member by member, and an unknown one is added.
                // One without an id cannot be matched and is added each time. If the id now stands
                // for another resource type, the old resource is replaced whole, since merging
                // would mix members of two types.
                for (const json& resource : *receivedContained) {
                    const std::string id = textMember(resource, "id");
                    const auto same =
                        id.empty() ? contained->end()
                                   : std::find_if(contained->begin(), contained->end(),
                                                  [&](const json& e) { return textMember(e, "id") == id; });
                    if (same == contained->end())
                        contained->push_back(resource);
                    else if (textMember(*same, "resourceType") != textMember(resource, "resourceType"))
                        *same = resource;
                    else
                        mergeResource(*same, resource);
                }
            }
        }
        // A resource only the stored document held, which the received care
        // team or location list no longer refers to, would be left referred
        // to by nothing.
        static const std::pair<const char*, const char*> referrers[] = {{"participant", "Practitioner"},
                                                                        {"location", "Location"}};
        // Looked up again because the step above may have just created the member. The references
        // are collected after the merge, so they reflect the received lists, not the ones they
        // replaced.
        auto contained = document.find("contained");
        if (contained != document.end() && contained->is_array()) {
            std::set<std::string> referred;
            collectLocalReferences(document, &referred);
            std::set<std::string> receivedIds;
            if (receivedContained != received.end())
                for (const json& resource : *receivedContained)
                    receivedIds.insert(textMember(resource, "id"));
            json kept = json::array();
            for (json& element : *contained) {
                const std::string id = textMember(element, "id");
                const bool unreferred = !referred.count(id) && !receivedIds.count(id);
                // A stored resource goes only if nothing refers to it, it was not received, and
                // the received document carried the list that would name its type. If the received
                // participants name just "#a", a stored practitioner "b" is dropped; with no
                // "participant" member received, "b" stays.
                const bool replaced =
                    std::any_of(std::begin(referrers), std::end(referrers), [&](const auto& referrer) {
                        return received.contains(referrer.first) && isResourceOf(element, referrer.second);
                    });
                if (!(unreferred && replaced))
                    kept.push_back(std::move(element));
            }
            *contained = std::move(kept);
        }
        return document.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const std::exception& e) {
        // A failed merge falls back to the received document alone, so the newer data is kept at
        // the cost of what only the stored one had.
        KXLOG_PRINTF(5, "Cannot merge a received document of encounter %s: %s", uuid.c_str(), e.what());
        return receivedText;
    }
}

} // namespace fhir
