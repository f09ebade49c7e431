// The change-notification log model over a session's real log.db: columns,
// the prefix filters, rows read in windows, the reload when the session's
// receiver stores a notification, the recording switch and the key files
// beside a log database, those of a real support archive among them.

#include "debug/cnlog/ChangeNotificationTableModel.h"

#include "CnLogRows.h"
#include "LogViewFixture.h"

#include "CommandLine.h"
#include "db/DatabaseHelper.h"
#include "debug/LogArchive.h"
#include "duvoz/duvoz/db/DatabaseBenchmark.h"
#include "duvoz/duvoz/log/cn/KxChangeNotificationLogRecordDao.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "session/ChangeNotificationReceiver.h"
#include "util/QObjectLocator.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

namespace {

using Model = ChangeNotificationTableModel;
using kivo::test::CnRow;

// A model over the session's log.db filled with the eight sample rows, watched by Qt's model
// tester. Tests that change what the model should find at its start, such as more rows or a
// receiver, call makeModel again.
class CnLogModelTest : public kivo::test::LogViewTest
{
protected:
    void SetUp() override
    {
        LogViewTest::SetUp();
        ASSERT_NO_THROW(kivo::test::writeCnRows(writer(), kivo::test::sampleCnRows()));
        makeModel();
    }

    void TearDown() override
    {
        // The tester goes before the model it watches, and both before the base class ends the
        // session. The recording switch and the statistics are static, so they are put back here
        // or they would carry over into the next test.
        m_tester.reset();
        m_model.reset();
        kx::LogDatabase::setChangeNotificationEnabled(false);
        kx::DatabaseBenchmark::setEnabled(false);
        kx::DatabaseBenchmark::clearPerformanceStats();
        LogViewTest::TearDown();
    }

