/*
 * Builds patient, physician and census records from a parsed census list, so that table tests work
 * on the feed's own shape of data. The fixture's entries are reached through two nested keys, and
 * each entry becomes a Census whose patient and three physicians are converted from maps nested
 * inside it. Database ids are not in that conversion: a test gets them from its inserts and sets
 * them where a row refers to another. The comparison of patients is written so that a failing
 * check does not print names or contact details.
 */
#pragma once

#include "dao/CensusDao.h"
#include "dao/PatientDao.h"
#include "dao/PhysicianDao.h"

#include "DaoTest.h"

namespace kivo::test {

// The patient, census and physician tables, filled from an HL7 census list
// as the service sends it.
class ClinicalDaoTest : public DaoTest
{
protected:
    // The entries of the census list fixture.
    static QVariantList censusEntries()
    {
        // A missing "Message" or "Data" key gives an empty list rather than an error, so a loop
        // over the entries would then run zero times and check nothing.
        return fixture("census")
            .value(QStringLiteral("Message"))
            .toMap()
            .value(QStringLiteral("Data"))
            .toList();
    }

    // The HL7 forms of the records (the feed's keys, ISO dates, "M" or else 'F').
    static Patient patientOf(const QVariantMap& map)
    {
        Patient patient;
        patient.firstName = map.value(QStringLiteral("firstName")).toString();
        patient.lastName = map.value(QStringLiteral("lastName")).toString();
        patient.middleName = map.value(QStringLiteral("middleName")).toString();
        // The text is parsed as a date with time and the time is dropped; text that does not parse
        // gives a null date.
        patient.dob = QDateTime::fromString(map.value(QStringLiteral("dob")).toString(), Qt::ISODate).date();
        // A missing or unknown gender also becomes 'F', since "M" alone is tested for.
        patient.gender = map.value(QStringLiteral("gender")).toString() == QLatin1String("M") ? 'M' : 'F';
        patient.race = map.value(QStringLiteral("race")).toString();
        patient.email = map.value(QStringLiteral("email")).toString();
        patient.phone = map.value(QStringLiteral("phone")).toString();
        patient.insurance = map.value(QStringLiteral("insurance")).toString();
        patient.uuid = map.value(QStringLiteral("uuid")).toString();
        return patient;
    }

    static Physician physicianOf(const QVariantMap& map)
    {
        Physician physician;
        // Pairs each feed key with a pointer to the member it fills, so another text field takes
        // one more line here. A key the map lacks leaves its field empty.
        for (const auto& [key, field] : std::initializer_list<std::pair<const char*, QString Physician::*>>{
                 {"name", &Physician::name},
                 {"npi", &Physician::npi},
                 {"email", &Physician::email},
                 {"specialty", &Physician::specialty},
                 {"phone", &Physician::phone},
                 {"fax", &Physician::fax},
                 {"mobile", &Physician::mobile},
                 {"address", &Physician::address},
                 {"city", &Physician::city},
                 {"state", &Physician::state},
                 {"zip", &Physician::zip}})
            physician.*field = map.value(QLatin1String(key)).toString();
        return physician;
    }

    static Census censusOf(const QVariantMap& map)
    {
        Census census;
        census.admitDate =
            QDateTime::fromString(map.value(QStringLiteral("admitDate")).toString(), Qt::ISODate);
        census.dischargeDate =
            QDateTime::fromString(map.value(QStringLiteral("dischargeDate")).toString(), Qt::ISODate);
        census.room = map.value(QStringLiteral("room")).toString();
        census.mrn = map.value(QStringLiteral("mrn")).toString();
        // Any type other than the exact text "Consult", an absent one included, counts as Admit.
        census.type = map.value(QStringLiteral("type")).toString() == QLatin1String("Consult")
                          ? Census::Consult
                          : Census::Admit;
        // An entry without one of these nested maps converts an empty map, which gives a record
        // with empty texts.
        census.patient = patientOf(map.value(QStringLiteral("patient")).toMap());
        census.admittingPhysician = physicianOf(map.value(QStringLiteral("admittingPhysician")).toMap());
        census.referringPhysician = physicianOf(map.value(QStringLiteral("referringPhysician")).toMap());
        census.activePhysician = physicianOf(map.value(QStringLiteral("activePhysician")).toMap());
        return census;
    }

    // Builds new records on each call, so a test may change its copies and still get the unchanged
    // ones from the next call.
    static QList<Census> fixtureCensus()
    {
        QList<Census> list;
        for (const QVariant& entry : censusEntries())
            list.append(censusOf(entry.toMap()));
        return list;
    }

    static void expectSamePatient(const Patient& actual, const Patient& expected)
    {
        // Compared field by field, never printed as a whole: the ids say which.
        const std::string id = std::to_string(expected.id);
        EXPECT_EQ(actual.id, expected.id);
        // EXPECT_TRUE on a comparison reports just the expression and the id, where EXPECT_EQ
        // would print both values.
        EXPECT_TRUE(actual.firstName == expected.firstName) << id;
        EXPECT_TRUE(actual.lastName == expected.lastName) << id;
        EXPECT_TRUE(actual.middleName == expected.middleName) << id;
        EXPECT_TRUE(actual.dob == expected.dob) << id;
        EXPECT_TRUE(actual.race == expected.race) << id;
        EXPECT_EQ(actual.gender, expected.gender) << id;
        EXPECT_TRUE(actual.email == expected.email) << id;
        EXPECT_TRUE(actual.phone == expected.phone) << id;
        EXPECT_TRUE(actual.insurance == expected.insurance) << id;
        EXPECT_EQ(actual.uuid, expected.uuid) << id;
        EXPECT_EQ(actual.hl7Pid, expected.hl7Pid) << id;
    }
};

} // namespace kivo::test
