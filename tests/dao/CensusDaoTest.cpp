/*
 * Stores census stays and physicians in the test database and reads them back to pin down which
 * fields the tables keep. The clinical fixture supplies the records and the connection; census and
 * physician rows go in through BaseDao and are looked up through CensusDao and PhysicianDao by
 * column, value and offset. Linked people must be stored before their census row, because that row
 * keeps only their ids. A lookup that finds nothing gives a record whose id is 0, and the tests
 * rely on that to recognise a miss.
 */
#include "ClinicalDaoTest.h"

using namespace kivo::test;

namespace {

using CensusDaoTest = ClinicalDaoTest;

TEST_F(CensusDaoTest, ACensusRowGivesItsPatientAndPhysiciansAsIdsOnly)
{
    Census census = fixtureCensus().first();
    ASSERT_TRUE(PatientDao::insertOrUpdate(&census.patient, db()));
    // The new ids are copied into the census before it is inserted, since the census row takes its
    // links from these fields.
    census.activePhysician.id =
        static_cast<quint32>(BaseDao<Physician>::insert(census.activePhysician, db()));
    census.referringPhysician.id =
        static_cast<quint32>(BaseDao<Physician>::insert(census.referringPhysician, db()));
    ASSERT_GT(census.activePhysician.id, 0u);
    ASSERT_GT(census.referringPhysician.id, 0u);
    census.uuid = QStringLiteral("census-1");
    const int id = BaseDao<Census>::insert(census, db());
    ASSERT_GT(id, 0);

    const Census stored = CensusDao::selectOneBy(CensusDao::PatientId, census.patient.id, 0, db());
    EXPECT_EQ(stored.id, static_cast<quint32>(id));
    EXPECT_EQ(stored.admitDate, census.admitDate);
    EXPECT_FALSE(stored.dischargeDate.isValid());
    EXPECT_EQ(stored.room, census.room);
    EXPECT_EQ(stored.mrn, census.mrn);
    EXPECT_EQ(stored.uuid, "census-1");
    EXPECT_EQ(stored.patient.id, census.patient.id);
    // Text here would mean the lookup had filled in the patient; a caller that needs more than the
    // id has to load the patient itself.
    EXPECT_TRUE(stored.patient.lastName.isEmpty());
    EXPECT_TRUE(stored.patient.uuid.isEmpty());
    EXPECT_EQ(stored.activePhysician.id, census.activePhysician.id);
    EXPECT_TRUE(stored.activePhysician.name.isEmpty());
    EXPECT_EQ(stored.referringPhysician.id, census.referringPhysician.id);
    EXPECT_EQ(stored.admittingPhysician.id, 0u) << "not a column of the table";

    EXPECT_EQ(CensusDao::selectBy(CensusDao::Mrn, census.mrn, db()).size(), 1);
    // Offset 1 skips the single match, so the default record with id 0 comes back. Column 9, which
    // names no column, ends the same way instead of failing.
    EXPECT_EQ(CensusDao::selectOneBy(CensusDao::Mrn, census.mrn, 1, db()).id, 0u);
    EXPECT_EQ(CensusDao::selectOneBy(9, census.mrn, 0, db()).id, 0u);
    EXPECT_TRUE(CensusDao::selectBy(static_cast<CensusDao::Column>(9), census.mrn, db()).isEmpty());
}

TEST_F(CensusDaoTest, ADischargedStayAndAMissingPhysicianRoundTrip)
{
    Census discharged = fixtureCensus().last();
    ASSERT_TRUE(discharged.dischargeDate.isValid());
    // The patient and physicians of this stay were not stored, so their ids are 0 and must be
    // written as NULL. Reading the row turns NULL back into 0.
    ASSERT_GT(BaseDao<Census>::insert(discharged, db()), 0);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM census WHERE referring_physician_id IS NULL AND "
                                   "physician_id IS NULL AND patient_id IS NULL")),
              1)
        << "an id of 0 names no row";
    const Census stored = CensusDao::selectOneBy(CensusDao::Room, discharged.room, 0, db());
    EXPECT_EQ(stored.dischargeDate, discharged.dischargeDate);
    EXPECT_EQ(stored.admitDate, discharged.admitDate);
    EXPECT_EQ(stored.referringPhysician.id, 0u);
}

TEST_F(CensusDaoTest, PhysiciansRoundTripWithoutTheFieldsTheTableLacks)
{
    QList<Physician> stored;
    for (const Census& census : fixtureCensus()) {
        Physician physician = census.admittingPhysician;
        // Several stays may name the same physician; looking up the NPI first stores each one
        // once, which the size check below depends on.
        if (PhysicianDao::selectOneBy(PhysicianDao::Npi, physician.npi, 0, db()).id != 0)
            continue;
        physician.groupId = 3;
        physician.groupFlag = 1;
        physician.specialtyId = 12;
        // Specialty, address and city are filled in so that reading them back empty shows the
        // table does not hold them.
        physician.specialty = QStringLiteral("Cardiology");
        physician.address = QStringLiteral("1 Main St");
        physician.city = QStringLiteral("Boston");
        // Takes the one character at index 4, so a name like "Dr. Adams" would give "A".
        physician.initials = physician.name.mid(4, 1);
        physician.id = static_cast<quint32>(BaseDao<Physician>::insert(physician, db()));
        ASSERT_GT(physician.id, 0u);
        stored.append(physician);
    }
    ASSERT_EQ(stored.size(), 2);
    for (const Physician& expected : stored) {
        const Physician actual = PhysicianDao::selectOneBy(PhysicianDao::Npi, expected.npi, 0, db());
        EXPECT_EQ(actual.id, expected.id);
        EXPECT_EQ(actual.groupId, 3u);
        EXPECT_EQ(actual.groupFlag, 1u);
        EXPECT_EQ(actual.specialtyId, 12u);
        EXPECT_EQ(actual.name, expected.name);
        EXPECT_EQ(actual.email, expected.email);
        EXPECT_EQ(actual.phone, expected.phone);
        EXPECT_EQ(actual.fax, expected.fax);
        EXPECT_EQ(actual.mobile, expected.mobile);
        EXPECT_EQ(actual.state, expected.state);
        EXPECT_EQ(actual.zip, expected.zip);
        EXPECT_EQ(actual.initials, expected.initials);
        EXPECT_TRUE(actual.specialty.isEmpty());
        EXPECT_TRUE(actual.address.isEmpty());
        EXPECT_TRUE(actual.city.isEmpty());
    }
    EXPECT_EQ(PhysicianDao::selectBy(PhysicianDao::GroupId, 3, db()).size(), 2);
    // Offset 1 within the group is the second physician inserted, so matches come back in
    // insertion order.
    EXPECT_EQ(PhysicianDao::selectOneBy(PhysicianDao::GroupId, 3, 1, db()).id, stored[1].id);
    EXPECT_EQ(PhysicianDao::selectOneBy(13, 3, 0, db()).id, 0u);
}

} // namespace