    // On the log connection the session has opened by now, oldest id first.
    void makeModel()
    {
        // A tester left on the old model would outlive it once m_model is replaced.
        m_tester.reset();
        m_model = std::make_unique<Model>();
        m_model->init();
        // Ascending ids make row r hold id r + 1 while the ids run without gaps from 1 and no
        // filter is set. The tests' row numbers rest on this: row 2 is notification 3.
        m_model->sort(Model::IdColumn, Qt::AscendingOrder);
        // In Warning mode a breach of the model rules is logged and does not fail the test.
        m_tester = std::make_unique<QAbstractItemModelTester>(
            m_model.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
    }

    // An invalid value also turns into an empty string here, so tests that ask whether there is a
    // value at all call data themselves.
    QString cell(int row, int column) const { return m_model->data(m_model->index(row, column)).toString(); }

    std::vector<int> shownIds() const
    {
        // Reads through data as a view would, so the ids come in the shown order and the reading
        // itself can cost window selects.
        std::vector<int> ids;
        for (int row = 0; row < m_model->rowCount(); ++row)
            ids.push_back(m_model->data(m_model->index(row, Model::IdColumn)).toInt());
        return ids;
    }

    // Selects of windows of cn_log run since the statistics were cleared.
    static unsigned int windowSelects()
    {
        // Only counts while the benchmark is switched on. The column list at the start of the text
        // keeps other statements on cn_log, such as the row count, out of the sum, and the
        // invocation counts are added so that a repeated statement counts as often as it ran.
        unsigned int count = 0;
        for (const kx::DatabaseBenchmark::Stats& stats : kx::DatabaseBenchmark::performanceStats())
            if (stats.query.startsWith(QLatin1String("SELECT id, sequence_id")) &&
                stats.query.contains(QLatin1String("FROM cn_log")))
                count += stats.invocationCount;
        return count;
    }

    std::unique_ptr<Model> m_model;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

TEST_F(CnLogModelTest, ShowsSixColumnsOfEveryRowAsText)
{
    ASSERT_EQ(m_model->columnCount(), 6);
    const QStringList headers{QStringLiteral("ID"),      QStringLiteral("Time"),    QStringLiteral("Subject"),
                              QStringLiteral("Kivo Id"), QStringLiteral("Feature"), QStringLiteral("JSON")};
    for (int column = 0; column < 6; ++column)
        EXPECT_EQ(m_model->headerData(column, Qt::Horizontal).toString(), headers[column]);
    EXPECT_FALSE(m_model->headerData(0, Qt::Vertical).isValid());
    // Section 6 is one past the last column.
    EXPECT_FALSE(m_model->headerData(6, Qt::Horizontal).isValid());

    ASSERT_EQ(m_model->rowCount(), 8);
    EXPECT_EQ(cell(2, Model::IdColumn), QStringLiteral("3"));
    // The expected text comes from the model's own formatter, so this checks which time is shown
    // and not how it is written.
    EXPECT_EQ(cell(2, Model::TimeColumn), Model::toDateTimeString(1700400003));
    EXPECT_EQ(cell(2, Model::SubjectColumn), QStringLiteral("User_x"));
    EXPECT_EQ(cell(2, Model::KivoIdColumn), QStringLiteral("u-100"));
    EXPECT_EQ(cell(2, Model::FeatureColumn), QStringLiteral("roles"));
    EXPECT_EQ(cell(2, Model::JsonColumn), QStringLiteral(R"({"kivo_id":"u-100"})"));
    const Model::Entry* entry = m_model->entry(m_model->index(2, 0));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->sequenceId, 3);
    // Text only: no colours, fonts or tips.
    for (int role : {int(Qt::ForegroundRole), int(Qt::ToolTipRole), int(Qt::FontRole), int(Qt::EditRole)})
        EXPECT_FALSE(m_model->data(m_model->index(2, Model::SubjectColumn), role).isValid()) << role;
}

// One set of filters and the ids left, in ascending order. Session 0 and an empty text leave that
// field unfiltered.
struct FilterCase
{
    const char* name;
    int session;
    const char* subject;
    const char* kivoId;
    const char* feature;
    std::vector<int> shown;
};

TEST_F(CnLogModelTest, FiltersArePrefixesTakenLiterallyAndCombine)
{
    // Ids 3 and 7 have the subjects User_x and userAx. Were the underscore a wildcard, "user_"
    // would find 7 as well; only 3 may show. In the "all four" case the subject leaves 1, 3, 4 and
    // 7, the kivo id leaves 1 and 3, and the session drops 1, which belongs to the older one.
    const FilterCase cases[] = {
        {"nothing", 0, "", "", "", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"subject prefix, any letter case", 0, "user", "", "", {1, 3, 4, 7}},
        {"upper case typed", 0, "USER", "", "", {1, 3, 4, 7}},
        {"an underscore is itself", 0, "user_", "", "", {3}},
        {"a percent sign is itself", 0, "%", "", "", {}},
        {"kivo id prefix", 0, "", "u-1", "", {1, 2, 3, 5, 6}},
        {"feature prefix", 0, "", "", "roles", {3, 4, 5, 6, 8}},
        {"a quote is a character", 0, "", "", "ro'les", {7}},
        {"a percent sign in a feature", 0, "", "", "roles%", {8}},
        {"all four", 1700400000, "user", "u-1", "ro", {3}},
        {"the older session", 1700300000, "user", "", "", {1}},
    };
    // All four filters are set for each case, so nothing is left over from the case before. The
    // rows are compared only after the last setter.
    for (const FilterCase& c : cases) {
        m_model->setSessionFilter(c.session);
        m_model->setSubjectFilter(QString::fromUtf8(c.subject));
        m_model->setKivoIdFilter(QString::fromUtf8(c.kivoId));
        m_model->setFeatureFilter(QString::fromUtf8(c.feature));
        EXPECT_EQ(shownIds(), c.shown) << c.name;
    }
    // A statement broken by the quote could pass for a filter that finds nothing, so the log is
    // searched too.
    EXPECT_FALSE(kivo::test::LogCapture::instance().contains(QStringLiteral("syntax error")));
}

TEST_F(CnLogModelTest, AFilterReloadsOnlyWhenItsTextChanges)
{
    // Two resets are expected: the first "user" and the first "roles". The repeats change nothing,
    // nor does an empty kivo id over an empty one.
    QSignalSpy resets(m_model.get(), &QAbstractItemModel::modelReset);
    m_model->setSubjectFilter(QStringLiteral("user"));
    m_model->setSubjectFilter(QStringLiteral("user"));
    m_model->setKivoIdFilter(QString());
    m_model->setFeatureFilter(QStringLiteral("roles"));
    m_model->setFeatureFilter(QStringLiteral("roles"));
    EXPECT_EQ(resets.count(), 2);
    EXPECT_EQ(m_model->subjectFilter(), QStringLiteral("user"));
    EXPECT_EQ(m_model->featureFilter(), QStringLiteral("roles"));
}

TEST_F(CnLogModelTest, SortsByTheColumnsTableFieldNewestIdFirstWhenDescending)
{
    m_model->sort(Model::IdColumn, Qt::DescendingOrder);
    EXPECT_EQ(shownIds(), (std::vector<int>{8, 7, 6, 5, 4, 3, 2, 1}));
    // Unlike the subject filter, the sort does tell letter cases apart, which puts User_x, id 3,
    // ahead of the other subjects.
    m_model->sort(Model::SubjectColumn, Qt::AscendingOrder);
    // SQLite's own order of the texts: upper case before lower.
    EXPECT_EQ(shownIds(), (std::vector<int>{3, 8, 2, 1, 7, 4, 5, 6}));
    m_model->sort(Model::TimeColumn, Qt::DescendingOrder);
    EXPECT_EQ(shownIds(), (std::vector<int>{8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST_F(CnLogModelTest, ReadsAHundredAndTenRowsThroughAWindowOfThirty)
{
    // The 102 rows follow the eight samples and get the ids 9 to 110. The model is made anew after
    // the writing so that it counts them.
    std::vector<CnRow> many(102, CnRow{1700500000, "user", "u-9", "", "{}"});
    ASSERT_NO_THROW(kivo::test::writeCnRows(writer(), many));
    makeModel();
    ASSERT_EQ(m_model->rowCount(), 110);
    // Cleared and switched on only now, so the selects made while the model was set up are not
    // counted.
    kx::DatabaseBenchmark::clearPerformanceStats();
    kx::DatabaseBenchmark::setEnabled(true);

    // Row 100 reads 100 to 109, the end of the table, in one select.
    EXPECT_EQ(cell(100, Model::IdColumn), QStringLiteral("101"));
    EXPECT_EQ(windowSelects(), 1u);
    // The last row lies in the window just read, so the count of selects stays at one.
    EXPECT_EQ(cell(109, Model::IdColumn), QStringLiteral("110"));
    EXPECT_EQ(windowSelects(), 1u);
    // Row 110 is past the end and must be turned down without a select.
    EXPECT_FALSE(m_model->entry(m_model->index(110, 0)));
    EXPECT_EQ(windowSelects(), 1u);

    // Row 99 is before the window: a new one, 99 to 109, the old one dropped.
    EXPECT_EQ(cell(99, Model::IdColumn), QStringLiteral("100"));
    EXPECT_EQ(windowSelects(), 2u);
    for (int row = 99; row < 110; ++row)
        EXPECT_EQ(cell(row, Model::IdColumn), QString::number(row + 1));
    EXPECT_EQ(windowSelects(), 2u);
    // A window starts at the row asked for, so stepping up past its start costs a select each
    // time: row 99 the second, row 98 the third.
    EXPECT_EQ(cell(98, Model::IdColumn), QStringLiteral("99"));
    EXPECT_EQ(windowSelects(), 3u);
}

TEST_F(CnLogModelTest, ARowThatCannotBeReadIsNoEntryAndNoValue)
{
    // Counted with eight rows, then the rows go before they are read.
    m_tester.reset();
    // The tester reads cells whenever the model is reset. It is gone before this reload so that no
    // row is in the window when the rows are deleted.
    m_model->reload();
    ASSERT_EQ(m_model->rowCount(), 8);
    ASSERT_NO_THROW(writer().exec("DELETE FROM cn_log WHERE id > 2"));
    // This read fills the window with what is left, ids 1 and 2. The model still counts eight
    // rows, so the index for row 5 is valid although no row stands behind it.
    EXPECT_TRUE(m_model->entry(m_model->index(1, 0)));
    const QModelIndex gone = m_model->index(5, Model::SubjectColumn);
    EXPECT_FALSE(m_model->entry(gone));
    EXPECT_FALSE(m_model->data(gone).isValid());
    EXPECT_TRUE(kivo::test::LogCapture::instance().contains(QStringLiteral("Entry not in cache for row: 5")));
}

TEST_F(CnLogModelTest, TheSessionsAreThoseOfTheConnectionTheRowsComeFrom)
{
    // Newest session first, each with its number of rows: 6 and 2 make up the eight samples.
    EXPECT_EQ(m_model->sessionsWithCount(),
              (Model::SessionCounts{{1700400000, 6}, {1700300000, 2}}));
    // A dropped log.db of another device: its own sessions, not the session's.
    const QString other = path("other-log.db");
    ASSERT_TRUE(kivo::test::makeLogDatabaseFile(other, std::string(), {}));
    {
        // The block closes this handle before the Qt connection opens the same file.
        SQLite::Database file(other.toStdString(), SQLite::OPEN_READWRITE);
        kivo::test::writeCnRows(file, {CnRow{1600000000, "group", "g-2", "", "{}"}});
    }
    QSqlDatabase external = QSqlDatabase::addDatabase(QStringLiteral("QSQLCIPHER-STATIC"), QStringLiteral("other"));
    external.setDatabaseName(other);
    ASSERT_TRUE(external.open());
    // Changing the connection also reloads the rows: the ids start at 1 again, from the other
    // file.
    m_model->setDatabase(external);
    EXPECT_EQ(m_model->sessionsWithCount(), (Model::SessionCounts{{1600000000, 1}}));
    EXPECT_EQ(shownIds(), (std::vector<int>{1}));
    // The model reads through this connection, so it is let go before the connection is closed.
    m_tester.reset();
    m_model.reset();
    external.close();
}

TEST_F(CnLogModelTest, TheReceiversStoredNotificationReloadsWhileAutoReloadIsOn)
{
    // The model has to find the receiver when it is initialised. The one made in SetUp came too
    // early for that, so locator and receiver are put in place first and the model is made again.
    QObjectLocator locator;
    auto receiver = std::make_unique<ChangeNotificationReceiver>(nullptr, nullptr, nullptr,
                                                                 ChangeNotificationReceiver::Actions{},
                                                                 QStringLiteral("device"));
    makeModel();
    ASSERT_EQ(m_model->receiver(), receiver.get());
    ASSERT_EQ(m_model->rowCount(), 8);

    // The row kxlib records, then the receiver's word that it did.
    Model::setDatabaseLoggingEnabled(true);
    // Storing the row does not touch the model; the reload comes with the receiver's signal
    // further down.
    const int id = kx::ChangeNotificationLogRecordDao::logChangeNotification(
        "presence", nlohmann::json::parse(R"({"kivo_id":"u-300","presence":"online"})"));
    ASSERT_EQ(id, 9);
    QSignalSpy resets(m_model.get(), &QAbstractItemModel::modelReset);
    receiver->onChangeNotificationSaved(id);
    EXPECT_EQ(resets.count(), 1);
    ASSERT_EQ(m_model->rowCount(), 9);
    EXPECT_EQ(cell(8, Model::KivoIdColumn), QStringLiteral("u-300"));

    // With auto reload off the same notification leaves the count of resets at one.
    m_model->setAutoReload(false);
    receiver->onChangeNotificationSaved(id);
    EXPECT_EQ(resets.count(), 1);
    // Switching on twice must not connect twice: the next notification adds one reset, from 1 to
    // 2, where a doubled connection would add two. Switching on does not reload by itself either.
    m_model->setAutoReload(true);
    m_model->setAutoReload(true);
    receiver->onChangeNotificationSaved(id);
    EXPECT_EQ(resets.count(), 2);

    // The receiver of an ended session goes first; the model is let go after.
    receiver.reset();
    // The model has to notice that the receiver is gone, because switching auto reload off
    // afterwards must not reach for a destroyed object.
    EXPECT_FALSE(m_model->receiver());
    m_model->setAutoReload(false);
}

TEST_F(CnLogModelTest, OneSwitchRecordsNotificationsTheReceiverTurnsItOnInTesterMode)
{
    const nlohmann::json data = nlohmann::json::parse(R"({"kivo_id":"u-1"})");
    Model::setDatabaseLoggingEnabled(false);
    EXPECT_FALSE(Model::isDatabaseLoggingEnabled());
    // An id of 0 means that nothing was stored; a stored notification returns its row id, which is
    // above 0.
    EXPECT_EQ(kx::ChangeNotificationLogRecordDao::logChangeNotification("user", data), 0);
    Model::setDatabaseLoggingEnabled(true);
    EXPECT_TRUE(kx::LogDatabase::isChangeNotificationEnabled());
    EXPECT_GT(kx::ChangeNotificationLogRecordDao::logChangeNotification("user", data), 0);
    EXPECT_TRUE(kivo::test::LogCapture::instance().contains(QStringLiteral("Enabling CN log database")));

    // Switched off first, so that the switch found on at the end can only have been turned on by
    // the receiver's constructor. It stays on after the receiver is destroyed.
    Model::setDatabaseLoggingEnabled(false);
    kx::Session::instance()->setIsTesterMode(true);
    { ChangeNotificationReceiver receiver(nullptr, nullptr, nullptr, {}, QStringLiteral("device")); }
    kx::Session::instance()->setIsTesterMode(false);
    EXPECT_TRUE(Model::isDatabaseLoggingEnabled());
}

// Files of a folder and the key text found for a path in it.
struct KeyCase
{
    const char* name;
    std::vector<std::pair<const char*, QByteArray>> files;
    const char* asked; // relative to the folder; "" the folder itself
    QString expected;
};

TEST_F(CnLogModelTest, TheKeyTextBesideALogDatabase)
{
    const QByteArray zeroEnded("PRAGMA KEY = \"x'ab'\"\0rest", 25);
    // The search goes from the particular to the general: log-db-key.txt for log.db, then
    // db-key.txt, then the first db-key-*.txt by name. The "b" file is written before "a" to show
    // that the name decides. A key named after another database, such as kivo-db-key.txt, is
    // passed over.
    const KeyCase cases[] = {
        {"the database's own key first", {{"log.db", "x"}, {"db-key.txt", "shared"}, {"log-db-key.txt", "own"}},
         "log.db", QStringLiteral("own")},
        {"the archive's key", {{"log.db", "x"}, {"kivo-db-key.txt", "other"}, {"db-key.txt", "shared"}}, "log.db",
         QStringLiteral("shared")},
        {"a numbered key file, first by name", {{"log.db", "x"}, {"db-key-b.txt", "b"}, {"db-key-a.txt", "a"}},
         "log.db", QStringLiteral("a")},
        {"the folder itself", {{"db-key-1.txt", "one"}}, "", QStringLiteral("one")},
        {"up to a zero byte", {{"db-key.txt", zeroEnded}}, "", QStringLiteral("PRAGMA KEY = \"x'ab'\"")},
        {"none", {{"log.db", "x"}, {"key.txt", "no"}, {"db-key.txt.bak", "no"}}, "log.db", QString()},
    };
    int n = 0;
    for (const KeyCase& c : cases) {
        // A numbered folder for each case keeps the key files of one from being found by the next.
        const QString folder = path("keys") + QString::number(++n);
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const auto& [name, content] : c.files) {
            // The file is closed at the end of each round, so its content is on disk before the
            // key is looked up.
            QFile file(folder + QLatin1Char('/') + QLatin1String(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // An empty name asks for the folder, any other for the file in it; the lookup takes both
        // kinds of path.
        const QString asked = *c.asked ? folder + QLatin1Char('/') + QLatin1String(c.asked) : folder;
        EXPECT_EQ(Model::dbKeyPragmaFromDirectory(asked), c.expected) << c.name;
    }
    // A folder named like a key file is not one.
    ASSERT_TRUE(QDir().mkpath(path("keys-dir/db-key-x.txt")));
    EXPECT_EQ(Model::dbKeyPragmaFromDirectory(path("keys-dir")), QString());
}

TEST_F(CnLogModelTest, TheKeyOfASupportArchiveOpensItsLogDatabase)
{
    // The session's own log.db, packed as support staff receive it.
    const QString logFile = kivo::test::LogViewTest::path("log.db");
    const QString hex = QString::fromStdString(kivo::test::hexKey);
    LogArchive archive;
    // Two secrets are in play: this key opens the database, while the entry password below only
    // opens the zip entry.
    archive.setDatabaseKey(hex);
    archive.addDatabaseFile(logFile, QStringLiteral("entry password"));
    ASSERT_TRUE(archive.compress());
    const QString unpacked = path("unpacked");
    // Unpacked by the system's unzip and not by the project's own code, so the tool has to be
    // installed where the test runs.
    const kivo::test::CommandResult unzip = kivo::test::runCommand(
        QStringLiteral("unzip"), {QStringLiteral("-P"), QStringLiteral("entry password"), QStringLiteral("-o"),
                                  archive.filePath(), QStringLiteral("-d"), unpacked});
    ASSERT_TRUE(unzip.succeeded()) << unzip.err.toStdString();
    ASSERT_TRUE(QFile::exists(unpacked + QStringLiteral("/db-key.txt")));

    // The key file holds a whole statement ready to be run, not the bare hex digits.
    const QString pragma = Model::dbKeyPragmaFromDirectory(unpacked + QStringLiteral("/log.db"));
    EXPECT_EQ(pragma, QStringLiteral("PRAGMA KEY = \"x'%1'\"").arg(hex));
    QSqlDatabase copy = QSqlDatabase::addDatabase(QStringLiteral("QSQLCIPHER-STATIC"), QStringLiteral("unpacked"));
    copy.setDatabaseName(unpacked + QStringLiteral("/log.db"));
    // Connect options only count when they are set before the connection is opened.
    copy.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    ASSERT_TRUE(copy.open());
    // An encrypted file can be read only after its key is given, so this comes before the model
    // gets the connection and starts to select.
    ASSERT_TRUE(DatabaseHelper::execPragmaKey(copy, pragma, DatabaseHelper::Validate, DatabaseHelper::Log,
                                              QStringLiteral("unpacked log")));
    m_model->setDatabase(copy);
    EXPECT_EQ(m_model->rowCount(), 8);
    // The ascending sort outlives the change of connection, so row 6 is still id 7.
    EXPECT_EQ(cell(6, Model::SubjectColumn), QStringLiteral("userAx"));
    m_tester.reset();
    m_model.reset();
    copy.close();
}

} // namespace
