#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// A patient named by an HL7 census list: a row of the patient table, found by
// its uuid. Names, birth date and contact details are health data: they are
// stored, never logged; only the row id and the uuid may appear in a log line.
class Patient
{
public:
    // The gender code of a patient whose gender is not known.
    static constexpr int UnknownGender = 'U';

    // Reads the census list's object ("firstName", "lastName", "middleName",
    // "dob", "race", "gender", "email", "phone", "insurance", "uuid"). The
    // birth date keeps only the date of an ISO date or date-time; any other
    // text leaves it invalid. Never fails.
    static Patient fromVariant(const QVariantMap& map, QStringList* misread = nullptr);
    // The names and the gender always, the rest when set.
    QVariantMap toVariant() const;
    QString toJson() const;

    // "M", "m", "male" and the like are male, "F", "female" female, whatever
    // the case; anything else is not known ('U').
    static int genderFromText(const QString& text);
    // "M", "F", or "U" for any other code.
    static QString genderText(int gender);

    // Both names hold more than blanks and the gender is known.
    bool isValid() const;
    // Names no one: no uuid, no HL7 patient id, no names, no known gender.
    bool isNull() const;
    // No last name (blanks count as one).
    bool isEmpty() const { return lastName.isEmpty(); }

    // The row id; 0 until the patient is stored.
    quint32 id = 0;
    QString firstName;
    QString lastName;
    QString middleName;
    // Invalid when not known.
    QDate dob;
    QString race;
    // A character code: 'M', 'F', or 'U' when not known.
    int gender = UnknownGender;
    QString email;
    QString phone;
    QString insurance;
    // The key under which the feed identifies the patient.
    QString uuid;
    // The HL7 patient id; no census list carries it.
    QString hl7Pid;
};
