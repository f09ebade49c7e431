/*
 * Checks how FHIR JSON becomes patient, practitioner, encounter, attachment and location records.
 * The tests parse JSON text, hand the document to a record's fromJson and compare the fields,
 * often over a table of small documents. The largest case is an encounter whose patient, care team
 * and location parts sit in its "contained" list and are reached by reference. The others take
 * single rules apart: how a reference resolves, when two care team members are one, which of
 * several names, phones or identifiers wins, and what a document of the wrong kind gives.
 */
#include "LogCapture.h"
#include "duvoz/duvoz/model/fhir/FhirResources.h"
#include "duvoz/duvoz/util/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using fhir::Encounter;
using fhir::Gender;
using fhir::Participant;
using fhir::Patient;
using fhir::Practitioner;

// A parse error fails the test and shows the JSON, but the document is still returned because
// EXPECT does not stop. Parse copies the strings into the document, so the text passed in may go
// away afterwards. A rapidjson document can be moved but not copied, which is enough for this
// return.
rapidjson::Document parse(const std::string& json)
{
    rapidjson::Document document;
    document.Parse(json.c_str());
    EXPECT_FALSE(document.HasParseError()) << json;
    return document;
}

// The parsed document is a temporary that is gone when this returns, so the record has to hold its
// own text rather than point into the JSON.
Patient readPatient(const std::string& json)
{
    return Patient::fromJson(parse(json));
}

Encounter readEncounter(const std::string& json)
{
    return Encounter::fromJson(parse(json));
}

// A care channel's encounter as the service sends it: the patient, the care
// team and the location parts contained in it.
const std::string careChannel = std::string(R"({
  "resourceType": "Encounter",
  "id": "enc-1",
  "status": "in-progress",
  "identifier": [
    {"system": ")") + fhir::visitNumberSystem +
                                R"(", "value": "V-100",
     "type": {"coding": [{"system": "http://hl7.org/fhir/v2/0203", "code": "VN"}]}},
    {"system": ")" + fhir::preadmitNumberSystem +
                                R"(", "value": "PA-7"},
    {"system": ")" + fhir::alternateVisitIdSystem +
                                R"(", "value": "ALT-3"}
  ],
  "period": {"start": "2020-06-01T08:00:00Z", "end": "2020-06-09"},
  "patient": {"reference": "#p1"},
  "participant": [
    {"type": {"coding": [{"code": "PPRF"}]}, "individual": {"reference": "#pr-x"}},
    {"type": {"coding": [{"code": "CON"}], "text": "Consulting Doctor"}, "individual": {"reference": "#pr-2"}},
    {"type": {"coding": [{"code": "ATND"}]}, "individual": {"reference": "#pr-1"}},
    {"type": {"coding": [{"code": "ATND"}]}, "individual": {"reference": "#pr-3"}},
    {"type": {"coding": [{"code": "REF"}]}, "individual": {"reference": "pr-gone"}}
  ],
  "contained": [
    {"resourceType": "Patient", "id": "p1", "gender": "male", "birthDate": "1975-01-02",
     "name": [{"given": ["John", "Quinn"], "family": ["Doe"]}],
     "identifier": [{"system": ")" +
                                fhir::hl7IdSystem + R"(", "value": "H-1"}]},
    {"resourceType": "Practitioner", "id": "pr-1", "kivoId": "k1", "name": [{"given": ["Ann"], "family": ["Lee"]}],
     "identifier": [{"system": "HL7-physician-id", "value": "DR-9"}]},
    {"resourceType": "Practitioner", "id": "pr-2", "kivoId": "k2"},
    {"resourceType": "Practitioner", "id": "pr-3", "kivoId": "k3"},
    {"resourceType": "Practitioner", "id": "pr-x", "kivoId": "kx"},
    {"resourceType": "Location", "id": "location-facility", "name": "Main"},
    {"resourceType": "Location", "id": "location-building", "name": "B"},
    {"resourceType": "Location", "id": "location-floor", "name": "3"},
    {"resourceType": "Location", "id": "location-room", "name": "12"},
    {"resourceType": "Location", "id": "location-bed", "name": "A"},
    {"resourceType": "Location", "id": "location-point-of-care", "name": "ICU"}
  ],
  "location": [{"location": {"reference": "#location-facility"}}, {"location": {"reference": "#location-building"}},
               {"location": {"reference": "#location-floor"}}, {"location": {"reference": "#location-room"}},
               {"location": {"reference": "location-bed"}}, {"location": {"reference": "#location-point-of-care"}},
               {"location": {"display": "not read"}}]
})";

