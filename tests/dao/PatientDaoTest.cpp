/*
 * The tests write patients through PatientDao::insertOrUpdate and read them back, partly with the
 * DAO's own selects and partly with plain SQL, so that a mistake shared by writing and reading
 * still shows. insertOrUpdate takes a pointer because it also reports through the record: the id
 * holds the row written, or 0 after a failure. The tests check which row a record is matched to,
 * how pages and match indexes count, and what a bad column or a refused statement leaves behind.
 */
#include "ClinicalDaoTest.h"

using namespace kivo::test;

namespace {

using PatientDaoTest = ClinicalDaoTest;

// Equal numbers give equal uuids, so calling numbered(1) twice yields two records for the same
// row. A test that needs separate rows must use separate numbers.
Patient numbered(int n, const QString& lastName = QString())
{
    Patient patient;
    patient.firstName = QStringLiteral("First %1").arg(n);
    patient.lastName = lastName.isEmpty() ? QStringLiteral("Last %1").arg(n) : lastName;
    patient.uuid = QStringLiteral("uuid-%1").arg(n);
    return patient;
}

TEST_F(PatientDaoTest, ThePatientsOfACensusListRoundTripUnderTheirUuids)
{
    const QList<Census> list = fixtureCensus();
    // This has to be an ASSERT, because the checks below index stored[0] and stored[1].
    ASSERT_EQ(list.size(), 3);
    QList<Patient> stored;
    for (const Census& census : list) {
        // insertOrUpdate writes the new id into its argument, so it gets a copy, and the copy with
        // the id is what the reads are compared with.
        Patient patient = census.patient;
        ASSERT_TRUE(PatientDao::insertOrUpdate(&patient, db()));
        EXPECT_GT(patient.id, 0u);
        stored.append(patient);
    }
    EXPECT_EQ(rows(QStringLiteral("patient")), 3);
    for (const Patient& expected : stored) {
        expectSamePatient(PatientDao::selectOneBy(PatientDao::PatientUuid, expected.uuid, 0, db()), expected);
        expectSamePatient(PatientDao::selectOneBy(PatientDao::Id, expected.id, 0, db()), expected);
    }
    // As the feed gives them: the birth date as an ISO date, the gender as its
    // character code, a field the entry lacks as NULL.
    EXPECT_EQ(value(QStringLiteral("SELECT date_of_birth || '/' || gender FROM patient WHERE id = ?"),
                    {stored[0].id}),
              "1951-07-23/70");
    // The count is 1 only if the row exists and all three columns are NULL. An empty text in any
    // of them would make it 0.
    EXPECT_EQ(
        value(QStringLiteral("SELECT COUNT(*) FROM patient WHERE id = ? AND race IS NULL AND email IS NULL "
                             "AND hl7_pid IS NULL"),
              {stored[1].id}),
        1);
}

TEST_F(PatientDaoTest, ASecondListWithTheSameUuidOverwritesTheRow)
{
    Patient first = patientOf(censusEntries().first().toMap().value(QStringLiteral("patient")).toMap());
    ASSERT_TRUE(PatientDao::insertOrUpdate(&first, db()));
    // A second, unrelated row shows that the overwrite below stays confined to the matching uuid:
    // the count remains 2 and this record reads back unchanged.
    Patient other = numbered(1);
    ASSERT_TRUE(PatientDao::insertOrUpdate(&other, db()));

    // The record shares nothing but the uuid with the first one and brings no id, so the id
    // compared below must come from the DAO.
    Patient renamed;
    renamed.uuid = first.uuid;
    renamed.firstName = QStringLiteral("Renamed");
    renamed.lastName = QStringLiteral("Patient");
    renamed.gender = 'M';
    ASSERT_TRUE(PatientDao::insertOrUpdate(&renamed, db()));
    EXPECT_EQ(renamed.id, first.id) << "the record carries the row it was written to";
    EXPECT_EQ(rows(QStringLiteral("patient")), 2);
    expectSamePatient(PatientDao::selectOneBy(PatientDao::PatientUuid, first.uuid, 0, db()), renamed);
    expectSamePatient(PatientDao::selectOneBy(PatientDao::PatientUuid, other.uuid, 0, db()), other);
}

// Without a uuid a patient is known by its HL7 patient id: every census list
// that names it again overwrites its one row, and patients with different ids
// (or with a uuid) never share a row.
TEST_F(PatientDaoTest, PatientsWithoutAUuidAreMatchedByTheirHl7PatientId)
{
    // This row has the same HL7 id as two of the records below, but its uuid is an empty text
    // instead of NULL. It is written with plain SQL and must neither be matched nor changed by any
    // of them.
    sql(QStringLiteral(
        "INSERT INTO patient (first_name, patient_uuid, hl7_pid) VALUES ('Stored with an empty uuid', '', 'P-1')"));
    Patient withUuid = numbered(9);
    withUuid.hl7Pid = QStringLiteral("P-1");
    ASSERT_TRUE(PatientDao::insertOrUpdate(&withUuid, db()));
    Patient a = numbered(1);
    a.uuid = QString();
    a.hl7Pid = QStringLiteral("P-1");
    Patient b = numbered(2);
    // One record has a null uuid and the other an empty one. Both count as missing and are stored
    // as NULL, which the count of 2 further down confirms.
    b.uuid = QStringLiteral("");
    b.hl7Pid = QStringLiteral("P-2");
    ASSERT_TRUE(PatientDao::insertOrUpdate(&a, db()));
    ASSERT_TRUE(PatientDao::insertOrUpdate(&b, db()));
    EXPECT_GT(b.id, a.id);
    // Three of the four rows carry P-1: the one from plain SQL, withUuid and a. The fourth is b
    // with P-2.
    EXPECT_EQ(rows(QStringLiteral("patient")), 4);

    // The next lists name them again, one with changed details: no new rows.
    for (int list = 0; list < 3; ++list) {
        Patient again = a;
        // With the id cleared, only the HL7 patient id can lead back to the row.
        again.id = 0;
        again.lastName = QStringLiteral("Renamed %1").arg(list);
        ASSERT_TRUE(PatientDao::insertOrUpdate(&again, db()));
        EXPECT_EQ(again.id, a.id);
        Patient bAgain = b;
        bAgain.id = 0;
        ASSERT_TRUE(PatientDao::insertOrUpdate(&bAgain, db()));
        EXPECT_EQ(bAgain.id, b.id);
    }
    EXPECT_EQ(rows(QStringLiteral("patient")), 4);
    // The loop changed copies, so a still has its old name. The last pass ran with list = 2 and
    // left "Renamed 2" in the row.
    a.lastName = QStringLiteral("Renamed 2");
    expectSamePatient(PatientDao::selectOneBy(PatientDao::Id, a.id, 0, db()), a);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM patient WHERE patient_uuid IS NULL")), 2);
    EXPECT_EQ(value(QStringLiteral("SELECT first_name FROM patient WHERE patient_uuid = ''")),
              "Stored with an empty uuid");
    expectSamePatient(PatientDao::selectOneBy(PatientDao::PatientUuid, withUuid.uuid, 0, db()), withUuid);

    // Neither a uuid nor an HL7 patient id: refused, nothing written.
    Patient nameless = numbered(3);
    nameless.uuid.clear();
    // A leftover id must not survive the refusal, or the caller would take the record for a stored
    // one.
    nameless.id = 77;
    EXPECT_FALSE(PatientDao::insertOrUpdate(&nameless, db()));
    EXPECT_EQ(nameless.id, 0u);
    EXPECT_EQ(rows(QStringLiteral("patient")), 4);
}

TEST_F(PatientDaoTest, PagesAndOffsetsFollowTheRowIds)
{
    QList<quint32> ids;
    for (int n = 1; n <= 17; ++n) {
        // Of the 17 patients the nine with odd numbers are "Odd" and the eight with even numbers
        // are "Even".
        Patient patient = numbered(n, n % 2 ? QStringLiteral("Odd") : QStringLiteral("Even"));
        ASSERT_TRUE(PatientDao::insertOrUpdate(&patient, db()));
        ids << patient.id;
    }
    const auto idsOf = [](const QList<Patient>& patients) {
        QList<quint32> found;
        for (const Patient& patient : patients)
            found << patient.id;
        return found;
    };
    // The first argument is the limit and the second the offset. A limit of 0 switches off the
    // offset too: with 5 given, all 17 ids still come back.
    EXPECT_EQ(idsOf(PatientDao::selectAll(0, 5, db())), ids) << "no limit: every patient";
    EXPECT_EQ(idsOf(PatientDao::selectAll(10, 5, db())), ids.mid(5, 10)) << "the sixth to the fifteenth";
    EXPECT_EQ(idsOf(PatientDao::selectAll(5, 0, db())), ids.mid(0, 5));
    // Only two rows are left after skipping 15, so the page is shorter than its limit of 10.
    EXPECT_EQ(idsOf(PatientDao::selectAll(10, 15, db())), ids.mid(15));

    // The index counts matches from 0 in row order. The first two "Even" patients are numbers 2
    // and 4, which are ids[1] and ids[3].
    EXPECT_EQ(PatientDao::selectOneBy(PatientDao::LastName, QStringLiteral("Even"), 0, db()).id, ids[1]);
    EXPECT_EQ(PatientDao::selectOneBy(PatientDao::LastName, QStringLiteral("Even"), 1, db()).id, ids[3]);
    EXPECT_EQ(idsOf(PatientDao::selectBy(PatientDao::LastName, QStringLiteral("Even"), db())).size(), 8);

    // Eight matches have the indexes 0 to 7, so 8 finds nothing and gives a default patient.
    // Callers recognise it by its id of 0.
    const Patient none = PatientDao::selectOneBy(PatientDao::LastName, QStringLiteral("Even"), 8, db());
    EXPECT_EQ(none.id, 0u);
    EXPECT_EQ(none.gender, 'U');
    EXPECT_FALSE(none.dob.isValid());
}

TEST_F(PatientDaoTest, AColumnOutsideTheTableRunsNoStatement)
{
    Patient patient = numbered(1);
    ASSERT_TRUE(PatientDao::insertOrUpdate(&patient, db()));
    LogCapture::instance().clear();
    // The spy starts after the insert, so its count covers only the selects below.
    StatementSpy spy;
    EXPECT_EQ(PatientDao::selectOneBy(12, patient.uuid, 0, db()).id, 0u);
    EXPECT_EQ(PatientDao::selectOneBy(-1, patient.uuid, 0, db()).id, 0u);
    EXPECT_TRUE(PatientDao::selectBy(static_cast<PatientDao::Column>(12), patient.uuid, db()).isEmpty());
    EXPECT_EQ(spy.executed(), 0u);
    EXPECT_TRUE(LogCapture::instance().lines().isEmpty());
}

TEST_F(PatientDaoTest, AFailedWriteLeavesTheRecordWithoutAnId)
{
    Patient stored = numbered(1);
    ASSERT_TRUE(PatientDao::insertOrUpdate(&stored, db()));
    // RAISE(ABORT) makes the insert fail inside SQLite, which gives the DAO a genuine statement
    // error to handle.
    sql(QStringLiteral("CREATE TEMP TRIGGER refuse_patients BEFORE INSERT ON main.patient "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    Patient refused = numbered(2);
    refused.id = 99;
    EXPECT_FALSE(PatientDao::insertOrUpdate(&refused, db()));
    EXPECT_EQ(refused.id, 0u);

    sql(QStringLiteral("CREATE TEMP TRIGGER refuse_updates BEFORE UPDATE ON main.patient "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // This is the uuid of the stored row again. The insert trigger is still in place, so neither
    // an insert nor an update can get through, whichever way the DAO tries to write.
    Patient again = numbered(1);
    again.firstName = QStringLiteral("Changed");
    EXPECT_FALSE(PatientDao::insertOrUpdate(&again, db()));
    EXPECT_EQ(value(QStringLiteral("SELECT first_name FROM patient")), "First 1");
    EXPECT_EQ(rows(QStringLiteral("patient")), 1);
}

} // namespace
