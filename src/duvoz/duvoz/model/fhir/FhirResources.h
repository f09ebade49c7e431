#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace kx {
struct KivoUser;
}

// The clinical records of care channels: patients, encounters and their care
// teams, as plain values read from the FHIR (DSTU2) documents the service
// sends. Texts are UTF-8; an empty text is a value not set. Dates keep the
// text that arrived; only Patient::age reads one.
namespace fhir {

// Every writer appends one value to a compact UTF-8 writer its caller owns,
// positioned where a value may start.
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Identifier systems shared by reading and writing. The first five are the
// service operator's own; the last two are the standard code systems.
extern const char* const hl7IdSystem;
extern const char* const alternatePatientIdSystem;
extern const char* const visitNumberSystem;
extern const char* const alternateVisitIdSystem;
extern const char* const preadmitNumberSystem;
extern const char* const physicianIdSystem;       // "HL7-physician-id"
extern const char* const identifierTypeSystem;    // HL7 v2 table 0203
extern const char* const participationTypeSystem; // HL7 v3 ParticipationType

// --- What the readers take from a document, member by member ---
//
// A document received for a record that is stored is merged into it member
// by member: a member the document carries sets the record's values, to
// empty or false too; a member it leaves out keeps what was stored; members
// no reader takes stay in the stored document as they came. Members are
// named as the FHIR elements are: "deceased[x]" is the choice of
// "deceasedBoolean", "deceasedDateTime" and the older "deceased", which
// replace one another.
//
// Each member is listed with the JSON type it is read in, down to the
// members of its elements. A received document in which one of them has
// another type, an object carries a key twice, or a contained resource is no
// resource is refused whole (refusalOf): a value of the wrong type is never
// read as empty and merged over the stored one.

struct Field;

// The JSON types a value may have, and what the readers take from inside it.
struct Shape
{
    enum Type : unsigned {
        Text = 1,
        Boolean = 2,
        Number = 4,
        Object = 8,
        Array = 16,
        // An object read as the resource its "resourceType" names.
        Resource = 32,
    };
    unsigned types = 0;
    std::vector<Field> members; // of an object: the members read from it
    std::vector<Shape> items;   // of an array: the one shape of its elements
};

struct Field
{
    std::string key;
    Shape shape;
};

// A member as the readers take it: its name, and each key it is written
// under (one, or every form of a choice) with its shape.
struct ReadMember
{
    std::string name;
    std::vector<Field> forms;
};

// The members a resource type's reader takes values from, the resource id
// aside (it names the record). The merge walks these lists, and so do its
// tests. `frame` holds what names and holds resources ("resourceType", "id",
// "contained"): checked as the members are, merged apart from them.
struct ReadMembers
{
    std::string resourceType;
    std::vector<Field> frame;
    std::vector<ReadMember> members;
};
const std::vector<ReadMembers>& membersRead();
// The member of the resource type that the JSON key is, or is a choice of;
// the key itself for a member no reader takes.
std::string memberOfKey(const std::string& resourceType, const std::string& key);
// The members of membersRead() the resource (a JSON object) carries.
std::set<std::string> carriedMembers(const rapidjson::Value& resource);

// Objects and arrays nested deeper than this are refused.
constexpr int maxNestingDepth = 512;
// The most bytes of JSON text one clinical record may take: as it arrives
// (a document, the attachment of a chat that carries one, once decrypted)
// and as it is kept, merged with those before it. The largest the service
// and its tests send is a few KB (a patient's photo is a 70-pixel JPEG); a
// bigger one is refused before it is decrypted, read or stored, since every
// later update and care-team change reads and writes the stored text whole.
constexpr std::size_t maxRecordBytes = 256 * 1024;

// The one reading of a FHIR text, for the readers and the merge alike:
// strict JSON in UTF-8 with nothing after the value, of at most
// maxRecordBytes. Null with the reason in `error` (when given) for any other
// text; a text past the bound is not looked at.
std::unique_ptr<rapidjson::Document> parseDocument(const std::string& text, std::string* error = nullptr);
// Why a received resource cannot be taken as it stands: a key twice in one
// object (two readers of JSON take different ones), nesting deeper than
// maxNestingDepth, no resource, or a member of membersRead() of another type
// than listed, in it or in a resource it contains. Empty when it can.
// The reason names members by their place, never by a value.
std::string refusalOf(const rapidjson::Value& resource);
// The first part of refusalOf, for any value: where an object holds a key
// twice or nesting passes maxNestingDepth; empty when neither. A record that
// carries documents is held to it whole before it is taken apart by a reader
// that would keep one of the two.
std::string ambiguityOf(const rapidjson::Value& value);

// A calendar date of the local zone.
struct LocalDate
{
    int year = 0;
    int month = 0; // 1-12
    int day = 0;   // 1-31
};
using TodayFunction = LocalDate (*)();
// Where ages take today's date from: the local date unless a test put a
// fixed one in; null puts the local date back. Safe from any thread.
void setTodayFunction(TodayFunction today);
LocalDate today();

// A patient's gender as the letter's character code, which is what the
// patient table stores.
enum class Gender : char { Female = 'F', Male = 'M', Other = 'O', Unknown = 'U' };

// A FHIR Attachment; for a photo, `data` holds the image file's bytes.
struct Attachment
{
    std::string contentType;
    std::string data; // decoded bytes
    std::string url;
    uint32_t size = 0; // 0 = not given
    std::string hash;

