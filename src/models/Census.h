#pragma once

#include "models/Facility.h"
#include "models/Metadata.h"
#include "models/Patient.h"
#include "models/Physician.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

// One admission of a patient, or one consult, at a facility, as an HL7 census
// list gives it: a row of the census table. The row holds the patient and the
// physicians by their row ids only.
class Census
{
public:
    enum Type : int {
        Consult = 0,
        Admit = 1,
    };

    // Reads one entry of a census list: "admitDate" and "dischargeDate" as
    // ISO date-times, "room", "mrn", "type" (Consult only for exactly
    // "Consult"), the patient, the facility, the three physicians and the
    // revision metadata. An "admitDate" that does not parse leaves a debug
    // line and an invalid date. Never fails; members of a type the readers
    // cannot take, in the entry or a record it holds, read as empty and are
    // noted in `misread` (RecordFields).
    static Census fromVariant(const QVariantMap& map, QStringList* misread = nullptr);
    QVariantMap toVariant() const;
    QString toJson() const;

    // Admitted at a valid time, with a valid admitting physician, patient
    // and facility.
    bool isValid() const;
    bool isNull() const { return admitDate.isNull(); }

    // A new medical record number: 20 upper-case hexadecimal digits, the
    // seconds since 1970 (UTC), the source part (drawn at random while none
    // is set) and a counter that runs 1 ... 65534, 0, 1 ... Safe on any thread.
    static QString generateMrn();
    // The source part becomes the first eight hexadecimal digits of the MD5
    // digest of the text's Latin-1 bytes; when those are zero, the next MRN
    // draws one at random.
    static void setMrnSourcePart(const QString& source);

    // The row id; 0 until stored.
    quint32 id = 0;
    QDateTime admitDate;
    // Invalid while the patient has not been discharged.
    QDateTime dischargeDate;
    QString room;
    // The medical record number.
    QString mrn;
    Type type = Admit;
    Facility facility;
    Patient patient;
    Physician admittingPhysician;
    Physician referringPhysician;
    Physician activePhysician;
    core::Metadata metadata;
    // The census table's own uuid column.
    QString uuid;
};
