/*
 * Converts an appointment to and from the nested map behind its JSON text. Reading splits the
 * date-time into date, clock time, zone kind and UTC offset; dateTime() joins these four again for
 * toVariant(). The provider, patient, facility and nurse convert themselves. `id` takes no part in
 * either direction, so a caller has to carry it over.
 */
#include "models/Appointment.h"

#include "models/Hl7MapForm.h"
#include "json/qt-json/Json.h"

Appointment Appointment::fromVariant(const QVariantMap& map)
{
    Appointment appointment;
    const QDateTime when = hl7::dateTime(map, "dateTime", Q_FUNC_INFO);
    appointment.date = when.date();
    appointment.time = when.time();
    appointment.timeSpec = when.isValid() ? when.timeSpec() : Qt::LocalTime;
    // The offset matters for Qt::OffsetFromUTC alone: a time two hours east of UTC keeps 7200, a
    // UTC or local one keeps 0.
    appointment.utcOffsetSeconds = when.timeSpec() == Qt::OffsetFromUTC ? when.offsetFromUtc() : 0;
    appointment.room = hl7::text(map, "room");
    appointment.mrn = hl7::text(map, "mrn");
    appointment.duration = map.value(QStringLiteral("duration")).toInt();
    appointment.procedure = hl7::text(map, "procedure");
    appointment.group = hl7::text(map, "group");
    appointment.surgeon = hl7::text(map, "surgeon");
    appointment.provider = Physician::fromVariant(hl7::object(map, "provider"));
    appointment.patient = Patient::fromVariant(hl7::object(map, "patient"));
    appointment.facility = Facility::fromVariant(hl7::object(map, "facility"));
    appointment.nurse = Nurse::fromVariant(hl7::object(map, "nurse"));
    appointment.metadata = core::Metadata::fromMap(hl7::object(map, "metadata"));
    return appointment;
}

QDateTime Appointment::dateTime() const
{
    // Without the offset Qt would take this spec as UTC: 09:30 at 7200 seconds is 07:30 UTC, but
    // would become 09:30 UTC.
    if (timeSpec == Qt::OffsetFromUTC)
        return QDateTime(date, time, Qt::OffsetFromUTC, utcOffsetSeconds);
    return QDateTime(date, time, timeSpec);
}

QVariantMap Appointment::toVariant() const
{
    QVariantMap map;
    map.insert(QStringLiteral("dateTime"), hl7::isoText(dateTime()));
    map.insert(QStringLiteral("provider"), provider.toVariant());
    map.insert(QStringLiteral("patient"), patient.toVariant());
    map.insert(QStringLiteral("facility"), facility.toVariant());
    map.insert(QStringLiteral("nurse"), nurse.toVariant());
    // Duration and procedure are written even when 0 or empty, unlike the four texts after them.
    map.insert(QStringLiteral("duration"), duration);
    map.insert(QStringLiteral("procedure"), procedure);
    hl7::insertIfNotEmpty(&map, "group", group);
    hl7::insertIfNotEmpty(&map, "surgeon", surgeon);
    hl7::insertIfNotEmpty(&map, "room", room);
    hl7::insertIfNotEmpty(&map, "mrn", mrn);
    if (!metadata.isEmpty())
        map.insert(QStringLiteral("metadata"), metadata.toMap());
    return map;
}

QString Appointment::toJson() const
{
    return Json::toJson(toVariant());
}

bool Appointment::isValid() const
{
    // The nurse, surgeon and procedure may be missing.
    return date.isValid() && time.isValid() && provider.isValid() && patient.isValid() && facility.isValid();
}