TEST(FhirReadTest, EncounterWithItsContainedPatientCareTeamAndLocation)
{
    // The document is kept in a variable because it is read twice: here with the received text as
    // second argument, and at the end without it.
    const rapidjson::Document document = parse(careChannel);
    const Encounter e = Encounter::fromJson(document, &careChannel);
    EXPECT_EQ(e.uuid, "enc-1");
    EXPECT_EQ(e.status, Encounter::InProgress);
    // The preadmit and alternate numbers carry nothing but a system, so the system has to tell
    // them apart. The visit number has the type code VN as well.
    EXPECT_EQ(e.visitNumber, "V-100");
    EXPECT_EQ(e.preadmitNumber, "PA-7");
    EXPECT_EQ(e.alternateVisitId, "ALT-3");
    // Both ends of the period stay text exactly as sent: the end has no time of day and gains
    // none.
    EXPECT_EQ(e.periodStart, "2020-06-01T08:00:00Z");
    EXPECT_EQ(e.periodEnd, "2020-06-09");
    EXPECT_EQ(e.rawJson, careChannel) << "the text as received";
    // The JSON's "id" goes into uuid; the numeric id is not read from the document and stays 0.
    EXPECT_EQ(e.id, 0u);

    EXPECT_EQ(e.patient.uuid, "p1");
    // The second given name, "Quinn", becomes the middle name and is shown as its initial.
    EXPECT_EQ(e.patient.fullName(), "Doe, John Q.");
    EXPECT_EQ(e.patient.hl7Id, "H-1");
    EXPECT_EQ(e.patient.gender, Gender::Male);

    // Each part is recognised by the id of its contained element: "location-floor" with the name
    // "3" becomes the floor. The bed is referred to without "#" and is found all the same, and the
    // last list entry, which has a display but no reference, adds nothing.
    EXPECT_EQ(e.location.singleLineString(), "Main, B, floor #3, room #12, bed A");
    EXPECT_EQ(e.location.pointOfCare, "ICU");

    // One member per role in the code table's order: the first ATND, the
    // CON, and the REF whose reference names nothing contained; PPRF is no role.
    ASSERT_EQ(e.participants.size(), 3u);
    // The members are walked in the order of the collection, not of the roles or the JSON: the one
    // without a kivoId comes first, then k1 and k2. The second ATND, pr-3, is absent because pr-1
    // already took that role.
    auto member = e.participants.begin();
    // Nothing in "contained" has this id, so the reference itself is kept as the uuid. That is
    // enough for the member not to count as empty, though no name is known.
    EXPECT_EQ(member->practitioner.uuid, "pr-gone");
    EXPECT_TRUE(member->practitioner.kivoId.empty());
    EXPECT_FALSE(member->isEmpty());
    EXPECT_EQ(member->type, Participant::Referring);
    ++member;
    EXPECT_EQ(member->practitioner.kivoId, "k1");
    EXPECT_EQ(member->type, Participant::Attending);
    EXPECT_EQ(member->practitioner.lastName, "Lee");
    EXPECT_EQ(member->practitioner.hl7Id, "DR-9");
    // The ATND entry has a code but no text, and no text is made up from the code.
    EXPECT_TRUE(member->typeText.empty());
    ++member;
    EXPECT_EQ(member->practitioner.kivoId, "k2");
    EXPECT_EQ(member->type, Participant::Consulting);

    EXPECT_TRUE(Encounter::fromJson(document).rawJson.empty()) << "no text given, none kept";
}

