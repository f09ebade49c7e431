/*
 * Converts a patient between the census list's object and the record, and judges how much of a
 * patient the record holds. Reading and writing use the same keys, and gender passes through a
 * pair of functions that turn text into a character code and back. The row id and the HL7 patient
 * id take no part in either direction, so a patient that is written and read again comes back
 * without them.
 */
#include "models/Patient.h"

#include "models/Hl7MapForm.h"
#include "json/qt-json/Json.h"

Patient Patient::fromVariant(const QVariantMap& map, QStringList* misread)
{
    Patient patient;
    patient.firstName = hl7::text(map, "firstName", misread);
    patient.lastName = hl7::text(map, "lastName", misread);
    patient.middleName = hl7::text(map, "middleName", misread);
    // A birth date sent with a time of day and a zone is still the date as written.
    patient.dob = hl7::dateTime(map, "dob", nullptr, misread).date();
    patient.race = hl7::text(map, "race", misread);
    patient.gender = genderFromText(hl7::text(map, "gender", misread));
    patient.email = hl7::text(map, "email", misread);
    patient.phone = hl7::text(map, "phone", misread);
    patient.insurance = hl7::text(map, "insurance", misread);
    patient.uuid = hl7::text(map, "uuid", misread);
    return patient;
}

QVariantMap Patient::toVariant() const
{
    QVariantMap map;
    map.insert(QStringLiteral("firstName"), firstName);
    map.insert(QStringLiteral("lastName"), lastName);
    // Any code other than 'M' or 'F' goes out as "U", which genderFromText reads back as unknown.
    map.insert(QStringLiteral("gender"), genderText(gender));
    hl7::insertIfNotEmpty(&map, "middleName", middleName);
    hl7::insertIfNotEmpty(&map, "race", race);
    hl7::insertIfNotEmpty(&map, "email", email);
    hl7::insertIfNotEmpty(&map, "phone", phone);
    hl7::insertIfNotEmpty(&map, "insurance", insurance);
    hl7::insertIfNotEmpty(&map, "uuid", uuid);
    // An unknown birth date leaves the key out instead of writing an empty text.
    if (dob.isValid())
        map.insert(QStringLiteral("dob"), dob.toString(Qt::ISODate));
    return map;
}

QString Patient::toJson() const
{
    return Json::toJson(toVariant());
}

int Patient::genderFromText(const QString& text)
{
    // Blanks around the word do not count: " Male " gives 'M'.
    const QString word = text.trimmed();
    if (word.compare(QLatin1String("M"), Qt::CaseInsensitive) == 0 ||
        word.compare(QLatin1String("male"), Qt::CaseInsensitive) == 0)
        return 'M';
    if (word.compare(QLatin1String("F"), Qt::CaseInsensitive) == 0 ||
        word.compare(QLatin1String("female"), Qt::CaseInsensitive) == 0)
        return 'F';
    return UnknownGender;
}

QString Patient::genderText(int gender)
{
    if (gender == 'M')
        return QStringLiteral("M");
    if (gender == 'F')
        return QStringLiteral("F");
    return QStringLiteral("U");
}

bool Patient::isValid() const
{
    // Not the opposite of isNull: a patient with only a uuid is neither valid nor null.
    return !firstName.trimmed().isEmpty() && !lastName.trimmed().isEmpty() && gender != UnknownGender;
}

bool Patient::isNull() const
{
    // Names are not trimmed here, so a single blank already makes the patient not null. Birth date
    // and contact details are not looked at: a patient with only a phone number is still null.
    return gender == UnknownGender && uuid.isEmpty() && hl7Pid.isEmpty() && firstName.isEmpty() &&
           lastName.isEmpty();
}
