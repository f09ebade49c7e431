#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

// A physician named by an HL7 census list: a row of the physician table.
class Physician
{
public:
    // Reads "name", "npi", "email", "specialty", "phone", "fax", "mobile",
    // "address", "city", "state" and "zip"; the ids and initials are the
    // table's own. Never fails.
    static Physician fromVariant(const QVariantMap& map, QStringList* misread = nullptr);
    // "name" and "npi" always, the rest when set.
    QVariantMap toVariant() const;
    QString toJson() const;

    // Both the name and the NPI hold more than blanks.
    bool isValid() const;
    // Without an NPI a physician is no one the census can name.
    bool isNull() const;

    // The row id; 0 until stored, and the only field of a physician that a
    // census row refers to.
    quint32 id = 0;
    quint32 groupId = 0;
    quint32 groupFlag = 0;
    quint32 specialtyId = 0;
    QString name;
    // The National Provider Identifier.
    QString npi;
    QString email;
    // Not stored in the physician table.
    QString specialty;
    QString phone;
    QString fax;
    QString mobile;
    // Not stored in the physician table.
    QString address;
    // Not stored in the physician table.
    QString city;
    QString state;
    QString zip;
    QString initials;
};
