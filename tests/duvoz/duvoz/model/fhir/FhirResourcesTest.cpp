/*
 * Checks the FHIR records on their own, filled field by field without any JSON: the lines of text
 * made from them, ages, the tables for gender, role and status, the merging of care team members,
 * and the test for required fields. The tests share a fixture that replaces today's date, because
 * ages and the texts that show them would otherwise change with the calendar. A test moves the day
 * by assigning fixedToday, and the fixture resets it before the next one. Most texts are compared
 * whole, so a changed separator or label fails here.
 */
#include "duvoz/duvoz/model/fhir/FhirResources.h"
#include "duvoz/duvoz/model/KxKivoUser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using fhir::Encounter;
using fhir::Gender;
using fhir::LocationHl7;
using fhir::Participant;
using fhir::Patient;
using fhir::Practitioner;

// fixedDate takes no argument, so this variable is how a test chooses the day it returns. The new
// value counts from the next call on; the function need not be installed again.
fhir::LocalDate fixedToday{2020, 6, 15};
fhir::LocalDate fixedDate()
{
    return fixedToday;
}

// Ages are taken on a fixed date: 2020-06-15 unless a test moves it.
class FhirRecordsTest : public ::testing::Test
{
protected:
    // The date is set anew for each test because the age test leaves another one behind.
    void SetUp() override
    {
        fixedToday = {2020, 6, 15};
        fhir::setTodayFunction(&fixedDate);
    }
    // Passing nullptr brings the local calendar back, so the fixed date does not reach other tests
    // in the same program.
    void TearDown() override { fhir::setTodayFunction(nullptr); }

    // The names come last name first, as in the printed form. An empty string stands for a missing
    // name or birth date.
    static Patient patient(const char* last, const char* first, const char* middle, const char* birth,
                           Gender gender)
    {
        Patient p;
        p.lastName = last;
        p.firstName = first;
        p.middleName = middle;
        p.dateOfBirth = birth;
        p.gender = gender;
        return p;
    }
};

