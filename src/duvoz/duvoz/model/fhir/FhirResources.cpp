/*
 * Derives what is shown and checked of FHIR records: ages, names, codes as text and back, and
 * whether data from HL7 is complete. The patient's texts build on each other, with fullName() and
 * demographicsText() joined in displayName(), and the encounter's summary starts from the same
 * demographics. Ages depend on today(), which asks a replaceable function shared by the whole
 * process. Patient::ofEncounter() is the one method here that reads the database. Codes and texts
 * that are not recognised fall back to an unknown or empty value instead of failing.
 */
#include "duvoz/duvoz/model/fhir/FhirResources.h"

#include "duvoz/duvoz/dao/KxBaseDao.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/model/KxKivoUser.h"
#include "duvoz/duvoz/util/KxRapidJsonHelper.h"
#include "duvoz/duvoz/util/StringUtils.h"
#include "duvoz/duvoz/util/UtfConversion.h"

#include <SQLiteCpp/Database.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <tuple>

namespace fhir {

// In FHIR the system names the namespace an identifier's value belongs to, so changing one of
// these strings turns the same value into a different identifier.
const char* const hl7IdSystem = "urn:kivo:fhir:identifier:hl7-id";
const char* const alternatePatientIdSystem = "urn:kivo:fhir:identifier:alternate-patient-id";
const char* const visitNumberSystem = "urn:kivo:fhir:identifier:visit-number";
const char* const alternateVisitIdSystem = "urn:kivo:fhir:identifier:alternate-visit-id";
const char* const preadmitNumberSystem = "urn:kivo:fhir:identifier:preadmit-number";
const char* const physicianIdSystem = "HL7-physician-id";
const char* const identifierTypeSystem = "http://hl7.org/fhir/v2/0203";
const char* const participationTypeSystem = "http://hl7.org/fhir/v3/ParticipationType";

namespace {

// Null means the local clock. Atomic, so that one thread can set it while another computes an age.
std::atomic<TodayFunction> todayFunction{nullptr};

LocalDate localToday()
{
    const std::time_t now = std::time(nullptr);
    // The tm struct counts years from 1900 and months from 0, hence the two additions below.
    std::tm local{};
    localtime_r(&now, &local);
    return LocalDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// Also the guard for the cast to char in appendAgeAndGender(): a value outside these three adds no
// letter.
bool knownGender(Gender gender)
{
    return gender == Gender::Female || gender == Gender::Male || gender == Gender::Other;
}

// "45" and "M", each when known.
void appendAgeAndGender(std::string* text, const Patient& patient)
{
    // An age of 0 stands for both "under one year" and "unreadable date", so neither is written.
    const int years = patient.dateOfBirth.empty() ? 0 : patient.age();
    if (years > 0)
        *text += std::to_string(years);
    if (knownGender(patient.gender))
        *text += static_cast<char>(patient.gender);
}

void appendWithSeparator(std::string* text, const std::string& part, const char* separator)
{
    if (part.empty())
        return;
    if (!text->empty())
        *text += separator;
    *text += part;
}

// A check of the HL7 rules: the message goes into `error`, followed by ", ".
bool check(bool passed, const char* message, std::string* error)
{
    if (!passed && error) {
        *error += message;
        *error += ", ";
    }
    return passed;
}

// Takes off the ", " that check() leaves behind the last message. A null error is accepted, as in
// check().
void dropTrailingSeparator(std::string* error)
{
    if (error && error->size() > 2 && error->compare(error->size() - 2, 2, ", ") == 0)
        error->resize(error->size() - 2);
}

// The texts a location part is written with: a bare number reads "#3".
std::string locationPart(const std::string& part)
{
    return rapidjson::helper::isDigits(part) ? "#" + part : part;
}

// Indexed by Participant::Type, so the order must follow that enum from Unknown to Referring.
const char* const participantTypeCodes[] = {"UNKNOWN", "ADM", "ATND", "CON", "REF"};

} // namespace

void setTodayFunction(TodayFunction today)
{
    todayFunction.store(today);
}

LocalDate today()
{
    // Loaded once, so the pointer that is tested is also the one called, even if it is replaced in
    // between.
    const TodayFunction function = todayFunction.load();
    return function ? function() : localToday();
}

// Full years between the date of birth and today(). Born 1980-06-15, a patient is 43 on 2024-06-14
// and 44 a day later. An empty or malformed date gives 0, and so does one in the future. Text
// after the day is ignored, so a date followed by a time is still read.
int Patient::age() const
{
    int year = 0;
    int month = 0;
    int day = 0;
    char dash1 = 0;
    char dash2 = 0;
    if (dateOfBirth.empty() ||
        std::sscanf(dateOfBirth.c_str(), "%4d%c%2d%c%2d", &year, &dash1, &month, &dash2, &day) != 5 ||
        dash1 != '-' || dash2 != '-' || month < 1 || month > 12 || day < 1 || day > 31)
        return 0;
    const LocalDate now = today();
    int years = now.year - year;
    // The birthday has not come yet this year.
    if (now.month < month || (now.month == month && now.day < day))
        --years;
    return years > 0 ? years : 0;
}

// Reads "Doe, John Q."; missing parts leave no separator behind.
std::string Patient::fullName() const
{
    std::string name = lastName;
    appendWithSeparator(&name, firstName, ", ");
    // The first character, not the first byte: names are UTF-8.
    if (!middleName.empty())
        appendWithSeparator(&name, kx::firstCodePoint(middleName) + ".", " ");
    return name;
}

std::string Patient::demographicsText() const
{
    std::string text;
    appendAgeAndGender(&text, *this);
    return text;
}

// The name followed by age and gender, as in "Doe, John Q. 45M".
std::string Patient::displayName() const
{
    std::string name = fullName();
    appendWithSeparator(&name, demographicsText(), " ");
    return name;
}

std::string Patient::toLogString() const
{
    std::string text = fullName();
    if (!uuid.empty())
        appendWithSeparator(&text, "(uuid: " + uuid + ")", " ");
    return text;
}

// Messages are added to what `error` already holds, in the order of the table, so with
// stopAtFirstError the earliest failing row is the one reported. The last row passes when any one
// of its three numbers is present.
bool Patient::isValidFromHl7(std::string* error, bool stopAtFirstError) const
{
    const std::pair<bool, const char*> checks[] = {
        {!firstName.empty(), "First Name is required"},
        {!lastName.empty(), "Last Name is required"},
        {!dateOfBirth.empty(), "Date of Birth is required"},
        {!hl7Id.empty(), "HL7 Id is required"},
        {!medicalRecordNumber.empty() || !socialSecurityNumber.empty() || !driversLicenseNumber.empty(),
         "At least one of: Medical Record Number, Social Security Number, Driver's License Number is "
         "required"},
    };
    bool valid = true;
    for (const auto& [passed, message] : checks) {
        // check() stands before "&& valid" because the short circuit would otherwise drop the
        // messages of later failures.
        valid = check(passed, message, error) && valid;
        if (!valid && stopAtFirstError)
            break;
    }
    dropTrailingSeparator(error);
    return valid;
}

// Only the first letter counts, in either case: "F", "female" and "Fem" all give Female.
Gender Patient::genderFromString(const std::string& text)
{
    if (text.empty())
        return Gender::Unknown;
    switch (std::toupper(static_cast<unsigned char>(text[0]))) {
    case 'F':
        return Gender::Female;
    case 'M':
        return Gender::Male;
    case 'O':
        return Gender::Other;
    default:
        return Gender::Unknown;
    }
}

std::string Patient::genderToString(Gender gender)
{
    switch (gender) {
    case Gender::Female:
        return "female";
    case Gender::Male:
        return "male";
    case Gender::Other:
        return "other";
    default:
        return "unknown";
    }
}

// Gives an empty Patient when the encounter is not stored, has no patient row or the query fails.
// Only the columns selected here are filled, so the result is not the complete row. The column
// numbers below follow the order of the SELECT.
Patient Patient::ofEncounter(const std::string& encounterUuid, SQLite::Database& database)
{
    Patient patient;
    const std::string sql =
        "SELECT p.id, p.uuid, p.hl7id, p.first_name, p.middle_name, p.last_name, p.date_of_birth, p.gender "
        "FROM fhir_encounter e JOIN fhir_patient p ON p.id = e.patient WHERE e.uuid = :uuid LIMIT 1";
    try {
        KxStatement query(database, sql);
        query.bind(":uuid", encounterUuid);
        if (!query.executeStep())
            return patient;
        patient.id = static_cast<uint32_t>(query.getColumn(0).getInt64());
        patient.uuid = query.getColumn(1).getText();
        patient.hl7Id = query.getColumn(2).getText();
        patient.firstName = query.getColumn(3).getText();
        patient.middleName = query.getColumn(4).getText();
        patient.lastName = query.getColumn(5).getText();
        patient.dateOfBirth = query.getColumn(6).getText();
        const int code = query.getColumn(7).getInt();
        // A stored number that is none of the known genders becomes Unknown.
        patient.gender = knownGender(static_cast<Gender>(code)) ? static_cast<Gender>(code) : Gender::Unknown;
    } catch (const std::exception& e) {
        kx::dao::logQueryException(sql, e);
        // A fresh record, so that a failure halfway through the columns does not hand out a partly
        // filled patient.
        return Patient();
    }
    return patient;
}

// A member of the service has no separate resource id here: the kivo id serves as the uuid too.
Practitioner::Practitioner(const kx::KivoUser& user)
    : uuid(user.kivoId), firstName(user.firstName), middleName(user.middleName), lastName(user.lastName),
      kivoId(user.kivoId)
{}

// The kivo id alone names a member of the service; the resource id stands in
// only for members without one, so that two outside practitioners stay two.
bool Practitioner::operator<(const Practitioner& other) const
{
    // A named string because std::tie takes only lvalues; it makes the second key equal for two
    // records that have a kivo id.
    static const std::string none;
    return std::tie(kivoId, kivoId.empty() ? uuid : none) <
           std::tie(other.kivoId, other.kivoId.empty() ? other.uuid : none);
}

// Built on operator<, so both agree on who is the same person. Two records with one kivo id are
// equal even if their names or uuids differ.
bool Practitioner::operator==(const Practitioner& other) const
{
    return !(*this < other) && !(other < *this);
}

std::string Participant::typeToString(Type type)
{
    const int index = static_cast<int>(type);
    return index >= Unknown && index <= Referring ? participantTypeCodes[index]
                                                  : participantTypeCodes[Unknown];
}

// The match is exact, including letter case. The search starts after Unknown, which is the result
// for anything not found.
Participant::Type Participant::typeFromString(const std::string& code)
{
    for (int index = Admitting; index <= Referring; ++index) {
        if (code == participantTypeCodes[index])
            return static_cast<Type>(index);
    }
    return Unknown;
}

// Reads a role from free text: "Attending Physician" gives Attending. Both conditions must hold,
// so "Attending Nurse" and "Physician, attending" stay Unknown. The text itself is kept in every
// case.
void Participant::setTypeFromText(const std::string& text)
{
    type = Unknown;
    typeText = text;
    if (!StringUtils::containsCaseInsensitive(text, "physician") &&
        !StringUtils::containsCaseInsensitive(text, "doctor"))
        return;
    const std::pair<const char*, Type> roles[] = {{"admitting", Admitting},
                                                  {"attending", Attending},
                                                  {"consulting", Consulting},
                                                  {"referring", Referring}};
    for (const auto& [prefix, role] : roles) {
        if (StringUtils::startsWith(text, prefix, StringUtils::CaseInsensitive)) {
            type = role;
            return;
        }
    }
}

// Pairs each field with its name through a member pointer, so that a caller can loop over the
// parts. A field added to the location needs an entry here and a test in isEmpty().
const std::vector<LocationHl7::Part>& LocationHl7::parts()
{
    static const std::vector<Part> all = {
        {&LocationHl7::pointOfCare, "location-point-of-care"},
        {&LocationHl7::room, "location-room"},
        {&LocationHl7::bed, "location-bed"},
        {&LocationHl7::facility, "location-facility"},
        {&LocationHl7::building, "location-building"},
        {&LocationHl7::floor, "location-floor"},
    };
    return all;
}

bool LocationHl7::isEmpty() const
{
    return pointOfCare.empty() && room.empty() && bed.empty() && facility.empty() && building.empty() &&
           floor.empty();
}

// The point of care is not written. Facility "Main", building "East", floor "3", room "12B" and
// bed "2" give "Main, East, floor #3, room 12B, bed #2".
std::string LocationHl7::singleLineString() const
{
    namespace helper = rapidjson::helper;
    // The label rides on the separator, so the first part written has none.
    std::string line;
    helper::appendNotEmpty(&line, facility, ", ");
    helper::appendNotEmpty(&line, building, ", ");
    helper::appendNotEmpty(&line, locationPart(floor), ", floor ");
    helper::appendNotEmpty(&line, locationPart(room), ", room ");
    helper::appendNotEmpty(&line, locationPart(bed), ", bed ");
    return line;
}

std::string Encounter::statusToString(Status status)
{
    switch (status) {
    case Planned:
        return "planned";
    case Arrived:
        return "arrived";
    case InProgress:
        return "in-progress";
    case OnLeave:
        return "onleave";
    case Finished:
        return "finished";
    case Cancelled:
        return "cancelled";
    default:
        return std::string();
    }
}

// Searches through statusToString(), so the two cannot disagree. This needs the values from
// Planned to Cancelled to be consecutive and each to have a text: one without would match an empty
// input.
Encounter::Status Encounter::statusFromString(const std::string& text)
{
    for (int value = Planned; value <= Cancelled; ++value) {
        if (text == statusToString(static_cast<Status>(value)))
            return static_cast<Status>(value);
    }
    return Unknown;
}

// With stopAtFirstError a failed patient check ends the validation before the visit is looked at;
// otherwise the messages of both are joined in one list. Any one of the three visit identifiers is
// enough.
bool Encounter::isValidFromHl7(bool checkPatient, std::string* error, bool stopAtFirstError) const
{
    bool valid = true;
    if (checkPatient) {
        valid = patient.isValidFromHl7(error, stopAtFirstError);
        // The patient's check took its own separator off; the list goes on.
        if (!valid && error && !error->empty())
            *error += ", ";
    }
    if (valid || !stopAtFirstError) {
        valid =
            check(!visitNumber.empty() || !alternateVisitId.empty() || !preadmitNumber.empty(),
                  "At least one of: Visit Number, Alternate Visit Id, Preadmit Number is required", error) &&
            valid;
    }
    dropTrailingSeparator(error);
    return valid;
}

// For example "45M, Floor 3, Room 12"; unlike singleLineString() it writes numbers without "#".
std::string Encounter::summaryTextForRecentsList() const
{
    std::string text = patient.demographicsText();
    if (!location.floor.empty())
        appendWithSeparator(&text, "Floor " + location.floor, ", ");
    if (!location.room.empty())
        appendWithSeparator(&text, "Room " + location.room, ", ");
    return text;
}

} // namespace fhir
