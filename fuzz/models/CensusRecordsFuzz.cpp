/*
 * Parses the input as JSON and reads the objects it finds as census, appointment, patient, nurse
 * and facility records. An object counts when it is the whole message, an item of a top-level list
 * or an item under "Message"."Data". Text that does not parse ends the run before a record is
 * read.
 */
#include "FuzzTargets.h"

#include "models/Appointment.h"
#include "models/Census.h"
#include "json/qt-json/Json.h"

#include <QVariant>

namespace kivo::fuzz {

namespace {

// What a record writes reads back to itself: a census list passed on (or
// kept) loses nothing more after its first reading.
void readEntry(const QVariantMap& map)
{
    const QVariantMap census = Census::fromVariant(map).toVariant();
    require(Census::fromVariant(census).toVariant() == census, "a census changed when read back");
    require(Census::fromVariant(map).toJson() == Json::toJson(census),
            "a census's JSON differs from its map");
    const QVariantMap appointment = Appointment::fromVariant(map).toVariant();
    require(Appointment::fromVariant(appointment).toVariant() == appointment,
            "an appointment changed when read back");
    // Without a "patient" object this reads an empty map, and the gender must still be one of the
    // three.
    const Patient patient = Patient::fromVariant(map.value(QStringLiteral("patient")).toMap());
    require(patient.gender == 'M' || patient.gender == 'F' || patient.gender == Patient::UnknownGender,
            "a gender outside M, F and U");
    Nurse::fromVariant(map).isValid();
    Facility::fromVariant(map).isValid();
}

} // namespace

int censusRecords(const uint8_t* data, size_t size)
{
    bool ok = false;
    const QVariant message =
        Json::parse(QString::fromUtf8(reinterpret_cast<const char*>(data), int(size)), ok);
    if (!ok)
        return 0;
    if (message.type() == QVariant::Map)
        readEntry(message.toMap());
    // A whole message: its entries under "Message"."Data".
    const QVariant entries =
        message.toMap().value(QStringLiteral("Message")).toMap().value(QStringLiteral("Data"));
    // At most one of the two lists has items, since toMap on a list and toList on an object both
    // come back empty: [{}] is read through message, {"Message":{"Data":[{}]}} through entries.
    for (const QVariant& item : entries.toList() + message.toList()) {
        if (item.type() == QVariant::Map)
            readEntry(item.toMap());
    }
    return 0;
}

} // namespace kivo::fuzz