TEST(FhirReadTest, PatientReferenceIsResolvedInContainedOrKeptAsTheId)
{
    // This piece starts with a comma and ends with the encounter's closing brace, because it is
    // appended to an object that is left open after its patient.
    const std::string contained =
        R"(,"contained":[{"resourceType":"Patient","id":"p1","name":[{"family":["Roe"]}]},)"
        R"({"resourceType":"Practitioner","id":"p2","kivoId":"k9"}]})";
    // A reference that finds nothing keeps its id, but one that finds a resource of another type
    // leaves even the uuid empty: "#p9" gives "p9", while "#p2" hits a Practitioner and gives
    // nothing.
    const struct
    {
        const char* reference;
        const char* uuid;
        const char* lastName;
    } cases[] = {
        {"#p1", "p1", "Roe"}, {"p1", "p1", "Roe"}, // without "#" the same
        {"#p9", "p9", ""},                         // no such element: the id alone
        {"##p9", "#p9", ""},                       // one "#" taken off
        {"#p2", "", ""},                           // a contained resource that is no Patient
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const Encounter e =
            readEncounter(std::string(R"({"resourceType":"Encounter","patient":{"reference":")") +
                          c.reference + "\"}" + contained);
        EXPECT_EQ(e.patient.uuid, c.uuid) << c.reference;
        EXPECT_EQ(e.patient.lastName, c.lastName) << c.reference;
        EXPECT_EQ(e.patient.firstName, "") << c.reference;
    }
}

TEST(FhirReadTest, CareTeamMembersWithoutKivoIdStayApart)
{
    // The CON entry stands before the ADM entry in the JSON, so a reader that followed the
    // document's order would give Consulting for a practitioner in both roles. The expected
    // Admitting shows that the order of the codes decides. Neither practitioner has a kivoId,
    // which leaves the uuid to tell them apart.
    const auto encounter = [](const char* adm, const char* con) {
        return readEncounter(
            std::string(R"({"resourceType":"Encounter","participant":[)") +
            R"({"type":{"coding":[{"code":"CON"}]},"individual":{"reference":")" + con + R"("}},)" +
            R"({"type":{"coding":[{"code":"ADM"}]},"individual":{"reference":")" + adm + R"("}}],)" +
            R"("contained":[{"resourceType":"Practitioner","id":"a","name":[{"family":["A"]}]},)" +
            R"({"resourceType":"Practitioner","id":"b","name":[{"family":["B"]}]}]})");
    };
    // Two outside practitioners are two members.
    Encounter e = encounter("#a", "#b");
    // The size is asserted first because begin() and rbegin() are dereferenced below.
    ASSERT_EQ(e.participants.size(), 2u);
    EXPECT_EQ(e.participants.begin()->practitioner.lastName, "A");
    EXPECT_EQ(e.participants.begin()->type, Participant::Admitting);
    EXPECT_EQ(e.participants.rbegin()->type, Participant::Consulting);
    // The same one in two roles is one, in the role met first in code order.
    e = encounter("#a", "#a");
    ASSERT_EQ(e.participants.size(), 1u);
    EXPECT_EQ(e.participants.begin()->type, Participant::Admitting);
}

