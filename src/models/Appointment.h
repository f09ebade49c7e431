#pragma once

#include "models/Facility.h"
#include "models/Metadata.h"
#include "models/Nurse.h"
#include "models/Patient.h"
#include "models/Physician.h"

#include <QDate>
#include <QString>
#include <QTime>
#include <QVariantMap>

// An appointment of a patient in an HL7 census list: its procedure, surgeon,
// provider and nurse. Read and written, never stored.
class Appointment
{
public:
    // Reads "dateTime" (an ISO date-time: its date, clock time and zone),
    // "room", "mrn", "duration", "procedure", "group", "surgeon", the
    // provider, patient, facility and nurse, and the revision metadata. A
    // "dateTime" that does not parse leaves a debug line and an invalid date
    // and time. Never fails.
    static Appointment fromVariant(const QVariantMap& map);
    QVariantMap toVariant() const;
    QString toJson() const;

    // The date and time of the appointment in the zone it was given in.
    QDateTime dateTime() const;

    // A valid date and time, with a valid provider, patient and facility.
    bool isValid() const;
    bool isNull() const { return date.isNull(); }

    qint32 id = 0;
    Physician provider;
    QString surgeon;
    QDate date;
    // Invalid in a new record.
    QTime time;
    // The zone of `date` and `time`: a time written back keeps the instant
    // it was given as.
    Qt::TimeSpec timeSpec = Qt::LocalTime;
    // Seconds east of UTC, for Qt::OffsetFromUTC.
    int utcOffsetSeconds = 0;
    qint32 duration = 0;
    Facility facility;
    // The medical record number.
    QString mrn;
    Patient patient;
    QString room;
    QString group;
    QString procedure;
    Nurse nurse;
    core::Metadata metadata;
};
