#include "duvoz/duvoz/model/fhir/FhirResources.h"

#include "duvoz/duvoz/dao/KxBaseDao.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/util/UtfConversion.h"

#include <SQLiteCpp/Database.h>

#include <cctype>
#include <cstdio>
#include <ctime>

namespace fhir {

namespace {

bool knownGender(Gender gender)
{
    return gender == Gender::Female || gender == Gender::Male || gender == Gender::Other;
}

} // namespace

int Patient::age() const
{
    int year = 0;
    int month = 0;
    int day = 0;
    if (dateOfBirth.empty() || std::sscanf(dateOfBirth.c_str(), "%4d-%2d-%2d", &year, &month, &day) != 3)
        return 0;
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    int years = today.tm_year + 1900 - year;
    const int currentMonth = today.tm_mon + 1;
    if (currentMonth < month || (currentMonth == month && today.tm_mday < day))
        --years;
    return years > 0 ? years : 0;
}

std::string Patient::fullName() const
{
    std::string name = lastName;
    if (!firstName.empty()) {
        if (!name.empty())
            name += ", ";
        name += firstName;
    }
    if (!middleName.empty()) {
        if (!name.empty())
            name += " ";
        // The first character, not the first byte: names are UTF-8.
        name += kx::firstCodePoint(middleName) + ".";
    }
    return name;
}

std::string Patient::demographicsText() const
{
    std::string text;
    const int years = dateOfBirth.empty() ? 0 : age();
    if (years > 0)
        text = std::to_string(years);
    if (knownGender(gender))
        text += static_cast<char>(gender);
    return text;
}

std::string Patient::displayName() const
{
    std::string name = fullName();
    const std::string demographics = demographicsText();
    if (!demographics.empty()) {
        if (!name.empty())
            name += " ";
        name += demographics;
    }
    return name;
}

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
        patient.gender = knownGender(static_cast<Gender>(code)) ? static_cast<Gender>(code) : Gender::Unknown;
    } catch (const std::exception& e) {
        kx::dao::logQueryException(sql, e);
        return Patient();
    }
    return patient;
}

} // namespace fhir