TEST(FhirReadTest, PatientFieldsAndTheirChoices)
{
    // Several fields have more than one candidate, to show which wins: the first name entry, its
    // first family name, the first MR identifier and the first address. The first two given names
    // become first and middle name; "Cara" is not used.
    const Patient p = readPatient(std::string(R"({"resourceType":"Patient","id":"p7","gender":"MALE",)") +
                                  R"("birthDate":"1980-02-29","race":"Asian",)"
                                  R"("name":[{"given":["Ann","Beth","Cara"],"family":["Lee","Other"]},)"
                                  R"({"given":["Not"],"family":["Read"]}],)"
                                  R"("identifier":[{"system":")" +
                                  fhir::alternatePatientIdSystem + R"(","value":"ALT"},)" +
                                  R"({"type":{"coding":[{"code":"MR"}]},"value":"MR-1"},)"
                                  R"({"type":{"coding":[{"code":"MR"}]},"value":"MR-2"},)"
                                  R"({"type":{"coding":[{"code":"PT"}]},"value":"EMPI"},)"
                                  R"({"type":{"coding":[{"code":"AN"}]},"value":"ACC"},)"
                                  R"({"type":{"coding":[{"code":"SS"}]},"value":"SSN"},)"
                                  R"({"type":{"coding":[{"code":"DL"}]},"value":"LIC"}],)"
                                  R"("telecom":[{"system":"email","value":"ann@example.test"},)"
                                  R"({"system":"phone","use":"mobile","value":"555-0100"}],)"
                                  R"("address":[{"line":["1 Main St","Apt 2"],"city":"Springfield",)"
                                  R"("postalCode":"12345","country":" "},{"city":"Elsewhere"}]})");
    EXPECT_EQ(p.uuid, "p7");
    EXPECT_EQ(p.gender, Gender::Male);
    EXPECT_EQ(p.dateOfBirth, "1980-02-29");
    EXPECT_EQ(p.race, "Asian");
    EXPECT_EQ(p.firstName, "Ann");
    EXPECT_EQ(p.middleName, "Beth");
    EXPECT_EQ(p.lastName, "Lee");
    EXPECT_EQ(p.alternatePatientId, "ALT");
    // No identifier here has the HL7 system, so the field stays empty instead of borrowing another
    // number.
    EXPECT_TRUE(p.hl7Id.empty());
    EXPECT_EQ(p.medicalRecordNumber, "MR-1") << "the first of two";
    // These identifiers have no system and are sorted by type code alone: PT, AN, SS and DL each
    // fill a field of their own.
    EXPECT_EQ(p.masterPatientIndex, "EMPI");
    EXPECT_EQ(p.patientAccountNumber, "ACC");
    EXPECT_EQ(p.socialSecurityNumber, "SSN");
    EXPECT_EQ(p.driversLicenseNumber, "LIC");
    EXPECT_EQ(p.email, "ann@example.test");
    EXPECT_EQ(p.phoneHome, "555-0100") << "a mobile phone alone is the home number";
    EXPECT_TRUE(p.phoneWork.empty());
    // Just the first street line is kept, and the parts are joined by line breaks. A missing or
    // blank part is skipped, so it leaves no empty line.
    EXPECT_EQ(p.address, "1 Main St\nSpringfield\n12345") << "no state, a blank country";
    EXPECT_FALSE(p.deceased);
    EXPECT_TRUE(p.photo.isEmpty());
    EXPECT_EQ(p.id, 0u);

    // A mobile number stands in for the home number only when neither a home nor a work number is
    // given. In the first row H wins although M comes earlier; in the second W is present, so home
    // stays empty. Other systems, such as fax, are passed over, and so is a telecom that is not an
    // array.
    const struct
    {
        const char* telecom;
        const char* home;
        const char* work;
    } phones[] = {
        {R"([{"system":"phone","use":"mobile","value":"M"},{"system":"phone","use":"home","value":"H"}])",
         "H", ""},
        {R"([{"system":"phone","use":"work","value":"W"},{"system":"phone","use":"mobile","value":"M"}])", "",
         "W"},
        {R"([{"system":"phone","use":"home","value":"H"},{"system":"phone","use":"work","value":"W"}])", "H",
         "W"},
        {R"([{"system":"fax","value":"F"}])", "", ""},
        {R"({"system":"phone","value":"not an array"})", "", ""},
    };
    for (const auto& c : phones) {
        const Patient withPhones =
            readPatient(std::string(R"({"resourceType":"Patient","telecom":)") + c.telecom + "}");
        EXPECT_EQ(withPhones.phoneHome, c.home) << c.telecom;
        EXPECT_EQ(withPhones.phoneWork, c.work) << c.telecom;
    }
}