TEST_F(FhirRecordsTest, NamesAndDemographicsReadAsTheRosterShowsThem)
{
    // The display name is the full name and the demographics with a space between, and no stray
    // space when one of them is empty. Someone born on 1975-01-02 is 45 on the fixed day, hence
    // "45M". Unknown gender adds no letter, so an age can stand alone, as in "40". A middle name
    // shows as an initial even without other names.
    const struct
    {
        Patient patient;
        const char* fullName;
        const char* demographics;
        const char* displayName;
    } cases[] = {
        {patient("Doe", "John", "Quinn", "1975-01-02", Gender::Male), "Doe, John Q.", "45M",
         "Doe, John Q. 45M"},
        {patient("", "", "Quinn", "", Gender::Unknown), "Q.", "", "Q."},
        {patient("Doe", "John", "", "", Gender::Unknown), "Doe, John", "", "Doe, John"},
        {patient("", "John", "", "", Gender::Unknown), "John", "", "John"},
        {patient("", "", "", "", Gender::Female), "", "F", "F"},
        {patient("Roe", "Ann", "", "", Gender::Female), "Roe, Ann", "F", "Roe, Ann F"},
        {patient("Roe", "Ann", "", "1980-01-01", Gender::Unknown), "Roe, Ann", "40", "Roe, Ann 40"},
        {patient("Roe", "", "", "2020-06-15", Gender::Other), "Roe", "O", "Roe O"}, // age 0 is left out
        // The initial is a whole character of any script.
        {patient("Øster", "Åse", "Élodie", "", Gender::Unknown), "Øster, Åse É.", "", "Øster, Åse É."},
        {Patient(), "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.patient.fullName(), c.fullName);
        EXPECT_EQ(c.patient.demographicsText(), c.demographics) << c.fullName;
        EXPECT_EQ(c.patient.displayName(), c.displayName);
    }

    // The log form leaves out age and gender, though the gender is set here, and adds the uuid
    // once there is one.
    Patient logged = patient("Doe", "John", "", "", Gender::Male);
    EXPECT_EQ(logged.toLogString(), "Doe, John");
    logged.uuid = "p1";
    EXPECT_EQ(logged.toLogString(), "Doe, John (uuid: p1)");
    EXPECT_EQ(Patient{}.toLogString(), "");
}

TEST_F(FhirRecordsTest, AgeCountsWholeYearsUpToTheInjectedDay)
{
    // The birthday itself counts: born on 2000-06-15, a person is 19 on 14 June 2020 and 20 on the
    // 15th. The rows for 31 May and 1 July show that the month goes before the day: 31 is past 15
    // but June has not come, and 1 is below 15 but June is over. A birth date in the future or in
    // another form gives 0.
    const struct
    {
        fhir::LocalDate today;
        const char* birth;
        int age;
    } cases[] = {
        {{2020, 6, 14}, "2000-06-15", 19},
        {{2020, 6, 15}, "2000-06-15", 20},
        {{2020, 5, 31}, "2000-06-15", 19},
        {{2020, 7, 1}, "2000-06-15", 20},
        {{2020, 6, 15}, "2000-06-15T08:30:00Z", 20}, // what follows the date is ignored
        {{2020, 6, 15}, "2030-01-01", 0},            // still to come
        {{2020, 6, 15}, "15/06/2000", 0},
        {{2020, 6, 15}, "2000-13-01", 0},
        {{2020, 6, 15}, "2000", 0},
        {{2020, 6, 15}, "", 0},
    };
    for (const auto& c : cases) {
        fixedToday = c.today;
        Patient p;
        p.dateOfBirth = c.birth;
        EXPECT_EQ(p.age(), c.age) << c.birth << " on " << c.today.year << "-" << c.today.month << "-"
                                  << c.today.day;
    }

    // Without a test's date the local calendar counts.
    fhir::setTodayFunction(nullptr);
    Patient p;
    // 1 January is either today or already past, so a birth year 30 years back gives exactly 30 on
    // any day of the year.
    p.dateOfBirth = std::to_string(fhir::today().year - 30) + "-01-01";
    EXPECT_EQ(p.age(), 30);
}

TEST_F(FhirRecordsTest, GenderAndEmptinessFollowTheirTables)
{
    // "Fx" gives Female and "m" gives Male, so the first letter decides, in either case, and the
    // rest of the word is not checked.
    const struct
    {
        const char* text;
        Gender gender;
    } genders[] = {{"female", Gender::Female},   {"Male", Gender::Male}, {"MALE", Gender::Male},
                   {"m", Gender::Male},          {"o", Gender::Other},   {"Fx", Gender::Female},
                   {"unknown", Gender::Unknown}, {"", Gender::Unknown},  {"x", Gender::Unknown}};
    for (const auto& g : genders)
        EXPECT_EQ(Patient::genderFromString(g.text), g.gender) << g.text;
    EXPECT_EQ(Patient::genderToString(Gender::Female), "female");
    EXPECT_EQ(Patient::genderToString(Gender::Other), "other");
    EXPECT_EQ(Patient::genderToString(Gender::Unknown), "unknown");
    EXPECT_EQ(Patient::genderToString(static_cast<Gender>('Z')), "unknown");
    // 70 and 85 are the character codes of F and U. The numbers are pinned here, so reordering or
    // renumbering the enum fails.
    EXPECT_EQ(static_cast<int>(Gender::Female), 70);
    EXPECT_EQ(static_cast<int>(Gender::Unknown), 85);

    Patient p;
    EXPECT_TRUE(p.isEmpty());
    EXPECT_EQ(p.gender, Gender::Unknown);
    p.firstName = "Ann";
    EXPECT_TRUE(p.isEmpty()) << "names alone name no record";
    // One identifier is enough to make the record count, even without a uuid.
    p.hl7Id = "H1";
    EXPECT_FALSE(p.isEmpty());

    Encounter e;
    e.patient.uuid = "p1";
    EXPECT_TRUE(e.isEmpty()) << "the patient is not consulted";
    e.preadmitNumber = "PA1";
    EXPECT_FALSE(e.isEmpty());
}

TEST_F(FhirRecordsTest, LocationAndRosterLines)
{
    // The point of care is filled in for each location built here, so the lines below also prove
    // that it stays out of the text.
    const auto location = [](const char* facility, const char* building, const char* floor, const char* room,
                             const char* bed) {
        LocationHl7 l;
        l.facility = facility;
        l.building = building;
        l.floor = floor;
        l.room = room;
        l.bed = bed;
        l.pointOfCare = "ICU"; // never part of the line
        return l;
    };
    // The first part printed has no label and later ones do: "#3, room #12", but "Main, B, floor
    // #3". Facility and building have no label in any position. The number sign goes before plain
    // numbers only, so "12b" and "A" stay as they are.
    const struct
    {
        LocationHl7 location;
        const char* line;
    } lines[] = {
        {location("", "", "3", "12", ""), "#3, room #12"},
        {location("Main", "B", "3", "12", "A"), "Main, B, floor #3, room #12, bed A"},
        {location("", "", "", "", "7"), "#7"},
        {location("Main", "", "", "", "7"), "Main, bed #7"},
        {location("Main", "", " \t", "12b", ""), "Main, room 12b"}, // a blank floor is skipped
        {location("", "", "", "", ""), ""},
    };
    for (const auto& l : lines)
        EXPECT_EQ(l.location.singleLineString(), l.line);
    // The location built here still has its point of care, so it is not empty although its line
    // is.
    EXPECT_FALSE(location("", "", "", "", "").isEmpty());
    EXPECT_TRUE(LocationHl7().isEmpty());

    Encounter e;
    e.patient = patient("Doe", "John", "Quinn", "1975-01-02", Gender::Male);
    e.location.floor = "3";
    e.location.room = "12";
    // This line has its own wording, with capital letters and no number signs, and it leaves out
    // the patient's name. When the patient and the floor are cleared below, no comma is left over.
    EXPECT_EQ(e.summaryTextForRecentsList(), "45M, Floor 3, Room 12");
    e.patient = Patient();
    e.location.floor.clear();
    EXPECT_EQ(e.summaryTextForRecentsList(), "Room 12");
}

TEST_F(FhirRecordsTest, ParticipantTypesFromCodesAndFreeText)
{
    // The text must begin with the role word and go on with physician or doctor, in any case. The
    // same words the other way round, as in "Physician, attending", give Unknown.
    const struct
    {
        const char* text;
        Participant::Type type;
    } texts[] = {
        {"Attending Physician", Participant::Attending},
        {"Consulting Doctor", Participant::Consulting},
        {"admitting physician", Participant::Admitting},
        {"REFERRING DOCTOR", Participant::Referring},
        {"Admitting", Participant::Unknown}, // neither physician nor doctor
        {"Physician, attending", Participant::Unknown},
        {"Attending nurse", Participant::Unknown},
        {"Physician", Participant::Unknown},
        {"", Participant::Unknown},
    };
    for (const auto& t : texts) {
        Participant p;
        // Starting from Referring shows that a text without a match resets the type to Unknown
        // instead of leaving the old one in place.
        p.type = Participant::Referring;
        p.setTypeFromText(t.text);
        EXPECT_EQ(p.type, t.type) << t.text;
        // The text is kept as given even when no type was found for it.
        EXPECT_EQ(p.typeText, t.text);
    }

    EXPECT_EQ(Participant::typeFromString("ATND"), Participant::Attending);
    EXPECT_EQ(Participant::typeFromString("REF"), Participant::Referring);
    // Codes must match in case, unlike the free text above.
    EXPECT_EQ(Participant::typeFromString("atnd"), Participant::Unknown);
    EXPECT_EQ(Participant::typeFromString("UNKNOWN"), Participant::Unknown);
    EXPECT_EQ(Participant::typeToString(Participant::Consulting), "CON");
    EXPECT_EQ(Participant::typeToString(Participant::Unknown), "UNKNOWN");
    // Outside the table the code is "UNKNOWN", never a read past it.
    EXPECT_EQ(Participant::typeToString(static_cast<Participant::Type>(5)), "UNKNOWN");
    EXPECT_EQ(Participant::typeToString(static_cast<Participant::Type>(-1)), "UNKNOWN");

    EXPECT_EQ(Encounter::statusFromString("in-progress"), Encounter::InProgress);
    EXPECT_EQ(Encounter::statusFromString("onleave"), Encounter::OnLeave);
    // Status words must match in case too, and a word that is not in the table gives Unknown.
    EXPECT_EQ(Encounter::statusFromString("In-Progress"), Encounter::Unknown);
    EXPECT_EQ(Encounter::statusFromString("entered-in-error"), Encounter::Unknown);
    EXPECT_EQ(Encounter::statusToString(Encounter::Cancelled), "cancelled");
    // An unknown status is written as an empty text, whereas an unknown participant type is
    // written as "UNKNOWN".
    EXPECT_EQ(Encounter::statusToString(Encounter::Unknown), "");
    EXPECT_EQ(Encounter::statusToString(static_cast<Encounter::Status>(7)), "");
}

TEST_F(FhirRecordsTest, CareTeamHoldsEachMemberOnce)
{
    const auto member = [](const char* kivoId, const char* uuid, Participant::Type type, const char* text) {
        Participant p;
        p.practitioner.kivoId = kivoId;
        p.practitioner.uuid = uuid;
        p.type = type;
        p.typeText = text;
        return p;
    };
    // Members count as the same when their kivoId matches, or their uuid when neither has a
    // kivoId. The second value from insert tells whether the member was new; when it is false, the
    // entry already held stays unchanged.
    fhir::Participants team;
    EXPECT_TRUE(team.insert(member("k2", "a", Participant::Attending, "Attending Physician")).second);
    EXPECT_FALSE(team.insert(member("k2", "b", Participant::Consulting, "Consultant")).second)
        << "the same member merges, whatever the resource id";
    EXPECT_TRUE(team.insert(member("k1", "c", Participant::Referring, "")).second);
    // Two outside practitioners without a kivo id stay two; the same one twice is one.
    EXPECT_TRUE(team.insert(member("", "pr-1", Participant::Admitting, "")).second);
    EXPECT_TRUE(team.insert(member("", "pr-2", Participant::Admitting, "")).second);
    EXPECT_FALSE(team.insert(member("", "pr-1", Participant::Consulting, "")).second);
    ASSERT_EQ(team.size(), 4u);
    // The order does not follow insertion, since k2 went in before k1: members without a kivoId
    // come first, sorted by uuid, and the others follow by kivoId.
    std::string order;
    for (const Participant& p : team)
        order += (p.practitioner.kivoId.empty() ? p.practitioner.uuid : p.practitioner.kivoId) + " ";
    EXPECT_EQ(order, "pr-1 pr-2 k1 k2 ");
    // A kivoId is enough for the lookup. The text found is that of the first insert, so
    // "Consultant" did not replace it.
    EXPECT_EQ(team.find(member("k2", "", Participant::Unknown, ""))->typeText, "Attending Physician");

    // The chat view's comparison: member and shown role, never the code.
    EXPECT_EQ(member("k1", "x", Participant::Attending, "Lead"),
              member("k1", "y", Participant::Consulting, "Lead"));
    // Equality is stricter than the team's own rule: these two differ in role text and are
    // unequal, yet a team would hold them as one member.
    EXPECT_NE(member("k1", "x", Participant::Attending, "Lead"),
              member("k1", "x", Participant::Attending, "Aide"));
    EXPECT_NE(member("", "x", Participant::Attending, ""), member("", "y", Participant::Attending, ""));

    kx::KivoUser user;
    user.kivoId = "k7";
    user.firstName = "Ann";
    user.middleName = "B";
    user.lastName = "Lee";
    // The user's kivoId fills both uuid and kivoId, since a user brings no separate resource id.
    // The numeric id and the HL7 id stay unset.
    const Practitioner fromUser(user);
    EXPECT_EQ(fromUser.uuid, "k7");
    EXPECT_EQ(fromUser.kivoId, "k7");
    EXPECT_EQ(fromUser.lastName, "Lee");
    EXPECT_EQ(fromUser.id, 0u);
    EXPECT_TRUE(fromUser.hl7Id.empty());
    EXPECT_TRUE(Participant().isEmpty());
}

TEST_F(FhirRecordsTest, Hl7ValidityListsWhatIsMissing)
{
    std::string error;
    EXPECT_FALSE(Patient().isValidFromHl7(&error));
    EXPECT_EQ(error,
              "First Name is required, Last Name is required, Date of Birth is required, HL7 Id is required, "
              "At least one of: Medical Record Number, Social Security Number, Driver's License Number is "
              "required");
    // The string is emptied before each call whose text is compared, so that a result does not
    // depend on what an earlier call left there.
    error.clear();
    // The third argument stops the check at the first problem, so one message comes back instead
    // of five.
    EXPECT_FALSE(Patient().isValidFromHl7(&error, true));
    EXPECT_EQ(error, "First Name is required");
    EXPECT_FALSE(Patient().isValidFromHl7());

    Patient valid = patient("Doe", "John", "", "1975-01-02", Gender::Male);
    valid.hl7Id = "H1";
    // One of the three numbers is enough, here the driver's license. The uuid is not among the
    // required fields and stays empty.
    valid.driversLicenseNumber = "DL1";
    error.clear();
    EXPECT_TRUE(valid.isValidFromHl7(&error));
    EXPECT_EQ(error, "");

    Encounter e;
    error.clear();
    // The first argument says whether the patient is checked too. The patient is empty here, but
    // with false just the encounter's own message appears.
    EXPECT_FALSE(e.isValidFromHl7(false, &error));
    EXPECT_EQ(error, "At least one of: Visit Number, Alternate Visit Id, Preadmit Number is required");
    e.preadmitNumber = "PA1";
    EXPECT_TRUE(e.isValidFromHl7(false)) << "without the patient check the patient is ignored";
    error.clear();
    // The encounter passes by now, so the message comes from the empty patient.
    EXPECT_FALSE(e.isValidFromHl7(true, &error, true));
    EXPECT_EQ(error, "First Name is required");

    // The patient's and the encounter's messages make one list.
    e.preadmitNumber.clear();
    e.patient = valid;
    e.patient.hl7Id.clear();
    error.clear();
    EXPECT_FALSE(e.isValidFromHl7(true, &error));
    EXPECT_EQ(error,
              "HL7 Id is required, At least one of: Visit Number, Alternate Visit Id, Preadmit Number is "
              "required");
    // With a visit number the encounter's part of the list is gone, and the patient's missing HL7
    // id alone still fails the whole check.
    e.visitNumber = "V1";
    error.clear();
    EXPECT_FALSE(e.isValidFromHl7(true, &error));
    EXPECT_EQ(error, "HL7 Id is required");
    e.patient = valid;
    EXPECT_TRUE(e.isValidFromHl7(true));
}

} // namespace
