#pragma once

#include <QString>
#include <QVariantMap>

// The nurse of an appointment in an HL7 census list: what the list gives of a
// physician, and the NPI of the nurse's facility. Read and written, never
// stored.
class Nurse
{
public:
    // Reads "name", "npi", "email", "specialty", "phone" and "facilityNpi".
    // Never fails.
    static Nurse fromVariant(const QVariantMap& map);
    // "name" always, the rest when set.
    QVariantMap toVariant() const;
    QString toJson() const;

    // Both the name and the e-mail address hold more than blanks.
    bool isValid() const;
    bool isNull() const;

    QString name;
    QString npi;
    QString email;
    QString specialty;
    QString phone;
    // The NPI of the nurse's facility.
    QString facilityNpi;
};
