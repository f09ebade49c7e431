#pragma once

#include "models/Metadata.h"
#include "models/Patient.h"
#include "models/Physician.h"

#include <QDateTime>
#include <QString>

// One admission of a patient, or one consult, at a facility, as an HL7 census
// list gives it: a row of the census table. The row holds the patient and the
// physicians by their row ids only.
class Census
{
public:
    enum Type {
        Consult = 0,
        Admit = 1,
    };

    // The row id; 0 until stored.
    quint32 id = 0;
    QDateTime admitDate;
    // Invalid while the patient has not been discharged.
    QDateTime dischargeDate;
    QString room;
    // The medical record number.
    QString mrn;
    Type type = Admit;
    Patient patient;
    Physician admittingPhysician;
    Physician referringPhysician;
    Physician activePhysician;
    core::Metadata metadata;
    // The census table's own uuid column.
    QString uuid;
};