    bool isEmpty() const { return data.empty() && url.empty(); }

    static Attachment fromJson(const rapidjson::Value& value);
    void serialize(JsonWriter& writer) const;
};

// A patient of the EMR, as a care channel, a patient search or an EMR upload
// names them.
struct Patient
{
    uint32_t id = 0;  // row of fhir_patient; 0 = not stored
    std::string uuid; // FHIR resource id
    std::string hl7Id;
    std::string alternatePatientId;
    std::string firstName;
    std::string middleName;
    std::string lastName;
    std::string dateOfBirth; // "yyyy-MM-dd", possibly followed by a time
    std::string dateOfDeath;
    bool deceased = false;
    Gender gender = Gender::Unknown;
    std::string race;
    std::string phoneHome;
    std::string phoneWork;
    std::string email;
    std::string insurance;
    std::string address;              // lines joined with "\n"
    std::string masterPatientIndex;   // identifier type "PT"
    std::string medicalRecordNumber;  // "MR"
    std::string patientAccountNumber; // "AN"
    std::string socialSecurityNumber; // "SS"
    std::string driversLicenseNumber; // "DL"
    std::string nationality;
    std::string language;
    std::string maritalStatus;
    Attachment photo;
    std::string lastUpdateReason; // "fhir-insert", "fhir-update"

    bool isEmpty() const { return id == 0 && uuid.empty() && hl7Id.empty(); }
    // Whole years up to today(); 0 without a readable birth date or for one
    // still to come.
    int age() const;
    // "Doe, John Q."
    std::string fullName() const;
    // "45M": the age above 0 and the gender letter, each when known.
    std::string demographicsText() const;
    // "Doe, John Q. 45M".
    std::string displayName() const;
    // The full name and "(uuid: ...)"; for log lines.
    std::string toLogString() const;

    // Whether an HL7-fed patient has what it needs. Each missing item adds its
    // message to `error` (when given), the messages joined by ", "; with
    // `stopAtFirstError` only the first missing item is reported.
    bool isValidFromHl7(std::string* error = nullptr, bool stopAtFirstError = false) const;

    // By the first letter, any case: "female", "M", "o"; else Unknown.
    static Gender genderFromString(const std::string& text);
    // "female", "male", "other", else "unknown".
    static std::string genderToString(Gender gender);

