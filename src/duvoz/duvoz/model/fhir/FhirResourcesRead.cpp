// Reading the records from FHIR (DSTU2) JSON. The documents come from the
// network (chat attachments, search replies): the readers never fail, a
// missing or mistyped value reads as empty, and a document of another
// resource type gives an empty record. What is merged into a stored record
// is first held to the shapes listed here beside each reader (refusalOf), so
// that nothing of the wrong type reaches a merge as an empty value.
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/fhir/FhirResources.h"
#include "duvoz/duvoz/util/Base64.h"
#include "duvoz/duvoz/util/KxRapidJsonHelper.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>

namespace fhir {

namespace {

namespace helper = rapidjson::helper;

// Only an object is a resource: the path helper would read a bare string
// "Patient" as its own resource type.
bool isResource(const rapidjson::Value& value, const char* type)
{
    return value.IsObject() && helper::getOptString(value, "resourceType") == type;
}

// Gives the "value" of the "identifier" entry in which selectorPath holds selectorValue. The
// selector may be a plain key ("system") or a path such as "type/coding/0/code", which looks at
// the first coding of the entry only.
std::string identifierWhere(const rapidjson::Value& value, const char* selectorPath,
                            const char* selectorValue)
{
    return helper::optStringInObjectArrayWhereSelector(value, "value", "identifier", selectorPath,
                                                       selectorValue);
}

// A null `use` asks for an entry of the system whatever its use is; otherwise system and use must
// both match in the same entry.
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
    // The '#' is taken off in the caller's string, so a caller that finds nothing contained is
    // left with the bare id to keep: "#p1" becomes "p1".
    if (!reference->empty() && (*reference)[0] == '#')
        reference->erase(0, 1);
    // The match is by id alone, whatever the type of the resource; the fromJson it is handed to
    // checks that. The pointer leads into the document and must not outlive it.
    return helper::findObjectInObjectArrayWhereSelector(value, "contained", "id", reference->c_str());
}

// Runs one reader; whatever it throws ends in the log and the default record.
template <typename Record, typename Read> Record guarded(const char* name, Read read)
{
    // The lambda fills a record of its own, so a throw halfway drops what was read so far: the
    // caller gets a whole record or a default one, never a half-read one. Readers nest, and a
    // contained resource that throws is caught in its own fromJson and costs the encounter only
    // that part.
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
    // An Attachment is a data type without a "resourceType", so there is no type to check first.
    // `size` is not read and stays 0, which stands for not given.
    return guarded<Attachment>("Attachment", [&value] {
        Attachment attachment;
        attachment.contentType = helper::getOptString(value, "contentType");
        attachment.data = base64::decode(helper::getOptString(value, "data"));
        attachment.url = helper::getOptString(value, "url");
        attachment.hash = helper::getOptString(value, "hash");
        return attachment;
    });
}

// --- The readers, member by member ---

namespace {

// One member of a resource as its reader takes it: the keys it is written
// under with the shape each is read in, what it sets of the record, and,
// for a record whose stored row is merged (the patient), how the stored
// values are kept when a document leaves it out.
template <typename Record> struct MemberReader
{
    // Also the name looked up in a `carried` set. An ending "[x]" marks a choice, which
    // memberOfKey matches by its stem.
    const char* name; // as membersRead() names it
    // refusalOf checks documents against these forms, so a key or type that `read` starts to take
    // has to be added here too; otherwise a mistyped value would pass the check and be read as
    // empty.
    std::vector<Field> forms;
    // May be null for a member that is read elsewhere; readMembers skips it.
    void (*read)(Record& record, const rapidjson::Value& resource);
    // Null in the tables of records other than the patient. Patient::keepWhatWasNotCarried calls
    // it without a check, so each entry of patientMembers needs one.
    void (*keep)(Record& record, const Record& stored);
};

// The shapes the readers take values in, built up from the FHIR data types
// they read.
Shape ofTypes(unsigned types)
{
    // `types` is a set of Shape::Type bits: Boolean | Text accepts either. Without members or
    // items, nothing inside the value is held to a shape.
    Shape shape;
    shape.types = types;
    return shape;
}

Shape aText()
{
    return ofTypes(Shape::Text);
}

// Only listed members are checked, and only where they are present: a missing one passes, and so
// does one that is not listed.
Shape objectWith(std::vector<Field> members)
{
    Shape shape = ofTypes(Shape::Object);
    shape.members = std::move(members);
    return shape;
}

Shape arrayOf(Shape item)
{
    // `items` gets exactly one shape, which the check applies to each element; an empty array
    // therefore fits.
    Shape shape = ofTypes(Shape::Array);
    shape.items.push_back(std::move(item));
    return shape;
}

// Covers the path "type/coding/0/code", by which identifiers and participants are selected.
Shape codeableConcept()
{
    return objectWith({{"coding", arrayOf(objectWith({{"code", aText()}}))}, {"text", aText()}});
}

Shape identifiers()
{
    return arrayOf(objectWith({{"system", aText()}, {"value", aText()}, {"type", codeableConcept()}}));
}

// DSTU2 has both given and family names as arrays, hence paths such as "name/0/family/0".
Shape humanNames()
{
    return arrayOf(objectWith({{"given", arrayOf(aText())}, {"family", arrayOf(aText())}}));
}

Shape aReference()
{
    return objectWith({{"reference", aText()}});
}

// A member written under its own name only.
std::vector<Field> writtenAs(const char* key, Shape shape)
{
    return {{key, std::move(shape)}};
}

// DSTU2 sends deceasedBoolean, a boolean; older senders "deceased", as a
// text or a boolean, where an empty text is alive.
bool deceasedFlag(const rapidjson::Value& value, const char* name, bool textCounts)
{
    // FindMember needs an object; the readers get here only after isResource has made sure of
    // that.
    const auto member = value.FindMember(name);
    if (member == value.MemberEnd())
        return false;
    // A boolean counts as it is. Anything else counts only with textCounts and as a text that is
    // not empty: for "deceased", "" gives false and "2015-03-01" gives true, while null or a
    // number gives false.
    return member->value.IsBool()
               ? member->value.GetBool()
               : textCounts && member->value.IsString() && member->value.GetStringLength() > 0;
}

// This table drives the reading, the shape check and the merge with the stored row. Within an
// entry, `keep` has to copy each field that `read` sets: a field it misses would be lost whenever
// a document leaves the member out.
const MemberReader<Patient> patientMembers[] = {
    {"identifier", writtenAs("identifier", identifiers()),
     [](Patient& p, const rapidjson::Value& v) {
         // The first two ids are told apart by the system that issued them, the other five by
         // their type code. All seven belong to one member, so a document that carries
         // "identifier" with only an "MR" entry empties the other six.
         p.hl7Id = identifierWhere(v, "system", hl7IdSystem);
         p.alternatePatientId = identifierWhere(v, "system", alternatePatientIdSystem);
         p.masterPatientIndex = identifierWhere(v, "type/coding/0/code", "PT");
         p.medicalRecordNumber = identifierWhere(v, "type/coding/0/code", "MR");
         p.patientAccountNumber = identifierWhere(v, "type/coding/0/code", "AN");
         p.socialSecurityNumber = identifierWhere(v, "type/coding/0/code", "SS");
         p.driversLicenseNumber = identifierWhere(v, "type/coding/0/code", "DL");
     },
     [](Patient& p, const Patient& s) {
         p.hl7Id = s.hl7Id;
         p.alternatePatientId = s.alternatePatientId;
         p.masterPatientIndex = s.masterPatientIndex;
         p.medicalRecordNumber = s.medicalRecordNumber;
         p.patientAccountNumber = s.patientAccountNumber;
         p.socialSecurityNumber = s.socialSecurityNumber;
         p.driversLicenseNumber = s.driversLicenseNumber;
     }},
    {"name", writtenAs("name", humanNames()),
     [](Patient& p, const rapidjson::Value& v) {
         // Only the first name entry counts: given ["John", "Q."] and family ["Doe"] read as John,
         // Q. and Doe. Further given names are not taken.
         p.firstName = helper::getOptString(v, "name/0/given/0");
         p.middleName = helper::getOptString(v, "name/0/given/1");
         p.lastName = helper::getOptString(v, "name/0/family/0");
     },
     [](Patient& p, const Patient& s) {
         p.firstName = s.firstName;
         p.middleName = s.middleName;
         p.lastName = s.lastName;
     }},
    {"birthDate", writtenAs("birthDate", aText()),
     [](Patient& p, const rapidjson::Value& v) { p.dateOfBirth = helper::getOptString(v, "birthDate"); },
     [](Patient& p, const Patient& s) { p.dateOfBirth = s.dateOfBirth; }},
    {"deceased[x]",
     {{"deceasedBoolean", ofTypes(Shape::Boolean)},
      {"deceasedDateTime", aText()},
      {"deceased", ofTypes(Shape::Boolean | Shape::Text)}},
     [](Patient& p, const rapidjson::Value& v) {
         p.dateOfDeath = helper::getOptString(v, "deceasedDateTime");
         // A date of death is enough to count as deceased, whatever the flags say. A text counts
         // under "deceased" only, not under "deceasedBoolean".
         p.deceased = !p.dateOfDeath.empty() || deceasedFlag(v, "deceasedBoolean", false) ||
                      deceasedFlag(v, "deceased", true);
     },
     [](Patient& p, const Patient& s) {
         // Date and flag are kept or replaced together: a later document with just
         // "deceasedBoolean": false also clears a stored date of death.
         p.dateOfDeath = s.dateOfDeath;
         p.deceased = s.deceased;
     }},
    {"gender", writtenAs("gender", aText()),
     [](Patient& p, const rapidjson::Value& v) {
         p.gender = Patient::genderFromString(helper::getOptString(v, "gender"));
     },
     [](Patient& p, const Patient& s) { p.gender = s.gender; }},
    {"race", writtenAs("race", aText()),
     [](Patient& p, const rapidjson::Value& v) { p.race = helper::getOptString(v, "race"); },
     [](Patient& p, const Patient& s) { p.race = s.race; }},
    {"telecom",
     writtenAs("telecom", arrayOf(objectWith({{"system", aText()}, {"use", aText()}, {"value", aText()}}))),
     [](Patient& p, const rapidjson::Value& v) {
         p.phoneHome = telecomWhere(v, "phone", "home");
         p.phoneWork = telecomWhere(v, "phone", "work");
         // Phones with another use or none are looked at only when neither a home nor a work phone
         // is found: a lone "mobile" number ends up as phoneHome, but is left out beside a work
         // number.
         if (p.phoneHome.empty() && p.phoneWork.empty())
             p.phoneHome = telecomWhere(v, "phone", nullptr);
         p.email = telecomWhere(v, "email", nullptr);
     },
     [](Patient& p, const Patient& s) {
         p.phoneHome = s.phoneHome;
         p.phoneWork = s.phoneWork;
         p.email = s.email;
     }},
    {"address",
     writtenAs("address", arrayOf(objectWith({{"line", arrayOf(aText())},
                                              {"city", aText()},
                                              {"state", aText()},
                                              {"postalCode", aText()},
                                              {"country", aText()}}))),
     [](Patient& p, const rapidjson::Value& v) {
         // The parts are appended one by one, so the text has to start empty. Parts that are not
         // set leave no blank line: "12 Main St", no city and "IL" give "12 Main St\nIL". Only the
         // first address and its first line are read.
         p.address.clear();
         for (const char* path : {"address/0/line/0", "address/0/city", "address/0/state",
                                  "address/0/postalCode", "address/0/country"})
             helper::appendNotEmpty(&p.address, helper::getOptString(v, path), "\n");
     },
     [](Patient& p, const Patient& s) { p.address = s.address; }},
    {"photo", writtenAs("photo", objectWith({{"data", aText()}})),
     [](Patient& p, const rapidjson::Value& v) {
         // "photo" is taken as a single object, and only its image bytes are read from it; the
         // other fields of the attachment stay as they were.
         p.photo.data = base64::decode(helper::getOptString(v, "photo/data"));
     },
     [](Patient& p, const Patient& s) { p.photo = s.photo; }},
};

// No entry has a `keep`: practitioners are read whole from each document and not completed from a
// stored row.
const MemberReader<Practitioner> practitionerMembers[] = {
    {"kivoId", writtenAs("kivoId", aText()),
     [](Practitioner& p, const rapidjson::Value& v) { p.kivoId = helper::getOptString(v, "kivoId"); },
     nullptr},
    {"name", writtenAs("name", humanNames()),
     [](Practitioner& p, const rapidjson::Value& v) {
         p.firstName = helper::getOptString(v, "name/0/given/0");
         p.middleName = helper::getOptString(v, "name/0/given/1");
         p.lastName = helper::getOptString(v, "name/0/family/0");
     },
     nullptr},
    {"identifier", writtenAs("identifier", identifiers()),
     [](Practitioner& p, const rapidjson::Value& v) {
         p.hl7Id = identifierWhere(v, "system", physicianIdSystem);
     },
     nullptr},
};

// With a null `read` the entry sets nothing; it is listed so that membersRead() names the member
// and its type is checked before a merge.
const MemberReader<LocationHl7> locationMembers[] = {
    // Read from each part's contained Location by LocationHl7::fromJson.
    {"name", writtenAs("name", aText()), nullptr, nullptr},
};

// The entries expect a fresh encounter: participants are added to the set without clearing it, and
// an absent patient reference leaves `patient` untouched.
const MemberReader<Encounter> encounterMembers[] = {
    {"identifier", writtenAs("identifier", identifiers()),
     [](Encounter& e, const rapidjson::Value& v) {
         e.alternateVisitId = identifierWhere(v, "system", alternateVisitIdSystem);
         e.preadmitNumber = identifierWhere(v, "system", preadmitNumberSystem);
         e.visitNumber = identifierWhere(v, "system", visitNumberSystem);
     },
     nullptr},
    {"period", writtenAs("period", objectWith({{"start", aText()}, {"end", aText()}})),
     [](Encounter& e, const rapidjson::Value& v) {
         e.periodStart = helper::getOptString(v, "period/start");
         e.periodEnd = helper::getOptString(v, "period/end");
     },
     nullptr},
    {"status", writtenAs("status", aText()),
     [](Encounter& e, const rapidjson::Value& v) {
         e.status = Encounter::statusFromString(helper::getOptString(v, "status"));
     },
     nullptr},
    {"patient", writtenAs("patient", aReference()),
     [](Encounter& e, const rapidjson::Value& v) {
         std::string reference = helper::getOptString(v, "patient/reference");
         if (reference.empty())
             return;
         // The lookup has already taken the '#' off, so the branch without a contained resource
         // stores the bare id. A reference such as "Patient/12" that matches nothing contained is
         // kept as it came.
         if (const rapidjson::Value* contained = containedResource(v, &reference)) {
             e.patient = Patient::fromJson(*contained);
             // A contained resource of another type gives an empty patient, and the flag stays
             // false to tell that apart from a patient really read.
             e.patientContained = isResource(*contained, "Patient");
         } else {
             e.patient.uuid = reference;
         }
     },
     nullptr},
    {"participant",
     writtenAs("participant",
               arrayOf(objectWith({{"individual", aReference()}, {"type", codeableConcept()}}))),
     [](Encounter& e, const rapidjson::Value& v) {
         // One member per role, in the order of the codes; members of other
         // roles (such as the primary performer) are not part of a care team.
         for (int index = Participant::Unknown; index <= Participant::Referring; ++index) {
             // The loop counts through the enum's values, 0 to 4, and relies on them having no
             // gaps; a new role must follow Referring and move the loop's end.
             const auto type = static_cast<Participant::Type>(index);
             const std::string code = Participant::typeToString(type);
             // The selector gives one reference per code, so of two "CON" entries one consultant
             // is taken. Entries without a reference are passed over.
             std::string reference = helper::optStringInObjectArrayWhereSelector(
                 v, "individual/reference", "participant", "type/coding/0/code", code.c_str());
             if (reference.empty())
                 continue;
             Participant participant;
             // Only the code is set; typeText, the role as shown to users, stays empty here.
             participant.type = type;
             if (const rapidjson::Value* contained = containedResource(v, &reference))
                 participant.practitioner = Practitioner::fromJson(*contained);
             else
                 participant.practitioner.uuid = reference;
             // The set is ordered by practitioner, so someone listed in two roles goes in once,
             // under the lower code: as "ADM" and "ATND", they stay Admitting, since the second
             // insert does nothing.
             e.participants.insert(std::move(participant));
         }
     },
     nullptr},
    {"location", writtenAs("location", arrayOf(objectWith({{"location", aReference()}}))),
     [](Encounter& e, const rapidjson::Value& v) { e.location = LocationHl7::fromJson(v); }, nullptr},
};

// What names and holds resources: every resource's type and id, and the
// resources an encounter contains.
std::vector<Field> frameOf(const char* resourceType)
{
    // These fields are kept out of the member lists, so carriedMembers does not report them and
    // memberOfKey gives them back unchanged.
    std::vector<Field> frame = {{"resourceType", aText()}, {"id", aText()}};
    // The string_view makes this a comparison of the text; == on two char pointers would compare
    // addresses.
    if (std::string_view(resourceType) == "Encounter")
        frame.push_back({"contained", arrayOf(ofTypes(Shape::Resource))});
    return frame;
}

// Taking the array by reference lets the compiler deduce its length, so an entry added to a table
// is picked up without a count to maintain.
template <typename Record, std::size_t count>
std::vector<ReadMember> listOf(const MemberReader<Record> (&members)[count])
{
    std::vector<ReadMember> list;
    for (const MemberReader<Record>& member : members)
        list.push_back({member.name, member.forms});
    return list;
}

template <typename Record, std::size_t count>
void readMembers(Record& record, const rapidjson::Value& resource,
                 const MemberReader<Record> (&members)[count])
{
    for (const MemberReader<Record>& member : members)
        if (member.read)
            member.read(record, resource);
}

} // namespace

// Built on the first call and kept until the program ends, so references into it stay valid. The
// tables it copies are filled during static initialization, so initializers in other source files
// must not call this.
const std::vector<ReadMembers>& membersRead()
{
    static const std::vector<ReadMembers> members = {
        {"Encounter", frameOf("Encounter"), listOf(encounterMembers)},
        {"Patient", frameOf("Patient"), listOf(patientMembers)},
        {"Practitioner", frameOf("Practitioner"), listOf(practitionerMembers)},
        {"Location", frameOf("Location"), listOf(locationMembers)},
    };
    return members;
}

// For a Patient, "deceasedBoolean" gives "deceased[x]" and "birthDate" gives itself. "deceasedAge"
// gives "deceased[x]" too although no reader takes it, which is how the check notices such a form
// and refuses it.
std::string memberOfKey(const std::string& resourceType, const std::string& key)
{
    for (const ReadMembers& resource : membersRead()) {
        if (resource.resourceType != resourceType)
            continue;
        for (const ReadMember& read : resource.members) {
            const std::string& member = read.name;
            if (member == key)
                return member;
            // A choice of types: the element's name followed by the type's.
            static const std::string choice = "[x]";
            if (member.size() > choice.size() &&
                member.compare(member.size() - choice.size(), choice.size(), choice) == 0) {
                // "deceased[x]" has 11 characters, 3 of them the suffix, so the stem is the first
                // 8. The key must begin with it and then end or go on with a capital:
                // "deceasedDateTime" matches, "deceasedness" does not. A key shorter than the stem
                // already compares unequal, so key[stem] is read only where it exists. The cast is
                // needed because isupper is undefined for negative values.
                const std::size_t stem = member.size() - choice.size();
                if (key.compare(0, stem, member, 0, stem) == 0 && key.size() >= stem &&
                    (key.size() == stem || std::isupper(static_cast<unsigned char>(key[stem]))))
                    return member;
            }
        }
    }
    return key;
}

// Presence alone counts, not the value: "birthDate": "" is carried and so empties the stored date.
// Several forms of one choice yield a single name.
std::set<std::string> carriedMembers(const rapidjson::Value& resource)
{
    std::set<std::string> carried;
    if (!resource.IsObject())
        return carried;
    // A resource without a type, or with one no reader takes, matches no list and gives an empty
    // set, by which a merge keeps every stored member.
    const std::string type = helper::getOptString(resource, "resourceType");
    for (const ReadMembers& read : membersRead()) {
        if (read.resourceType != type)
            continue;
        for (auto key = resource.MemberBegin(); key != resource.MemberEnd(); ++key) {
            const std::string member =
                memberOfKey(type, std::string(key->name.GetString(), key->name.GetStringLength()));
            // memberOfKey returns unknown keys unchanged, so its result must still be looked up:
            // "contact" comes back as "contact" and is dropped here.
            if (std::any_of(read.members.begin(), read.members.end(),
                            [&member](const ReadMember& listed) { return listed.name == member; }))
                carried.insert(member);
        }
    }
    return carried;
}

Patient Patient::fromJson(const rapidjson::Value& value)
{
    return guarded<Patient>("Patient", [&value] {
        Patient patient;
        if (!isResource(value, "Patient"))
            return patient;
        // The id is read apart from the table because it names the record and is not merged as a
        // member.
        patient.uuid = helper::getOptString(value, "id");
        readMembers(patient, value, patientMembers);
        return patient;
    });
}

// To be called on a patient just read from the document, with the result of carriedMembers for
// that same document: with {"name"}, the names stay as read and the other members come from
// `stored`. The row id, uuid and lastUpdateReason are left to the caller.
void Patient::keepWhatWasNotCarried(const Patient& stored, const std::set<std::string>& carried)
{
    for (const MemberReader<Patient>& member : patientMembers)
        if (!carried.count(member.name))
            member.keep(*this, stored);
    // What no reader takes is only ever the stored value.
    insurance = stored.insurance;
    nationality = stored.nationality;
    language = stored.language;
    maritalStatus = stored.maritalStatus;
}

Practitioner Practitioner::fromJson(const rapidjson::Value& value)
{
    return guarded<Practitioner>("Practitioner", [&value] {
        Practitioner practitioner;
        if (!isResource(value, "Practitioner"))
            return practitioner;
        practitioner.uuid = helper::getOptString(value, "id");
        readMembers(practitioner, value, practitionerMembers);
        return practitioner;
    });
}

// Takes the whole encounter, since the references are in its "location" and the texts in its
// "contained" resources.
LocationHl7 LocationHl7::fromJson(const rapidjson::Value& encounter)
{
    return guarded<LocationHl7>("LocationHl7", [&encounter] {
        LocationHl7 location;
        // A "location" says where the encounter is now: a part it does not
        // refer to is no longer set, whatever Location is still contained.
        std::set<std::string> referred;
        // Asks whether the key is there, not whether it holds anything: an empty "location" array
        // refers to no part and clears them all, while a missing one lets all contained parts
        // count.
        const bool listed = encounter.IsObject() && encounter.HasMember("location");
        if (const rapidjson::Value* entries = helper::optArray(encounter, "location")) {
            for (const rapidjson::Value& entry : entries->GetArray()) {
                std::string reference = helper::getOptString(entry, "location/reference");
                // Contained ids have no '#', so it goes before the reference is compared with the
                // part ids.
                if (!reference.empty() && reference[0] == '#')
                    reference.erase(0, 1);
                referred.insert(reference);
            }
        }
        // Each part names the string it fills by a member pointer, so this loop needs no case per
        // part. A part that is referred to but has no contained Location reads as empty.
        for (const Part& part : parts())
            if (!listed || referred.count(part.id))
                location.*part.text = helper::optStringInObjectArrayWhereSelector(encounter, "name",
                                                                                  "contained", "id", part.id);
        return location;
    });
}

// `receivedText` is copied into rawJson without being compared with `value`, so the caller must
// pass the text that `value` was parsed from. A document of another type returns before that, with
// rawJson empty.
Encounter Encounter::fromJson(const rapidjson::Value& value, const std::string* receivedText)
{
    return guarded<Encounter>("Encounter", [&value, receivedText] {
        Encounter encounter;
        if (!isResource(value, "Encounter"))
            return encounter;
        encounter.uuid = helper::getOptString(value, "id");
        readMembers(encounter, value, encounterMembers);
        if (receivedText)
            encounter.rawJson = *receivedText;
        return encounter;
    });
}

} // namespace fhir
