#pragma once

#include <QDate>
#include <QString>

// A patient named by an HL7 census list: a row of the patient table, found by
// its uuid. Names, birth date and contact details are health data: they are
// stored, never logged; only the row id and the uuid may appear in a log line.
class Patient
{
public:
    // The gender code of a patient whose gender is not known.
    static constexpr int UnknownGender = 'U';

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
