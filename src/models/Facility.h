#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

// The facility of a stay or an appointment in an HL7 census list. Read and
// written, never stored.
class Facility
{
public:
    // Reads "name", "npi", "phone", "address", "city", "state" and "zip".
    // Never fails.
    static Facility fromVariant(const QVariantMap& map, QStringList* misread = nullptr);
    // "name" and "npi" always, the rest when set.
    QVariantMap toVariant() const;
    QString toJson() const;

    // Both the name and the NPI hold more than blanks.
    bool isValid() const;
    bool isNull() const;

    qint32 id = 0;
    QString name;
    // The facility's National Provider Identifier.
    QString npi;
    QString phone;
    QString address;
    QString city;
    QString state;
    QString zip;
};
