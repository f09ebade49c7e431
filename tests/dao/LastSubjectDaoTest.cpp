/*
 * Checks the storage of a last sequence number and a database uuid for each triple of subject,
 * user and operation. Values go in through the DAO and are read back both through it and as raw
 * rows, so that NULLs, duplicates and timestamps become visible. To tell a write from a skipped
 * one, a test first moves every timestamp to a fixed old date and then looks whether the row still
 * carries it. Captured log lines show whether lowering a number was reported.
 */
#include "dao/LastSubjectDao.h"

#include "DaoTest.h"

using namespace kivo::test;

namespace {

using Dao = LastSubjectDao;

// Both values also stand literally in the warning text expected further down, so a change here has
// to be made there too.
const QString kSubject = QStringLiteral("chat_message");
const QString kServer = QStringLiteral("K7000001");

class LastSubjectDaoTest : public DaoTest
{
protected:
    // Rows of the triple as "seq|db_uuid|last_update".
    QStringList rowsOf(Dao::SyncOperation operation)
    {
        // IFNULL keeps a missing value readable: without it, a single NULL would turn the whole
        // joined text into NULL. Ordering by id puts the row stored first at the front, which the
        // test with duplicates relies on.
        QStringList found;
        QSqlQuery query(db());
        query.prepare(QStringLiteral(
            "SELECT IFNULL(seq, 'NULL') || '|' || IFNULL(db_uuid, 'NULL') || '|' || "
            "IFNULL(last_update, '') FROM last_subject_seq WHERE subject = ? AND user_id = ? AND "
            "operation = ? ORDER BY id"));
        query.addBindValue(kSubject);
        query.addBindValue(kServer);
        query.addBindValue(static_cast<int>(operation));
        EXPECT_TRUE(query.exec());
        while (query.next())
            found << query.value(0).toString();
        return found;
    }

    void backdate()
    {
        // The stamp is precise to the second only, so two quick writes could look the same.
        // Against a date in 2001 any fresh write stands out.
        sql(QStringLiteral("UPDATE last_subject_seq SET last_update = '2001-01-01 00:00:00'"));
    }

