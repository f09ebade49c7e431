#pragma once

#include <cstdint>
#include <string>

namespace SQLite {
class Database;
}

namespace fhir {

// A patient's gender as the letter's character code, which is what the
// patient table stores.
enum class Gender : char { Female = 'F', Male = 'M', Other = 'O', Unknown = 'U' };

// A patient of the EMR, as a care channel or an EMR upload names them. Texts
// are UTF-8; an empty text is a value not set. So far the fields the chat
// pane's EMR upload needs.
struct Patient
{
    uint32_t id = 0; // row of fhir_patient; 0 = not stored
    std::string uuid;
    std::string hl7Id;
    std::string firstName;
    std::string middleName;
    std::string lastName;
    std::string dateOfBirth; // "yyyy-MM-dd", possibly followed by a time
    Gender gender = Gender::Unknown;

    bool isEmpty() const { return id == 0 && uuid.empty() && hl7Id.empty(); }
    // Whole years up to today (local date); 0 without a readable birth date.
    int age() const;
    // "Doe, John Q."
    std::string fullName() const;
    // "45M": the age above 0 and the gender letter, each when known.
    std::string demographicsText() const;
    // "Doe, John Q. 45M".
    std::string displayName() const;

    static Gender genderFromString(const std::string& text);

    // The patient of the care channel whose encounter has the uuid (the
    // conversation's uuid); an empty patient when there is none or on error.
    static Patient ofEncounter(const std::string& encounterUuid, SQLite::Database& database);
};

} // namespace fhir