    // A "Patient" resource; a default patient for any other document.
    static Patient fromJson(const rapidjson::Value& value);
    // The values of every member not in `carried` (names of membersRead())
    // taken from `stored`: a document that left them out says nothing of them.
    void keepWhatWasNotCarried(const Patient& stored, const std::set<std::string>& carried);
    // With `leaveOpen` the object is not closed, so that the caller can add
    // members and close it.
    void serialize(JsonWriter& writer, bool leaveOpen = false) const;

    // The patient of the care channel whose encounter has the uuid (the
    // conversation's uuid); an empty patient when there is none or on error.
    static Patient ofEncounter(const std::string& encounterUuid, SQLite::Database& database);
};

// A care-team member.
struct Practitioner
{
    uint32_t id = 0;  // local row; 0 = none
    std::string uuid; // FHIR resource id
    std::string firstName;
    std::string middleName;
    std::string lastName;
    std::string hl7Id;  // identifier of physicianIdSystem
    std::string kivoId; // the member's user id of the messaging service

    Practitioner() = default;
    // The member as the roster knows them: uuid and kivoId are the kivo id.
    explicit Practitioner(const kx::KivoUser& user);

    bool isEmpty() const { return uuid.empty() && hl7Id.empty() && kivoId.empty(); }
    // Members are told apart by kivo id; members without one (from an outside
    // record) by their resource id, so two of them never count as one.
    bool operator<(const Practitioner& other) const;
    bool operator==(const Practitioner& other) const;
    bool operator!=(const Practitioner& other) const { return !(*this == other); }

    // A "Practitioner" resource; a default practitioner for any other document.
    static Practitioner fromJson(const rapidjson::Value& value);
    // The "Practitioner" resource, its id being referenceId().
    void serialize(JsonWriter& writer) const;
    // The id a care team refers to this member by: the resource id, or the
    // kivo id (then the HL7 id) of a member without one, so that the
    // reference always names the contained resource.
    const std::string& referenceId() const;
};

// One member of an encounter's care team in one role.
struct Participant
{
    // HL7 v3 ParticipationType codes.
    enum Type : int32_t { Unknown = 0, Admitting = 1, Attending = 2, Consulting = 3, Referring = 4 };

    Type type = Unknown;
    std::string typeText; // the role as shown to users, e.g. "Attending Physician"
    Practitioner practitioner;

    bool isEmpty() const { return practitioner.isEmpty(); }
    // Ordered as their practitioners: a care team holds each member once.
    bool operator<(const Participant& other) const { return practitioner < other.practitioner; }
    // The same member in the same shown role; the code is not compared.
    bool operator==(const Participant& other) const
    {
        return practitioner == other.practitioner && typeText == other.typeText;
    }
    bool operator!=(const Participant& other) const { return !(*this == other); }

    // "UNKNOWN", "ADM", "ATND", "CON", "REF"; "UNKNOWN" for any other value.
    static std::string typeToString(Type type);
    // The exact (case-sensitive) code; Unknown for any other text.
    static Type typeFromString(const std::string& code);
    // Keeps the text and derives the type from a physician's or doctor's
    // role: "Attending Physician" is Attending, "Attending nurse" Unknown.
    void setTypeFromText(const std::string& text);

    // The encounter's "participant" entry, and the practitioner it refers to
    // as a contained resource; an empty participant writes nothing.
    void serialize(JsonWriter& writer) const;
    void serializeContained(JsonWriter& writer) const;
};

using Participants = std::set<Participant>;

// Where an encounter takes place, in the six HL7 location parts.
struct LocationHl7
{
    std::string pointOfCare;
    std::string room;
    std::string bed;
    std::string facility;
    std::string building;
    std::string floor;

    // The parts with the ids of the contained Location resources that carry
    // them, in the order they are written.
    struct Part
    {
        std::string LocationHl7::*text;
        const char* id;
    };
    static const std::vector<Part>& parts();

    bool isEmpty() const;
    // "Main, B, floor #3, room #12, bed A"; the point of care is left out.
    std::string singleLineString() const;

