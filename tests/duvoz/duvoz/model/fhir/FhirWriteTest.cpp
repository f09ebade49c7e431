/*
 * Checks the JSON that FHIR encounters, patients and participants serialize to, and how a stored
 * encounter's raw JSON is rewritten for a new care team. The first tests build records in memory,
 * turn them into text and compare it directly, after parsing, or by reading it back into an
 * Encounter. The later ones start from one received document and replace its team. rapidjson does
 * the writing and feeds the reader, while nlohmann parses results for comparison.
 */
#include "duvoz/duvoz/model/fhir/FhirResources.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <set>
#include <string>

namespace {

using fhir::Encounter;
using fhir::Gender;
using fhir::Participant;
using fhir::Patient;
using nlohmann::json;

// Runs the record's own serialize into a buffer and returns the text. The buffer is declared
// before the writer because the writer only refers to it. A record that writes nothing gives an
// empty string.
template <typename Record> std::string written(const Record& record)
{
    rapidjson::StringBuffer buffer;
    fhir::JsonWriter writer(buffer);
    record.serialize(writer);
    return buffer.GetString();
}

// Parses with exceptions switched off, so bad text comes back as a discarded value. The check is
// not fatal: the test is marked failed with the text shown, and the discarded value is still
// returned.
json parsed(const std::string& text)
{
    json value = json::parse(text, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << text;
    return value;
}

// Gives the practitioner the same string as uuid and as kivoId, so a reference to #u7 cannot show
// which of the two was used. Tests that must tell them apart set the fields themselves.
Participant member(const std::string& kivoId, Participant::Type type, const std::string& text,
                   const std::string& lastName = std::string())
{
    Participant participant;
    participant.practitioner.uuid = kivoId;
    participant.practitioner.kivoId = kivoId;
    participant.practitioner.lastName = lastName;
    participant.type = type;
    participant.typeText = text;
    return participant;
}

// Every local reference ("#id") of the document names a contained resource;
// "#" alone is the document itself.
void expectReferencesResolve(const json& document)
{
    std::set<std::string> ids;
    for (const json& resource : document.value("contained", json::array()))
        if (resource.contains("id"))
            ids.insert(resource["id"].get<std::string>());
    std::function<void(const json&)> visit = [&](const json& value) {
        if (value.is_object()) {
            const auto reference = value.find("reference");
            if (reference != value.end() && reference->is_string()) {
                const std::string target = reference->get<std::string>();
                // The size test skips a bare #, and the first character skips Practitioner/77,
                // which points outside the document. #old-2 is looked up as old-2.
                if (target.size() > 1 && target[0] == '#') {
                    EXPECT_TRUE(ids.count(target.substr(1))) << "dangling " << target;
                }
            }
        }
        // Iterating an object gives its member values, so references are found at any depth, in
        // arrays and objects alike.
        if (value.is_structured())
            for (const json& element : value)
                visit(element);
    };
    visit(document);
}

TEST(FhirWriteTest, ADefaultEncounterWritesOnlyItsPatientReference)
{
    // Exact text, so member order counts too. The contained patient has no id here, hence the bare
    // #.
    EXPECT_EQ(written(Encounter()),
              R"({"resourceType":"Encounter","contained":[{"resourceType":"Patient"}],"patient":{"reference":"#"}})");
}

TEST(FhirWriteTest, PatientMembersAreWrittenOnlyWhenSet)
{
    struct Case
    {
        const char* name;
        Patient patient;
        const char* expected;
    };
    Patient identified;
    identified.hl7Id = "H-1";
    identified.socialSecurityNumber = "123-45-6789";
    Patient deceased;
    deceased.deceased = true;
    // Only the date is set; the expected text still has deceased as true, so a date alone implies
    // it.
    Patient died;
    died.dateOfDeath = "2020-01-02";
    Patient workPhone;
    workPhone.phoneWork = "555-0100";
    workPhone.gender = Gender::Unknown;
    Patient sizedPhoto;
    sizedPhoto.photo.size = 10;
    Patient photo;
    photo.photo.contentType = "image/png";
    // Four raw bytes, written as base64: the first three give iVBO and the last one, padded, Rw==.
    photo.photo.data = std::string("\x89PNG", 4);
    Patient named;
    named.middleName = "Q";
    named.lastName = "Doe";
    named.gender = Gender::Female;
    const Case cases[] = {
        {"identifiers PI then SS", identified,
         R"({"resourceType":"Patient","identifier":[)"
         R"({"system":"urn:kivo:fhir:identifier:hl7-id","value":"H-1","type":{"coding":[{"system":"http://hl7.org/fhir/v2/0203","code":"PI"}]}},)"
         R"({"system":"http://hl7.org/fhir/v2/0203","value":"123-45-6789","type":{"coding":[{"system":"http://hl7.org/fhir/v2/0203","code":"SS"}]}}]})"},
        {"deceased without a date", deceased, R"({"resourceType":"Patient","deceased":true})"},
        {"deceased with a date", died,
         R"({"resourceType":"Patient","deceasedDateTime":"2020-01-02","deceased":true})"},
        {"only a work phone", workPhone,
         R"({"resourceType":"Patient","telecom":[{"system":"phone","use":"work","value":"555-0100"}]})"},
        {"a photo with only a size", sizedPhoto, R"({"resourceType":"Patient"})"},
        {"a photo with data", photo,
         R"({"resourceType":"Patient","photo":{"contentType":"image/png","data":"iVBORw=="}})"},
        {"names and gender", named,
         R"({"resourceType":"Patient","name":[{"given":["Q"],"family":["Doe"]}],"gender":"female"})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(written(c.patient), c.expected) << c.name;
}

TEST(FhirWriteTest, ParticipantTypeAndText)
{
    struct Case
    {
        Participant::Type type;
        const char* text;
        const char* expectedType;
    };
    // A known role writes its code, and an empty text falls back to that code, ATND. An unknown
    // role has no coding and falls back to UNKNOWN. The care-team rewrite differs: there an
    // unknown role without a text gets no type at all.
    const Case cases[] = {
        {Participant::Attending, "",
         R"({"coding":[{"system":"http://hl7.org/fhir/v3/ParticipationType","code":"ATND"}],"text":"ATND"})"},
        {Participant::Attending, "Attending Physician",
         R"({"coding":[{"system":"http://hl7.org/fhir/v3/ParticipationType","code":"ATND"}],"text":"Attending Physician"})"},
        {Participant::Unknown, "", R"({"text":"UNKNOWN"})"},
        {Participant::Unknown, "Charge Nurse", R"({"text":"Charge Nurse"})"},
    };
    for (const Case& c : cases) {
        const std::string text = written(member("u7", c.type, c.text));
        EXPECT_EQ(text, std::string(R"({"individual":{"reference":"#u7"},"type":)") + c.expectedType + "}");
    }
    EXPECT_EQ(written(Participant()), "") << "an empty participant writes nothing";
}

TEST(FhirWriteTest, AMemberWithoutAResourceIdIsReferencedByKivoId)
{
    Encounter encounter;
    encounter.patient.uuid = "pat-1";
    // The uuid stays empty, so both the contained id and the reference have to fall back to u9.
    Participant onlyKivoId;
    onlyKivoId.practitioner.kivoId = "u9";
    onlyKivoId.type = Participant::Consulting;
    encounter.participants.insert(onlyKivoId);
    const json document = parsed(written(encounter));
    EXPECT_EQ(document["participant"][0]["individual"]["reference"], "#u9");
    // Index 0 is the patient. The outer parentheses keep the commas inside the braces from being
    // read as further macro arguments.
    EXPECT_EQ(document["contained"][1], (json{{"resourceType", "Practitioner"}, {"id", "u9"}, {"kivoId", "u9"}}));
    expectReferencesResolve(document);
}

TEST(FhirWriteTest, LocationReferencesNameOnlyThePartsThatAreSet)
{
    Encounter encounter;
    encounter.patient.uuid = "pat-1";
    encounter.location.room = "12";
    encounter.location.floor = "3";
    const json document = parsed(written(encounter));
    EXPECT_EQ(document["location"], json::parse(R"([{"location":{"reference":"#location-room"}},)"
                                                R"({"location":{"reference":"#location-floor"}}])"));
    EXPECT_EQ(document["contained"][1],
              (json{{"resourceType", "Location"}, {"id", "location-room"}, {"name", "12"}}));
    // The patient, the room and the floor; the unset parts add nothing.
    EXPECT_EQ(document["contained"].size(), 3u);
    expectReferencesResolve(document);

    // On its own an empty location writes null, whereas an encounter without one leaves the
    // location member out, as the default encounter's text shows.
    rapidjson::StringBuffer buffer;
    fhir::JsonWriter writer(buffer);
    fhir::LocationHl7().serialize(writer);
    EXPECT_STREQ(buffer.GetString(), "null");
}

// Goes from record to text and back through Encounter::fromJson. Fields are compared one by one
// because some do not survive: uuid comes back empty and status as Unknown.
TEST(FhirWriteTest, AFullEncounterReadsBackEqualInEveryWrittenField)
{
    Encounter encounter;
    encounter.id = 4;
    encounter.uuid = "enc-1";
    encounter.status = Encounter::InProgress;
    encounter.visitNumber = "V-100";
    encounter.alternateVisitId = "ALT-3";
    encounter.preadmitNumber = "PA-7";
    encounter.periodStart = "2020-06-01T08:00:00Z";
    encounter.periodEnd = "2020-06-09";
    Patient& patient = encounter.patient;
    patient.uuid = "pat-1";
    patient.hl7Id = "H-1";
    patient.firstName = "Jane";
    patient.middleName = "Q";
    patient.lastName = "Doe <b>";
    patient.dateOfBirth = "1975-01-02";
    patient.dateOfDeath = "2021-03-04";
    patient.gender = Gender::Female;
    patient.race = "2106-3";
    patient.phoneHome = "555-0101";
    patient.phoneWork = "555-0102";
    patient.email = "jane@example.test";
    patient.masterPatientIndex = "MPI-1";
    patient.medicalRecordNumber = "MR-1";
    patient.socialSecurityNumber = "123-45-6789";
    patient.driversLicenseNumber = "DL-1";
    patient.patientAccountNumber = "AN-1";
    // Six bytes with a zero among them. Without the length the string would end at that zero and
    // hold four, and the test would miss data lost after it.
    patient.photo.data = std::string("\x89PNG\0\x01", 6);
    encounter.location = {"ICU", "12", "A", "Main", "B", "3"};
    // One member per role: the reader keeps one per role code.
    encounter.participants.insert(member("u1", Participant::Admitting, "Admitting Physician", "Roe"));
    encounter.participants.insert(member("u2", Participant::Attending, "Attending Physician", "Poe"));
    // No text is given for this role. typeText is not compared on return, since an empty one is
    // written as the role's code, as ATND is for Attending.
    encounter.participants.insert(member("u3", Participant::Consulting, "", "Loe"));
    encounter.participants.insert(member("u4", Participant::Referring, "", "Moe"));
    const std::string text = written(encounter);
    expectReferencesResolve(parsed(text));

    rapidjson::Document document;
    document.Parse(text.c_str());
    ASSERT_FALSE(document.HasParseError());
    const Encounter back = Encounter::fromJson(document);
    EXPECT_EQ(back.visitNumber, encounter.visitNumber);
    EXPECT_EQ(back.alternateVisitId, encounter.alternateVisitId);
    EXPECT_EQ(back.preadmitNumber, encounter.preadmitNumber);
    EXPECT_EQ(back.periodStart, encounter.periodStart);
    EXPECT_EQ(back.periodEnd, encounter.periodEnd);
    EXPECT_TRUE(back.uuid.empty()) << "id and status are not written";
    EXPECT_EQ(back.status, Encounter::Unknown);
    const Patient& read = back.patient;
    EXPECT_EQ(read.uuid, patient.uuid);
    EXPECT_EQ(read.hl7Id, patient.hl7Id);
    EXPECT_EQ(read.firstName, patient.firstName);
    EXPECT_EQ(read.middleName, patient.middleName);
    EXPECT_EQ(read.lastName, patient.lastName);
    EXPECT_EQ(read.dateOfBirth, patient.dateOfBirth);
    EXPECT_EQ(read.dateOfDeath, patient.dateOfDeath);
    EXPECT_TRUE(read.deceased);
    EXPECT_EQ(read.gender, patient.gender);
    EXPECT_EQ(read.race, patient.race);
    EXPECT_EQ(read.phoneHome, patient.phoneHome);
    EXPECT_EQ(read.phoneWork, patient.phoneWork);
    EXPECT_EQ(read.email, patient.email);
    EXPECT_EQ(read.masterPatientIndex, patient.masterPatientIndex);
    EXPECT_EQ(read.medicalRecordNumber, patient.medicalRecordNumber);
    EXPECT_EQ(read.socialSecurityNumber, patient.socialSecurityNumber);
    EXPECT_EQ(read.driversLicenseNumber, patient.driversLicenseNumber);
    EXPECT_EQ(read.patientAccountNumber, patient.patientAccountNumber);
    EXPECT_EQ(read.photo.data, patient.photo.data);
    EXPECT_EQ(back.location.pointOfCare, "ICU");
    EXPECT_EQ(back.location.room, "12");
    EXPECT_EQ(back.location.bed, "A");
    EXPECT_EQ(back.location.facility, "Main");
    EXPECT_EQ(back.location.building, "B");
    EXPECT_EQ(back.location.floor, "3");
    // Has to be fatal: the loop steps two containers together, and with more participants read
    // than written the iterator would run past the end.
    ASSERT_EQ(back.participants.size(), encounter.participants.size());
    auto original = encounter.participants.begin();
    for (const Participant& participant : back.participants) {
        EXPECT_EQ(participant.practitioner, original->practitioner);
        EXPECT_EQ(participant.practitioner.lastName, original->practitioner.lastName);
        EXPECT_EQ(participant.type, original->type);
        ++original;
    }
}

// --- The care-team rewrite ---------------------------------------------------

const char* const received = R"({"resourceType":"Encounter","id":"enc-1","status":"in-progress",
  "period":{"start":"2020-06-01"},"length":{"value":3},"controller":{"reference":"Organization/1"},
  "encounter":{"reference":"Encounter/0"},
  "patient":{"reference":"#pat-1"},
  "contained":[{"resourceType":"Patient","id":"pat-1"},
               {"resourceType":"Practitioner","id":"old-1","kivoId":"old-1"},
               {"resourceType":"Location","id":"location-room","name":"12"},
               {"resourceType":"Practitioner","id":"old-2","name":[{"family":["Reed"]}]}],
  "participant":[{"individual":{"reference":"#old-1"}},
                 {"individual":{"reference":"#old-2"},"type":{"text":"Referring Physician"}},
                 {"individual":{"reference":"Practitioner/77"}}],
  "location":[{"location":{"reference":"#location-room"}}]})";

// Only the uuid and the raw text are set. The encounter's own participants stay empty, so the team
// in a rewrite's result comes from the raw text and the argument.
Encounter stored(const std::string& text = received)
{
    Encounter encounter;
    encounter.uuid = "enc-1";
    encounter.rawJson = text;
    return encounter;
}

TEST(FhirWriteTest, TheRewriteReplacesTheCareTeamAndKeepsTheRest)
{
    fhir::Participants team;
    // Inserted before u1, yet u1 comes first in the result: the container's order decides, not the
    // order of insertion.
    team.insert(member("u2", Participant::Attending, "", "Poe"));
    Participant unknownRole = member("u1", Participant::Unknown, "");
    unknownRole.practitioner.firstName = "Al";
    unknownRole.practitioner.middleName = "B";
    team.insert(unknownRole);
    team.insert(Participant()); // empty: left out, not a null entry

    const json document = parsed(stored().rawJsonWithReplacedParticipants(team));
    const json original = json::parse(received);
    for (const char* kept : {"resourceType", "id", "status", "period", "length", "patient", "location"})
        EXPECT_EQ(document[kept], original[kept]) << kept;
    // Needed beside the loop above, because nlohmann's == treats 3 and 3.0 as equal.
    EXPECT_TRUE(document["length"]["value"].is_number_integer()) << "integers stay integers";
    EXPECT_FALSE(document.contains("controller"));
    EXPECT_FALSE(document.contains("encounter"));
    // The member of the team's chat goes; the referring physician without
    // an account and the record elsewhere are no part of the chat and stay.
    EXPECT_EQ(document["contained"], json::parse(R"([
        {"resourceType":"Patient","id":"pat-1"},
        {"resourceType":"Location","id":"location-room","name":"12"},
        {"resourceType":"Practitioner","id":"old-2","name":[{"family":["Reed"]}]},
        {"resourceType":"Practitioner","id":"u1","kivoId":"u1","name":[{"given":["Al","B"]}]},
        {"resourceType":"Practitioner","id":"u2","kivoId":"u2","name":[{"family":["Poe"]}]}])"));
    // Entries that stay keep their order and come first; the team follows. The contained list is
    // laid out the same way.
    EXPECT_EQ(document["participant"], json::parse(R"([
        {"individual":{"reference":"#old-2"},"type":{"text":"Referring Physician"}},
        {"individual":{"reference":"Practitioner/77"}},
        {"individual":{"reference":"#u1"}},
        {"individual":{"reference":"#u2"},
         "type":{"coding":[{"system":"http://hl7.org/fhir/v3/ParticipationType","code":"ATND"}],"text":"ATND"}}])"))
        << "a member of no role without a text gets no type";
    expectReferencesResolve(document);
}

TEST(FhirWriteTest, TheRewriteOfOddInput)
{
    struct Case
    {
        const char* name;
        const char* rawJson;
        const char* expected; // "" for the empty text
    };
    // Text that does not parse and a bare null give the empty text. An array is valid JSON but its
    // elements are lost: the result is an object with two empty lists. A contained member of the
    // wrong type is replaced by an empty list while n stays.
    const Case cases[] = {
        {"no JSON", "{\"resourceType\":", ""},
        {"empty", "", ""},
        {"the text null", "null", ""},
        {"an array", "[1,2]", R"({"contained":[],"participant":[]})"},
        {"contained that is no array", R"({"contained":"x","n":1})", R"({"contained":[],"n":1,"participant":[]})"},
    };
    for (const Case& c : cases) {
        const std::string text = stored(c.rawJson).rawJsonWithReplacedParticipants({});
        if (*c.expected)
            EXPECT_EQ(parsed(text), json::parse(c.expected)) << c.name;
        else
            EXPECT_EQ(text, "") << c.name;
    }
}

// An empty team still changes the document: old-1, the one received practitioner with a kivoId,
// loses both its resource and its participant entry.
TEST(FhirWriteTest, TheRewriteWithAnEmptyTeamLeavesOnlyWhatTheChatCannotHold)
{
    const json document = parsed(stored().rawJsonWithReplacedParticipants({}));
    EXPECT_EQ(document["participant"], json::parse(R"([
        {"individual":{"reference":"#old-2"},"type":{"text":"Referring Physician"}},
        {"individual":{"reference":"Practitioner/77"}}])"));
    for (const json& resource : document["contained"])
        EXPECT_FALSE(resource.contains("kivoId")) << resource.dump();
    // The patient, the room and old-2. The count matters because the loop above would also pass on
    // an empty list.
    EXPECT_EQ(document["contained"].size(), 3u);
}

// The team member's uuid equals the id of the outside practitioner old-2. Keeping both would leave
// two resources with one id and make #old-2 ambiguous, so the received resource and its
// participant entry both give way.
TEST(FhirWriteTest, ATeamMemberOfAnOutsidePractitionersIdTakesTheirPlace)
{
    fhir::Participants team;
    // The helper would set uuid and kivoId alike; here they differ, and the reference below
    // follows the uuid, #old-2, not u9.
    Participant member;
    member.practitioner.uuid = "old-2";
    member.practitioner.kivoId = "u9";
    team.insert(member);
    const json document = parsed(stored().rawJsonWithReplacedParticipants(team));
    int practitioners = 0;
    for (const json& resource : document["contained"])
        if (resource["resourceType"] == "Practitioner") {
            ++practitioners;
            EXPECT_EQ(resource["kivoId"], "u9") << "one resource per id";
        }
    EXPECT_EQ(practitioners, 1);
    EXPECT_EQ(document["participant"], json::parse(R"([
        {"individual":{"reference":"Practitioner/77"}},
        {"individual":{"reference":"#old-2"}}])"));
    expectReferencesResolve(document);
}

// Compares the raw text, since parsing into nlohmann's sorted objects would hide the order. z
// comes first in the input and last in the result, and the two added lists are sorted in among the
// rest.
TEST(FhirWriteTest, TheRewriteListsMembersSortedByKey)
{
    const std::string text = stored(R"({"z":1,"a":2})").rawJsonWithReplacedParticipants({});
    EXPECT_EQ(text, R"({"a":2,"contained":[],"participant":[],"z":1})");
}

} // namespace