TEST(FhirReadTest, DeathAndGenderInTheirForms)
{
    // The three members follow different rules. "deceasedDateTime" marks the death and also gives
    // its date. "deceased" counts when it is true or a text that is not empty, but "yes" gives no
    // date, and the number 1 does not count. "deceasedBoolean" counts only as a real true. A
    // gender that is not text reads as Unknown.
    const struct
    {
        const char* members;
        bool deceased;
        const char* dateOfDeath;
        Gender gender;
    } cases[] = {
        {R"("deceasedDateTime":"2020-01-01","gender":"female")", true, "2020-01-01", Gender::Female},
        {R"("deceased":true,"gender":"m")", true, "", Gender::Male}, // a boolean counts
        {R"("deceasedBoolean":true)", true, "", Gender::Unknown},
        {R"("deceasedBoolean":false,"deceased":false)", false, "", Gender::Unknown},
        {R"("deceased":"yes","gender":"other")", true, "", Gender::Other},
        {R"("deceased":"","gender":"unknown")", false, "", Gender::Unknown},
        {R"("deceased":1,"gender":7)", false, "", Gender::Unknown},
        {R"("deceasedBoolean":"false")", false, "", Gender::Unknown}, // a text is no boolean
        {R"("deceasedBoolean":"yes")", false, "", Gender::Unknown},
    };
    for (const auto& c : cases) {
        const Patient p = readPatient(std::string(R"({"resourceType":"Patient",)") + c.members + "}");
        EXPECT_EQ(p.deceased, c.deceased) << c.members;
        EXPECT_EQ(p.dateOfDeath, c.dateOfDeath) << c.members;
        EXPECT_EQ(p.gender, c.gender) << c.members;
    }
}