    // The parts an Encounter's "location" refers to, each the name of the
    // contained Location of the part's id, and every other part empty;
    // without a "location", the parts of every such contained Location.
    static LocationHl7 fromJson(const rapidjson::Value& encounter);
    // The "location" array of an encounter: a reference to each part that
    // is set (null for an empty location); serializeContained writes the
    // Location resources they refer to, one per part that is set.
    void serialize(JsonWriter& writer) const;
    void serializeContained(JsonWriter& writer) const;
};

// The record behind a care channel: its uuid is the conversation's.
struct Encounter
{
    enum Status : int32_t {
        Unknown = 0,
        Planned = 1,
        Arrived = 2,
        InProgress = 3,
        OnLeave = 4,
        Finished = 5,
        Cancelled = 6,
    };

    uint32_t id = 0; // local row; 0 = not stored
    std::string uuid;
    std::string visitNumber;
    std::string alternateVisitId;
    std::string preadmitNumber;
    Patient patient;
    // Whether `patient` was read from a Patient resource the document
    // contains; a reference to nothing else gives a patient of its id only.
    // Not stored.
    bool patientContained = false;
    std::string periodStart;
    std::string periodEnd;
    Status status = Unknown;
    Participants participants;
    LocationHl7 location;
    // The documents received for this encounter, merged (mergedRawJson), so
    // that the care team can be rewritten in it without losing what this
    // record does not hold.
    std::string rawJson;
    std::string lastUpdateReason;

    bool isEmpty() const
    {
        return id == 0 && uuid.empty() && visitNumber.empty() && alternateVisitId.empty() &&
               preadmitNumber.empty();
    }

    // The FHIR status text; empty for Unknown and any other value.
    static std::string statusToString(Status status);
    // The exact (case-sensitive) text; Unknown for any other.
    static Status statusFromString(const std::string& text);

    // At least one visit identifier, and with `checkPatient` a valid patient
    // first; messages as Patient::isValidFromHl7.
    bool isValidFromHl7(bool checkPatient, std::string* error = nullptr, bool stopAtFirstError = false) const;
    // The line under a care channel in the roster: "45M, Floor 3, Room 12".
    std::string summaryTextForRecentsList() const;

    // An "Encounter" resource with its contained patient and practitioners;
    // a default encounter for any other document. `receivedText`, when given,
    // becomes rawJson.
    static Encounter fromJson(const rapidjson::Value& value, const std::string* receivedText = nullptr);
    // The "Encounter" resource with the patient, the locations and the care
    // team contained; id, uuid, status and rawJson are not written.
    void serialize(JsonWriter& writer) const;
    // rawJson with the care team replaced and everything else the service
    // put into it kept. The team's chat stands for the members with a kivo
    // id: a contained practitioner with a kivo id (or the id of a member of
    // `team`) who is on `team` stays as it was, every member of it, and so
    // do the participant entries that refer to it, only their "type" set to
    // the member's role when that changed; one who is not goes with the
    // entries that refer to it; a member of `team` with no practitioner in
    // the document comes in with a new one. Practitioners of the EMR without
    // a kivo id and entries that refer to anything else stay. "controller"
    // and "encounter" go. Members come out sorted by key. Empty when rawJson
    // is no JSON (or the text null).
    std::string rawJsonWithReplacedParticipants(const Participants& team) const;
    // rawJson with `received`, a later document of this encounter, merged
    // into it: each resource (the encounter, a contained resource of the
    // same type and id) member by member as membersRead() names them; a
    // contained resource the received document adds comes in; a contained
    // practitioner (location) that only rawJson held goes when the received
    // care team ("location") no longer refers to it. `received` as it is
    // when rawJson is no JSON object of an Encounter; the empty text when
    // `received` is no Encounter or is refused (refusalOf). Both texts are
    // read as parseDocument reads them.
    std::string mergedRawJson(const std::string& received) const;
};

} // namespace fhir