    static int warnings()
    {
        return countLines(QsLogging::WarnLevel, QStringLiteral("Overwriting lower seq number"));
    }
};

TEST_F(LastSubjectDaoTest, NothingStoredReadsAsZeroAndEmpty)
{
    // A stored 0 and a missing row read the same, so callers cannot tell them apart by this value.
    EXPECT_EQ(Dao::sequence(kSubject, kServer, Dao::Query, db()), 0u);
    EXPECT_TRUE(Dao::databaseUuid(kSubject, kServer, Dao::Query, db()).isEmpty());
}

// One run: "stored" is written first, then "given" with the flag, and the remaining fields say
// what must be found afterwards.
struct SequenceCase
{
    const char* name;
    unsigned int stored;
    unsigned int given;
    // When true, a lower number is ignored; when false, it replaces the higher one.
    bool keepHigher;
    unsigned int expected;
    // Tells whether the row was touched, which can be so even if its number stays the same.
    bool written;
    bool warned;
};

class LastSubjectSequenceTest : public LastSubjectDaoTest, public ::testing::WithParamInterface<SequenceCase>
{
};

TEST_P(LastSubjectSequenceTest, AStoredSequenceRisesUnlessTheCallerForcesItDown)
{
    const SequenceCase& c = GetParam();
    // No row exists yet, so this call inserts one. Backdating and clearing the log afterwards
    // leave the second call as the only source of a new stamp or a warning.
    ASSERT_TRUE(Dao::setSequence(c.stored, kSubject, kServer, Dao::Query, false, db()));
    backdate();
    LogCapture::instance().clear();

    // The result is true even when a lower number was ignored, so it means that nothing failed,
    // not that the number was stored.
    EXPECT_TRUE(Dao::setSequence(c.given, kSubject, kServer, Dao::Query, c.keepHigher, db()));
    EXPECT_EQ(Dao::sequence(kSubject, kServer, Dao::Query, db()), c.expected);
    const QStringList stored = rowsOf(Dao::Query);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(!stored[0].endsWith(QLatin1String("2001-01-01 00:00:00")), c.written)
        << stored[0].toStdString();
    EXPECT_EQ(warnings(), c.warned ? 1 : 0);
    if (c.warned) {
        EXPECT_TRUE(LogCapture::instance().contains(
            QsLogging::WarnLevel,
            QStringLiteral("Overwriting lower seq number for subject: \"chat_message\" for "
                           "user: \"K7000001\" now: %1 was: %2")
                .arg(c.given)
                .arg(c.stored)));
    }
}

// With 7 stored, a 5 that must not lower it leaves row and log untouched; forced, it gives 5, a
// new stamp and a warning. An equal 7 still renews the stamp. The last case uses the largest
// 32-bit unsigned value, which a signed conversion on the way would spoil. GoogleTest builds test
// names from the first field, so these must be unique and without blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, LastSubjectSequenceTest,
    ::testing::Values(SequenceCase{"lowerKept", 7, 5, true, 7, false, false},
                      SequenceCase{"lowerForced", 7, 5, false, 5, true, true},
                      SequenceCase{"equalRefreshed", 7, 7, true, 7, true, false},
                      SequenceCase{"higher", 7, 9, true, 9, true, false},
                      SequenceCase{"resetAfterNewDatabase", 42, 0, false, 0, true, true},
                      SequenceCase{"fullRange", 0, 4294967295u, true, 4294967295u, true, false}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

TEST_F(LastSubjectDaoTest, TheFirstSequenceOfATripleIsInsertedWithoutAWarning)
{
    // Forcing a 0 over a stored 42 warns, but here there is no row to overwrite, so the log stays
    // quiet.
    EXPECT_TRUE(Dao::setSequence(0, kSubject, kServer, Dao::Query, false, db()));
    const QStringList stored = rowsOf(Dao::Query);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored[0].startsWith(QLatin1String("0|NULL|")));
    EXPECT_EQ(warnings(), 0);
}

TEST_F(LastSubjectDaoTest, SequenceAndDatabaseUuidShareTheTriplesRow)
{
    // The triple's row is created by the sequence here and by the uuid in the next block. In
    // either order, the second setter has to fill its own column without losing the other's value.
    ASSERT_TRUE(Dao::setSequence(12, kSubject, kServer, Dao::Query, true, db()));
    ASSERT_TRUE(Dao::setDatabaseUuid(QStringLiteral("db-1"), kSubject, kServer, Dao::Query, db()));
    EXPECT_EQ(Dao::sequence(kSubject, kServer, Dao::Query, db()), 12u);
    EXPECT_EQ(Dao::databaseUuid(kSubject, kServer, Dao::Query, db()), "db-1");

    // An update request keeps only the uuid, in a row of its own.
    ASSERT_TRUE(Dao::setDatabaseUuid(QStringLiteral("db-2"), kSubject, kServer, Dao::Update, db()));
    ASSERT_TRUE(Dao::setSequence(3, kSubject, kServer, Dao::Update, true, db()));
    EXPECT_EQ(Dao::databaseUuid(kSubject, kServer, Dao::Update, db()), "db-2");
    EXPECT_EQ(Dao::sequence(kSubject, kServer, Dao::Update, db()), 3u);
    EXPECT_EQ(Dao::databaseUuid(kSubject, kServer, Dao::Query, db()), "db-1");
    EXPECT_EQ(Dao::sequence(kSubject, kServer, Dao::Query, db()), 12u);
    EXPECT_EQ(rowsOf(Dao::Query).size(), 1);
    EXPECT_EQ(rowsOf(Dao::Update).size(), 1);

    // The same uuid again is written again; another subject or user is another triple.
    backdate();
    // An unchanged uuid still renews the stamp, as an equal sequence does.
    ASSERT_TRUE(Dao::setDatabaseUuid(QStringLiteral("db-1"), kSubject, kServer, Dao::Query, db()));
    EXPECT_FALSE(rowsOf(Dao::Query).first().endsWith(QLatin1String("2001-01-01 00:00:00")));
    EXPECT_EQ(Dao::sequence(QStringLiteral("other"), kServer, Dao::Query, db()), 0u);
    EXPECT_EQ(Dao::sequence(kSubject, QStringLiteral("K7000002"), Dao::Query, db()), 0u);
    // The two lookups just above found nothing and left no row behind: reading never creates one
    // here.
    EXPECT_EQ(rows(QStringLiteral("last_subject_seq")), 2);
}

// Rows the table holds twice for one triple (it does not forbid them): every
// read and write takes the first.
TEST_F(LastSubjectDaoTest, ADuplicateRowOfATripleIsNeverTheOneUsed)
{
    // The literal 2 is the stored number of Dao::Query. The row with 5 goes in first and therefore
    // has the lower id.
    for (int seq : {5, 99})
        sql(QStringLiteral("INSERT INTO last_subject_seq (subject, user_id, seq, operation, DB_UUID) "
                           "VALUES (?, ?, ?, 2, ?)"),
            {kSubject, kServer, seq, QStringLiteral("uuid-%1").arg(seq)});
    EXPECT_EQ(Dao::sequence(kSubject, kServer, Dao::Query, db()), 5u);
    EXPECT_EQ(Dao::databaseUuid(kSubject, kServer, Dao::Query, db()), "uuid-5");
    // The 6 is compared with the first row's 5. Measured against 99, it would be ignored as lower,
    // since keeping the higher number is requested.
    ASSERT_TRUE(Dao::setSequence(6, kSubject, kServer, Dao::Query, true, db()));
    EXPECT_EQ(Dao::sequence(kSubject, kServer, Dao::Query, db()), 6u);
    EXPECT_TRUE(rowsOf(Dao::Query).last().startsWith(QLatin1String("99|uuid-99|")));
}

TEST_F(LastSubjectDaoTest, AFailedStatementIsReportedAndWritesNothing)
{
    const QString name = QStringLiteral("closedForLastSubject");
    {
        // The inner block ends the life of this handle before removeDatabase runs; Qt warns about
        // a connection still in use otherwise.
        QSqlDatabase closed = m_database->clone(name, QString());
        closed.close();
        EXPECT_FALSE(Dao::setSequence(3, kSubject, kServer, Dao::Query, true, closed));
        EXPECT_FALSE(Dao::setDatabaseUuid(QStringLiteral("db"), kSubject, kServer, Dao::Query, closed));
        // A failed read gives the same 0 as an empty table; only the setters report the failure.
        EXPECT_EQ(Dao::sequence(kSubject, kServer, Dao::Query, closed), 0u);
        EXPECT_TRUE(Dao::databaseUuid(kSubject, kServer, Dao::Query, closed).isEmpty());
    }
    QSqlDatabase::removeDatabase(name);
    EXPECT_EQ(rows(QStringLiteral("last_subject_seq")), 0);
}

} // namespace