TEST(FhirReadTest, PhotosAreDecodedWhateverTheirLineBreaks)
{
    std::string image;
    // The bytes run from 255 down to 56, so many lie outside ASCII. The 200 bytes encode to 268
    // characters, enough for several lines of 72.
    for (int i = 0; i < 200; ++i)
        image += static_cast<char>(255 - i);
    const std::string wrapped = base64::encode(image); // a line break every 72 characters
    // A raw line break is not allowed inside a JSON string. Each one is therefore written as a
    // backslash and an n, which the JSON parser turns back into a line break before the data is
    // decoded.
    std::string escaped;
    for (char c : wrapped)
        escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    const Patient p = readPatient(R"({"resourceType":"Patient","photo":{"contentType":"image/png","data":")" +
                                  escaped + "\"}}");
    EXPECT_EQ(p.photo.data, image);
    EXPECT_TRUE(p.photo.contentType.empty()) << "only the data of a patient's photo is read";

    EXPECT_TRUE(readPatient(R"({"resourceType":"Patient","photo":[{"data":"YWJj"}]})").photo.data.empty())
        << "a photo array is not read";

    // In a raw literal the \n stays two characters, so the break again comes from the JSON parser.
    // It splits a group of four: "YW" and "Jj" have to be joined before they decode to "abc". Read
    // on its own, an attachment keeps its content type, unlike a patient's photo.
    const fhir::Attachment a = fhir::Attachment::fromJson(parse(
        R"({"contentType":"image/jpeg","data":"YW\nJj","url":"https://x.test/a","size":3,"hash":"h"})"));
    EXPECT_EQ(a.contentType, "image/jpeg");
    EXPECT_EQ(a.data, "abc");
    EXPECT_EQ(a.url, "https://x.test/a");
    EXPECT_EQ(a.hash, "h");
    EXPECT_EQ(a.size, 0u) << "the size is not read";
}

TEST(FhirReadTest, OtherDocumentsGiveEmptyRecords)
{
    // The type must be a text that matches exactly, case included, and must stand on the outermost
    // object: a Bundle around a Patient is not searched. The last three rows are not objects at
    // all, so the readers must check that before they look up a member. No row is a valid document
    // for any of the three readers.
    const char* const documents[] = {
        R"({"resourceType":"Bundle","id":"b1","entry":[{"resource":{"resourceType":"Patient","id":"p1"}}]})",
        R"({"resourceType":"patient","id":"p1"})",
        R"({"id":"p1","kivoId":"k1"})",
        R"({"resourceType":["Patient"],"id":"p1"})",
        R"(["Patient"])",
        R"("Encounter")",
        R"(null)",
    };
    // Lines logged by earlier tests are dropped first, so the check after the loop sees just what
    // these readers log.
    kivo::test::LogCapture::instance().clear();
    for (const char* json : documents) {
        const rapidjson::Document document = parse(json);
        EXPECT_TRUE(Patient::fromJson(document).uuid.empty()) << json;
        EXPECT_TRUE(Practitioner::fromJson(document).isEmpty()) << json;
        // Text is passed in on purpose: a refused document must not leave it behind in rawJson.
        const Encounter e = Encounter::fromJson(document, &careChannel);
        EXPECT_TRUE(e.isEmpty()) << json;
        EXPECT_TRUE(e.rawJson.empty()) << json;
        EXPECT_TRUE(e.participants.empty()) << json;
    }
    EXPECT_TRUE(kivo::test::LogCapture::instance().lines().isEmpty()) << "a wrong type is no error";

    // Here the resource type is right, so a member of the wrong kind costs just its own field: the
    // number in kivoId is dropped, while the id and the names are still read.
    const Practitioner pr = Practitioner::fromJson(parse(
        R"({"resourceType":"Practitioner","id":"u","kivoId":7,"name":[{"given":"Ann","family":["Lee"]}]})"));
    EXPECT_EQ(pr.uuid, "u");
    EXPECT_TRUE(pr.kivoId.empty()) << "a number is no text";
    EXPECT_EQ(pr.lastName, "Lee");
    EXPECT_EQ(pr.firstName, "Ann") << "the path helper takes a plain value at the path's last step";
}

TEST(FhirReadTest, LocationPartsComeOnlyFromContainedNamesTheLocationRefersTo)
{
    // Each element tests one thing: a room without a name, a bed whose name is a number, a floor
    // inside a Patient, and a well-formed building that the first location list does not refer to.
    const std::string contained = R"("contained":[{"id":"location-room"},{"id":"location-bed","name":7},)"
                                  R"({"resourceType":"Patient","id":"location-floor","name":"2"},)"
                                  R"({"resourceType":"Location","id":"location-building","name":"B"}]})";
    // The whole encounter is passed, not its location list, because the names are in "contained"
    // beside that list.
    const fhir::LocationHl7 l = fhir::LocationHl7::fromJson(
        parse(R"({"resourceType":"Encounter","location":[{"location":{"reference":"#location-room"}},)"
              R"({"location":{"reference":"#location-bed"}},{"location":{"reference":"#location-floor"}}],)" +
              contained));
    EXPECT_TRUE(l.room.empty()) << "no name";
    EXPECT_TRUE(l.bed.empty()) << "a number is no name";
    EXPECT_EQ(l.floor, "2") << "the resource type is not checked";
    EXPECT_TRUE(l.building.empty()) << "contained, but where the encounter no longer is";
    // The first part printed goes without its label, so the floor alone reads "#2"; after a
    // building, as in the last check, it reads "floor #2".
    EXPECT_EQ(l.singleLineString(), "#2");

    // An empty list and a missing one mean different things. The empty list refers to nothing, so
    // the contained parts are ignored; with no list at all they are taken without being referred
    // to.
    EXPECT_TRUE(
        fhir::LocationHl7::fromJson(parse(R"({"resourceType":"Encounter","location":[],)" + contained))
            .isEmpty())
        << "an empty list: nowhere";
    EXPECT_EQ(
        fhir::LocationHl7::fromJson(parse(R"({"resourceType":"Encounter",)" + contained)).singleLineString(),
        "B, floor #2")
        << "without a list, every part contained";
}

} // namespace
