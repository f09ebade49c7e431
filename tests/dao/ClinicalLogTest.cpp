// Patient and census rows hold health data: whatever the table access does
// with them, succeeding or failing, only their ids may reach the log.
#include "util/LogUtil.h"

#include "ClinicalDaoTest.h"

#include <QDir>

using namespace kivo::test;

namespace {

// Works from two sides: one helper collects the texts that must stay out of the log, the other
// drives the tables through successes and failures that write to it. Both read the same fixture,
// so the forbidden texts are those of the rows in use.
class ClinicalLogTest : public ClinicalDaoTest
{
protected:
    // Every text of the fixture's patients and stays that names or describes
    // a patient.
    static QStringList healthData()
    {
        QStringList texts;
        for (const QVariant& entry : censusEntries()) {
            const QVariantMap census = entry.toMap();
            // These two belong to the stay itself; the other texts sit one level deeper, in the
            // patient's map.
            for (const char* key : {"room", "mrn"})
                texts << census.value(QLatin1String(key)).toString();
            const QVariantMap patient = census.value(QStringLiteral("patient")).toMap();
            for (const char* key :
                 {"firstName", "lastName", "middleName", "dob", "email", "phone", "insurance"})
                texts << patient.value(QLatin1String(key)).toString();
        }
        // Every string contains the empty one, so a single absent middle name left in the list
        // would fail the search of the log.
        texts.removeAll(QString());
        return texts;
    }

    // The clinical tables' work on every path: inserts, overwrites, reads,
    // pages, and statements that fail in the engine, on a missing table and
    // on a closed connection.
    void exerciseClinicalTables()
    {
        for (Census census : fixtureCensus()) {
            ASSERT_TRUE(PatientDao::insertOrUpdate(&census.patient, db()));
            // The physician goes in first because the census row is written with the id this
            // insert returns.
            census.activePhysician.id =
                static_cast<quint32>(BaseDao<Physician>::insert(census.activePhysician, db()));
            ASSERT_GT(BaseDao<Census>::insert(census, db()), 0);
            // The second call has to overwrite: the new last name is then found in exactly one
            // row.
            census.patient.lastName += QStringLiteral("-Again");
            ASSERT_TRUE(PatientDao::insertOrUpdate(&census.patient, db()));
            EXPECT_EQ(PatientDao::selectBy(PatientDao::LastName, census.patient.lastName, db()).size(), 1);
            EXPECT_EQ(CensusDao::selectBy(CensusDao::Mrn, census.mrn, db()).size(), 1);
        }
        EXPECT_EQ(PatientDao::selectAll(2, 1, db()).size(), 2);

        // RAISE(ABORT) makes the engine itself refuse the insert, which brings its error text into
        // the failure path. The trigger is temporary, so it names the table's schema, main,
        // explicitly.
        sql(QStringLiteral("CREATE TEMP TRIGGER refuse_patients BEFORE INSERT ON main.patient "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        sql(QStringLiteral("CREATE TEMP TRIGGER refuse_census BEFORE INSERT ON main.census "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        for (Census census : fixtureCensus()) {
            // A uuid not stored yet leads to an insert, where the trigger fires; an update of the
            // known patient would pass it by.
            census.patient.uuid += QStringLiteral("-new");
            EXPECT_FALSE(PatientDao::insertOrUpdate(&census.patient, db()));
            EXPECT_EQ(BaseDao<Census>::insert(census, db()), 0);
        }
        // With the table renamed, statements on patient fail for want of the table, which the log
        // check later looks for by its text.
        sql(QStringLiteral("ALTER TABLE patient RENAME TO patient_elsewhere"));
        for (Census census : fixtureCensus()) {
            EXPECT_FALSE(PatientDao::insertOrUpdate(&census.patient, db()));
            EXPECT_TRUE(
                PatientDao::selectBy(PatientDao::FirstName, census.patient.firstName, db()).isEmpty());
        }
        sql(QStringLiteral("ALTER TABLE patient_elsewhere RENAME TO patient"));

        const QString name = QStringLiteral("closedForPatients");
        {
            // The inner block destroys this handle before removeDatabase, which in Qt must not run
            // while a handle to the connection is still held.
            QSqlDatabase closed = m_database->clone(name, QString());
            closed.close();
            for (Census census : fixtureCensus()) {
                EXPECT_FALSE(PatientDao::insertOrUpdate(&census.patient, closed));
                EXPECT_TRUE(CensusDao::selectBy(CensusDao::Room, census.room, closed).isEmpty());
            }
        }
        QSqlDatabase::removeDatabase(name);
    }
};

TEST_F(ClinicalLogTest, NoPatientOrCensusDataReachesTheSupportLog)
{
    const QString logDir = home.filePath(QStringLiteral("logs"));
    LogUtil::setLogDir(logDir);
    LogUtil::openLogFile();

    exerciseClinicalTables();

    // Log lines are queued, so the file is read after the queue has drained and been flushed;
    // reading earlier could miss the very line that holds a patient's name.
    ASSERT_TRUE(QsLogging::Logger::instance().waitForQueuedLines(10000));
    QsLogging::Logger::instance().flush();
    QFile supportLog(QDir(logDir).filePath(QStringLiteral("support.log")));
    ASSERT_TRUE(supportLog.open(QIODevice::ReadOnly));
    const QString logText = QString::fromUtf8(supportLog.readAll());
    // Shows that the failures did reach this file, without which the absence of health data would
    // prove nothing.
    EXPECT_TRUE(logText.contains(QStringLiteral("DB failed"))) << "the failures were logged";
    EXPECT_TRUE(logText.contains(QStringLiteral("no such table: patient")));
    const QStringList texts = healthData();
    // Guards against a fixture that yields few or no texts, with which the loop below would pass
    // without testing much.
    ASSERT_GE(texts.size(), 15);
    for (const QString& text : texts)
        EXPECT_FALSE(logText.contains(text, Qt::CaseInsensitive)) << "health data in support.log";
}

} // namespace
