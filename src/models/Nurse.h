#pragma once

#include <QString>
#include <QVariantMap>

// The nurse of an appointment in an HL7 census list: a physician's fields and
// the NPI of the nurse's facility. Read and written, never stored.
class Nurse
{
public:
    // Reads "name", "npi", "email", "specialty", "phone" and "facilityNpi";
    // the other fields keep their empty values. Never fails.
    static Nurse fromVariant(const QVariantMap& map);
    // "name" always, the rest when set.
    QVariantMap toVariant() const;
    QString toJson() const;

    // Both the name and the e-mail address hold more than blanks.
    bool isValid() const;
    bool isNull() const;

    quint32 id = 0;
    quint32 groupId = 0;
    quint32 groupFlag = 0;
    quint32 specialtyId = 0;
    QString name;
    QString npi;
    QString email;
    QString specialty;
    QString phone;
    QString fax;
    QString mobile;
    QString address;
    QString city;
    QString state;
    QString zip;
    QString initials;
    QString facilityNpi;
};
