/*
 * Prepares support archives through SupportEmailDialog, compresses them, then lists or unpacks
 * each zip with command line tools to check what would leave the machine and what stays on disk.
 * The fixture points TMPDIR into the test's home, so that temporary files land where a test can
 * search them. User databases are built under hexKey, filled, closed and their connections dropped
 * before an archive is prepared from the file. Planted words act as markers: one that turns up in
 * an unpacked archive or in the temporary folder fails the test, except where the test asked for
 * the texts to be kept.
 */
#include "ui/settings/SupportEmailDialog.h"

#include "db/CopySteps.h"
#include "db/Database.h"
#include "db/DatabaseHelper.h"
#include "db/DatabaseScrub.h"
#include "db/DatabaseDriver.h"
#include "db/DebugSqlQuery.h"
#include "duvoz/duvoz/db/DatabaseBenchmark.h"
#include "debug/LogArchive.h"
#include "util/AppVersion.h"
#include "util/SettingsHelper.h"

#include "CipherFiles.h"
#include "CommandLine.h"
#include "DatabaseCanaries.h"
#include "MigratedDatabase.h"
#include "SecretScan.h"
#include "TempHome.h"

#include <SQLiteCpp/Database.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <memory>

using namespace kivo::test;

namespace {

// Words planted in the user's database and settings that must never leave in an archive.
const QStringList databaseSecrets = {QStringLiteral("Hyperkalaemia"), QStringLiteral("Warfarinreview"),
                                     QStringLiteral("Bedside7handover"), QStringLiteral("Quintavalle"),
                                     QStringLiteral("Ostrowskaja"), QStringLiteral("Censusbedname")};
// The settings test stores these by position, at(0) to at(2), under three different keys. A word
// added here proves nothing until that test also stores it, because the scan would look for a
// value that was never planted.
const QStringList settingSecrets = {QStringLiteral("REMEMBERED-PASSWORD-4411"), QStringLiteral("PROXY-PASSWORD-9031"),
                                    QStringLiteral("API-KEY-7782")};

// Runs zipinfo -1, which prints one name per line, and sorts the names so that callers can compare
// them with a literal list whatever order the zip was written in. The sort goes by character code,
// so upper case comes before lower case. A failed listing is recorded as a failure and the test
// still goes on.
QStringList zipEntries(const QString& zip)
{
    const CommandResult listing = runCommand(QStringLiteral("zipinfo"), {QStringLiteral("-1"), zip});
    EXPECT_TRUE(listing.succeeded()) << listing.err.toStdString();
    QStringList names = QString::fromUtf8(listing.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    names.sort();
    return names;
}

// SHA-256 over the whole file, used to prove that a database was not touched. A file that cannot
// be opened gives an empty array, which never equals a real digest of 32 bytes.
QByteArray fileHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// The ASSERT macros need a function returning void and leave only this helper: after a failed
// statement the caller still runs its next one, with the failure already recorded.
void exec(QSqlDatabase& db, const QString& sql, const QVariantList& values = {})
{
    QSqlQuery query(db);
    ASSERT_TRUE(query.prepare(sql)) << query.lastError().text().toStdString();
    // Values are bound by position, so they must come in the order of the question marks in the
    // SQL. The calls in userDatabase() pass none and write their values into the statement.
    for (const QVariant& value : values)
        query.addBindValue(value);
    ASSERT_TRUE(query.exec()) << sql.toStdString() << ": " << query.lastError().text().toStdString();
}

} // namespace

class SupportArchiveTest : public TempHomeTest
{
protected:
    // The application and organization names come before any test uses a default QSettings, since
    // those names decide which store it opens.
    void SetUp() override
    {
        DatabaseDriver::registerDriver();
        SettingsHelper::setApplicationAndOrganizationNames();
        // The old value is read before it is overwritten, for TearDown to put back. The new folder
        // is created before TMPDIR names it, so that temporary files can be made there from the
        // start.
        m_savedTmp = qgetenv("TMPDIR");
        QDir().mkpath(home.filePath(QStringLiteral("tmp")));
        qputenv("TMPDIR", QFile::encodeName(home.filePath(QStringLiteral("tmp"))));
        QDir().mkpath(logDir());
    }
    void TearDown() override
    {
        // The Database goes before the connections are removed, because Qt complains about, and
        // breaks, a connection that is removed while something still uses it. userDatabase() has
        // normally emptied this pointer already.
        m_database.reset();
        qputenv("TMPDIR", m_savedTmp);
        // connectionNames() returns a list of its own, so removing connections inside the loop
        // does not disturb the iteration.
        for (const QString& name : QSqlDatabase::connectionNames())
            QSqlDatabase::removeDatabase(name);
    }

    QString logDir() const { return home.filePath(QStringLiteral("logs")); }
    // Writes into logDir(), which SetUp has created, and returns the full path so that a test can
    // hand it on as a parameter or look for the file later.
    QString logFile(const QString& name, const QByteArray& content = "a log line\n")
    {
        const QString path = logDir() + QLatin1Char('/') + name;
        writeFileBytes(path.toStdString(), content.toStdString());
        return path;
    }

    // The user's real, keyed and migrated database with a conversation, its
    // messages and the patient records of a care channel and a census list.
    QString userDatabase()
    {
        const QString path = home.filePath(QStringLiteral("kivo.db"));
        // The copy and the Database below get the same key and the same id 12. The rows planted
        // further down use 12 as one side of the conversation and 13 as the other.
        MigratedDatabase::copyTo(path, QString::fromStdString(hexKey), QStringLiteral("12"));
        m_database = std::make_unique<Database>();
        m_database->setDatabasePath(path);
        m_database->setEncryptionKeyHexString(QString::fromStdString(hexKey));
        m_database->setMyKivoId(QStringLiteral("12"));
        QString error;
        EXPECT_TRUE(m_database->open(&error)) << error.toStdString();
        {
        // The inner block ends this handle before the database is closed and its connection
        // removed; a handle still alive at that point would keep the connection in use.
        QSqlDatabase db = m_database->database();
        // Goes in first because both messages below refer to it through conversation_id 1. The
        // census row refers in the same way to patient 1, so that patient precedes it.
        exec(db, QStringLiteral("INSERT INTO conversation (id, subject, created_at, last_updated, contact_kivo_id) "
                                "VALUES (1, 'Bedside7handover plan', '2024-01-01', '2024-01-01', '13')"));
        exec(db, QStringLiteral("INSERT INTO message (conversation_id, from_user_id, to_user_id, message) VALUES "
                                "(1, '12', '13', 'Hyperkalaemia in room four'), "
                                "(1, '13', '12', 'Warfarinreview tomorrow')"));
        exec(db, QStringLiteral("INSERT INTO patient (id, first_name, last_name) VALUES (1, 'Quintavalle', 'Ann')"));
        exec(db, QStringLiteral("INSERT INTO census (patient_id, room) VALUES (1, 'Censusbedname')"));
        exec(db, QStringLiteral("INSERT INTO fhir_patient (uuid, first_name, last_name) "
                                "VALUES ('p-1', 'Ostrowskaja', 'Eve')"));
        }
        // Closing and dropping each connection leaves the caller a file at rest: it can be hashed,
        // and the archive code has to open it by itself from the path and key.
        m_database->close();
        m_database.reset();
        for (const QString& name : QSqlDatabase::connectionNames())
            QSqlDatabase::removeDatabase(name);
        return path;
    }

    // The archive compressed and unpacked into a folder of its own.
    QString compressAndExtract(LogArchive& archive, const QString& into)
    {
        // compress() is called directly here, so the zip is complete when it returns. EXPECT
        // rather than ASSERT is used because the method returns a value; after a failure it still
        // returns the folder, and the caller's own checks fail on what is not in it.
        EXPECT_TRUE(archive.compress());
        // The zip is protected with the password from LogArchive::method1(), which unzip takes
        // through -P. With -o it overwrites existing files instead of stopping to ask, which would
        // leave the test waiting for input.
        const CommandResult unpacked = runCommand(
            QStringLiteral("unzip"), {QStringLiteral("-P"), LogArchive::method1(), QStringLiteral("-o"),
                                      archive.filePath(), QStringLiteral("-d"), home.filePath(into)});
        EXPECT_TRUE(unpacked.succeeded()) << unpacked.err.toStdString();
        return home.filePath(into);
    }

private:
    QByteArray m_savedTmp;
    // Set only while userDatabase() fills the file, and empty again when that method returns.
    std::unique_ptr<Database> m_database;
};

// Of the rotated logs, .1 and .2 are packed and .3 is not. Deleting afterwards takes the packed
// files but spares the live log, which the application goes on writing.
TEST_F(SupportArchiveTest, LogsCrashLeftoversSettingsAndVersionAndWhatIsRemovedAfterwards)
{
    const QString log = logFile(QStringLiteral("support.log"));
    for (const char* name : {"support.log.1", "support.log.2", "support.log.3", "riruDODEVAR_per_user.rpt"})
        logFile(QString::fromLatin1(name));
    const QString screenshot = logFile(QStringLiteral("screenshot.png"), "png");
    // The statistics outlive a single test in the process. Any left over would add a CSV file to
    // the zip and break the exact list of entries below.
    DebugSqlQuery::clearPerformanceStats();

    SupportEmailDialog::LogArchiveParams params;
    params.logPath = log;
    // A file listed for removal is also packed: the screenshot is named nowhere else in the
    // parameters and still shows up in the zip. The path that does not exist is passed over
    // without making the archive fail.
    params.filesToRemove << screenshot << home.filePath(QStringLiteral("missing.png"));
    std::unique_ptr<LogArchive> archive(SupportEmailDialog::prepareRiruDodevarLogArchive(params));
    ASSERT_TRUE(archive);
    const QString unpacked = compressAndExtract(*archive, QStringLiteral("unpacked"));

    // The lists must be equal, so the check also proves that support.log.3 and missing.png stayed
    // out.
    EXPECT_EQ(zipEntries(archive->filePath()),
              (QStringList{"current_version.txt", "riruDODEVAR_per_user.rpt", "screenshot.png", "settings.txt",
                           "support.log", "support.log.1", "support.log.2"}));
    QFile version(unpacked + QStringLiteral("/current_version.txt"));
    ASSERT_TRUE(version.open(QIODevice::ReadOnly));
    EXPECT_EQ(version.readAll(), AppVersion::text().toUtf8()); // no line end

    // Removal is a separate step that the caller takes after compressing. Until then the packed
    // files are still in their places, so a report that fails to go out loses nothing.
    ASSERT_TRUE(archive->deleteFilesToRemove());
    EXPECT_TRUE(QFile::exists(log));
    EXPECT_TRUE(QFile::exists(log + QStringLiteral(".3"))); // never packed, never removed
    for (const QString& gone : {log + QStringLiteral(".1"), log + QStringLiteral(".2"), screenshot,
                                logDir() + QStringLiteral("/riruDODEVAR_per_user.rpt")})
        EXPECT_FALSE(QFile::exists(gone)) << gone.toStdString();
    // The settings dump never outlives the compression, in any temporary folder.
    const SecretScan leftovers = scanForSecrets(home.filePath(QStringLiteral("tmp")), {QStringLiteral("[")});
    // The archive object is still alive, so its zip is the one file expected in the folder. A
    // settings dump left behind would raise the count to two.
    EXPECT_EQ(leftovers.filesRead, 1) << leftovers.findings.join(QLatin1Char('\n')).toStdString(); // the zip
}

// Default parameters name neither a log nor a database, which leaves the two generated text files.
// The second half adds one recorded query and expects the CSV file as well.
TEST_F(SupportArchiveTest, WithoutALogOnlySettingsAndVersionAndTheStatisticsWhenThereAreAny)
{
    DebugSqlQuery::clearPerformanceStats();
    std::unique_ptr<LogArchive> plain(SupportEmailDialog::prepareRiruDodevarLogArchive({}));
    ASSERT_TRUE(plain->compress());
    EXPECT_EQ(zipEntries(plain->filePath()), (QStringList{"current_version.txt", "settings.txt"}));

    // Recording is on for this one call and off again before the archive is made. The assertion
    // after it shows that the collected figures survive the switching off.
    kx::DatabaseBenchmark::setEnabled(true);
    kx::DatabaseBenchmark::registerInvocation(QStringLiteral("SELECT id FROM message"), 0.002);
    kx::DatabaseBenchmark::setEnabled(false);
    ASSERT_TRUE(DebugSqlQuery::hasPerformanceStats());
    std::unique_ptr<LogArchive> withStats(SupportEmailDialog::prepareRiruDodevarLogArchive({}));
    const QString unpacked = compressAndExtract(*withStats, QStringLiteral("stats"));
    QFile csv(unpacked + QStringLiteral("/Database Performance Statistics.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_TRUE(csv.readLine().startsWith("Total Time;Average Time;Invocation Count;Query"));
    // Leaves no figures behind for later tests in the same process, whose exact entry lists have
    // no place for the CSV file.
    DebugSqlQuery::clearPerformanceStats();
}

// Only the settings support reads leave: not the user's addresses, the
// offline login, a password or key, nor a key named after user or device.
TEST_F(SupportArchiveTest, OnlyTheSettingsSupportReadsLeave)
{
    {
        // The block ends the store before the archive is prepared: QSettings writes pending
        // changes when it is destroyed, so the values are in place by then.
        QSettings store;
        store.setValue(QStringLiteral("KivoApplication/password"), settingSecrets.at(0));
        store.setValue(QStringLiteral("KivoApplication/userId"), QStringLiteral("alice@example.org"));
        store.setValue(QStringLiteral("KivoApplication/userIdList"),
                       QStringList{QStringLiteral("alice@example.org"), QStringLiteral("ann@example.org")});
        store.setValue(QStringLiteral("KivoApplication/lastNetworkLoginEmail"), QStringLiteral("alice@example.org"));
        // The escape \x01 ends before the s, which is not a hexadecimal digit, so the value is one
        // control byte followed by the word that the scan looks for.
        store.setValue(QStringLiteral("KivoApplication/lastNetworkLoginUserInfo"), QByteArray("\x01sealed"));
        store.setValue(QStringLiteral("NetworkProxySettings/password"), settingSecrets.at(1));
        store.setValue(QStringLiteral("NetworkProxySettings/userName"), QStringLiteral("proxyuser"));
        store.setValue(QStringLiteral("NetworkProxySettings/hostName"), QStringLiteral("proxy.example.net"));
        store.setValue(QStringLiteral("WebClient/apiKey"), settingSecrets.at(2));
        // Here the name of the key is the secret, as it carries a device and an address while the
        // value is a plain 3. A filter that looked at values alone would let it through.
        store.setValue(QStringLiteral("WebClient/nextGetPagedContactsPage-device7-alice@example.org"), 3);
        store.setValue(QStringLiteral("ChatWidget/sendKey"), 1);
        store.setValue(QStringLiteral("Settings/actionOnClose"), QStringLiteral("2-user"));
        store.setValue(QStringLiteral("KivoApplication/loudt"), QDateTime(QDate(2026, 3, 2), QTime(10, 5), Qt::UTC));
        store.setValue(QStringLiteral("kxLogLevel"), QStringLiteral("3"));
    }
    std::unique_ptr<LogArchive> archive(SupportEmailDialog::prepareRiruDodevarLogArchive({}));
    const QString unpacked = compressAndExtract(*archive, QStringLiteral("settings"));

    const SecretScan scan = scanForSecrets(
        unpacked, settingSecrets + QStringList{QStringLiteral("example.org"), QStringLiteral("sealed"),
                                               QStringLiteral("device7"), QStringLiteral("proxyuser")});
    // The two files are settings.txt and current_version.txt. Checking the count keeps the next
    // line meaningful, since a scan that read nothing would find nothing either.
    EXPECT_EQ(scan.filesRead, 2);
    EXPECT_TRUE(scan.findings.isEmpty()) << scan.findings.join(QLatin1Char('\n')).toStdString();
    QSettings dump(unpacked + QStringLiteral("/settings.txt"), QSettings::IniFormat);
    QStringList keys = dump.allKeys();
    keys.sort();
    // Five of the fourteen stored keys remain. The verdict falls on single keys, not on groups:
    // the proxy's hostName goes while userName and password of the same group stay behind.
    // kxLogLevel sorts last because its first letter is lower case.
    EXPECT_EQ(keys, (QStringList{"ChatWidget/sendKey", "KivoApplication/loudt", "NetworkProxySettings/hostName",
                                 "Settings/actionOnClose", "kxLogLevel"}));
    EXPECT_EQ(dump.value(QStringLiteral("NetworkProxySettings/hostName")).toString(),
              QStringLiteral("proxy.example.net"));
    EXPECT_EQ(dump.value(QStringLiteral("ChatWidget/sendKey")).toInt(), 1);
    EXPECT_EQ(dump.value(QStringLiteral("Settings/actionOnClose")).toString(), QStringLiteral("2-user"));
    // The stored moment is 2 March 2026, 10:05 UTC. The text must show the same hour and end in Z,
    // so a conversion to local time on the way would fail here.
    EXPECT_EQ(dump.value(QStringLiteral("KivoApplication/loudt")).toString(),
              QStringLiteral("2026-03-02T10:05:00.000Z"));

    // Asks the rule directly, also about keys that the store above never held. Matching on a word
    // would not do: ChatWidget/sendKey may go although it contains Key, while WebClient/apiKey may
    // not.
    const std::pair<const char*, bool> keysAndVerdicts[] = {
        {"KivoApplication/password", false},
        {"KivoApplication/userId", false},
        {"KivoApplication/userIdList", false},
        {"KivoApplication/lastNetworkLoginUserInfo", false},
        {"KivoApplication/lastNetworkLoginEmail", false},
        {"WebClient/nextGetPagedContactsPage-device7-alice@example.org", false},
        {"a/proxyPassword", false},
        {"WebClient/apiKey", false},
        {"FallbackMachineGuid", false},
        {"Widgets/MainWindow/geometry", false},
        {"ChatWidget/sendKey", true},
        {"kxLogLevel", true},
        {"QsLog/loggingLevel", true}};
    for (const auto& [key, shareable] : keysAndVerdicts)
        EXPECT_EQ(SupportEmailDialog::isSettingShareable(QString::fromLatin1(key)), shareable) << key;
}

// Checks the copy three ways: a byte scan of everything unpacked, queries on the tables, and
// searches in the full text indexes. The hash taken at both ends shows that the user's own file
// was read and not changed.
TEST_F(SupportArchiveTest, TheDatabaseCopyIsPlainWithoutTextsSubjectsOrPatients)
{
    const QString database = userDatabase();
    // Taken after userDatabase() has closed its connection, so that no late write of its own can
    // alter the file between the two hashes.
    const QByteArray before = fileHash(database);

    SupportEmailDialog::LogArchiveParams params;
    params.databasePath = database;
    params.databaseKey = QString::fromStdString(hexKey);
    std::unique_ptr<LogArchive> archive(SupportEmailDialog::prepareRiruDodevarLogArchive(params));
    const QString unpacked = compressAndExtract(*archive, QStringLiteral("db"));
    EXPECT_TRUE(zipEntries(archive->filePath()).contains(QStringLiteral("kivo.db")));

    // Nor the key: it would open the user's own file.
    const SecretScan scan = scanForSecrets(unpacked, databaseSecrets + QStringList{QString::fromStdString(hexKey)});
    EXPECT_FALSE(zipEntries(archive->filePath()).contains(QStringLiteral("db-key.txt")));
    EXPECT_TRUE(scan.findings.isEmpty()) << scan.findings.join(QLatin1Char('\n')).toStdString();

    // Plain SQLite, no key: the structure is there, the content is not.
    SQLite::Database copy((unpacked + QStringLiteral("/kivo.db")).toStdString(), SQLite::OPEN_READONLY);
    // Both message rows survive with their texts blanked, whereas the patient tables below are
    // emptied altogether.
    EXPECT_EQ(copy.execAndGet("SELECT COUNT(*) FROM message").getInt(), 2);
    // Counts rows with a text left in them. A NULL passes like an empty string, because comparing
    // NULL with <> is not true in SQL.
    EXPECT_EQ(copy.execAndGet("SELECT COUNT(*) FROM message WHERE message <> ''").getInt(), 0);
    EXPECT_EQ(copy.execAndGet("SELECT COUNT(*) FROM conversation WHERE subject <> ''").getInt(), 0);
    for (const char* table : {"patient", "census", "fhir_patient"})
        EXPECT_EQ(copy.execAndGet(std::string("SELECT COUNT(*) FROM ") + table).getInt(), 0) << table;
    for (const char* word : {"Hyperkalaemia", "Warfarinreview"}) {
        // A full text index keeps its own record of the words, so blanking the message table alone
        // could leave them searchable here. COUNT gives a row even when nothing matches, hence the
        // assertion that the step succeeds.
        SQLite::Statement search(copy, "SELECT COUNT(*) FROM chat_message_fts WHERE chat_message_fts MATCH ?");
        search.bind(1, word);
        ASSERT_TRUE(search.executeStep());
        EXPECT_EQ(search.getColumn(0).getInt(), 0) << word;
    }
    SQLite::Statement subjects(copy, "SELECT COUNT(*) FROM conversation_fts WHERE conversation_fts MATCH ?");
    subjects.bind(1, "Bedside7handover");
    ASSERT_TRUE(subjects.executeStep());
    EXPECT_EQ(subjects.getColumn(0).getInt(), 0);

    EXPECT_EQ(fileHash(database), before);
}

// The two halves share one parameter object. First the key is given and clearing is off, so the
// copy opens as plain SQLite with its texts. Then the key is taken away while the file itself is
// still encrypted under hexKey.
TEST_F(SupportArchiveTest, KeptTextsOnRequestAndTheEncryptedFilesWithoutAKey)
{
    const QString database = userDatabase();
    SupportEmailDialog::LogArchiveParams params;
    params.databasePath = database;
    params.databaseKey = QString::fromStdString(hexKey);
    params.removeSensitiveContent = false;
    std::unique_ptr<LogArchive> kept(SupportEmailDialog::prepareRiruDodevarLogArchive(params));
    const QString unpacked = compressAndExtract(*kept, QStringLiteral("kept"));
    SQLite::Database copy((unpacked + QStringLiteral("/kivo.db")).toStdString(), SQLite::OPEN_READONLY);
    // Matches one of the two planted messages, the one beginning with that word, and so proves
    // that the text came through.
    EXPECT_EQ(copy.execAndGet("SELECT COUNT(*) FROM message WHERE message LIKE 'Hyperkalaemia%'").getInt(), 1);

    params.databaseKey.clear();
    // Set back to true to show that a request to clear the content does not keep the database out
    // when there is no key to open it with. Only the names of the entries are checked here.
    params.removeSensitiveContent = true;
    std::unique_ptr<LogArchive> keyless(SupportEmailDialog::prepareRiruDodevarLogArchive(params));
    ASSERT_TRUE(keyless->compress());
    const QStringList entries = zipEntries(keyless->filePath());
    EXPECT_TRUE(entries.contains(QStringLiteral("kivo.db")));
    EXPECT_TRUE(entries.contains(QStringLiteral("kivo.db.ini")));
    EXPECT_FALSE(entries.contains(QStringLiteral("db-key.txt")));
}

// A crash or a kill while a report is made leaves on disk what lies there at
// that moment. At every step of making the archive (each table of a cleared
// copy, each copy, each entry, the finished zip), with the content cleared
// or kept, the temporary folder holds no planted value, in a file's bytes or
// in any database there: every copy is made in memory and zipped from
// there. Once the archive is gone, its folder is empty.
TEST_F(SupportArchiveTest, NoStepOfMakingTheArchiveLeavesARowOnDisk)
{
    const QString database = home.filePath(QStringLiteral("kivo.db"));
    MigratedDatabase::copyTo(database, QString::fromStdString(hexKey), QStringLiteral("12"));
    {
        // The handle lives in this block so that it is gone when the connection named plant is
        // removed below.
        QSqlDatabase db;
        QString error;
        ASSERT_TRUE(DatabaseHelper::openDatabase(&db, database, QString::fromStdString(hexKey),
                                                 QStringLiteral("plant"), false, false, &error))
            << error.toStdString();
        const PlantedCanaries planted = plantCanaries(db, DatabaseScrub::mainDatabase());
        ASSERT_TRUE(planted.error.isEmpty()) << planted.error.toStdString();
        // Guards the rest of the test: if the planting reached only a few columns, finding no
        // canary later would mean little.
        EXPECT_GT(planted.columns, 200);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("plant"));
    // Plants a marker outside the database too, under a key the settings dump must not carry. The
    // temporary QSettings object is destroyed at the end of the statement, which writes the value
    // out.
    QSettings().setValue(QStringLiteral("KivoApplication/lastNetworkLoginUserInfo"),
                         QLatin1String(canaryMark) + QStringLiteral("_settings"));

    const QString temporary = home.filePath(QStringLiteral("tmp"));
    for (const bool removeSensitiveContent : {true, false}) {
        SCOPED_TRACE(removeSensitiveContent ? "without sensitive content" : "with sensitive content");
        QStringList steps;
        QStringList findings;
        // The observer gets the name of each step and searches the temporary folder before it
        // returns, so it sees what an abrupt end at that moment would leave. Each finding is
        // prefixed with its step to show where the leak arose.
        CopySteps::setObserver([&](const QString& step) {
            steps << step;
            for (const QString& finding : canariesIn(temporary, QString::fromStdString(hexKey)))
                findings << step + QStringLiteral(": ") + finding;
        });
        SupportEmailDialog::LogArchiveParams params;
        params.logPath = logFile(QStringLiteral("support.log"));
        params.databasePath = database;
        params.databaseKey = QString::fromStdString(hexKey);
        params.removeSensitiveContent = removeSensitiveContent;
        QString zip;
        {
            // Unpacking takes place inside this block because the zip disappears with the archive.
            // The search for leftovers further down has to wait until the block has ended.
            std::unique_ptr<LogArchive> archive(SupportEmailDialog::prepareRiruDodevarLogArchive(params));
            ASSERT_TRUE(archive->compress());
            EXPECT_TRUE(archive->entries().contains(QStringLiteral("kivo.db")));
            // What went is whole: the copy support unpacks holds the rows.
            const CommandResult unpacked = runCommand(
                QStringLiteral("unzip"),
                {QStringLiteral("-P"), LogArchive::method1(), QStringLiteral("-o"), archive->filePath(),
                 QStringLiteral("kivo.db"), QStringLiteral("-d"), home.filePath(QStringLiteral("unpacked"))});
            ASSERT_TRUE(unpacked.succeeded()) << unpacked.err.toStdString();
        }
        // The observer refers to steps and findings of this round, so it has to be taken out
        // before they go out of scope.
        CopySteps::setObserver({});
        // Both rounds unpack to the same path, and -o replaces the first copy, so each round reads
        // the database it has just made.
        SQLite::Database copy(home.filePath(QStringLiteral("unpacked/kivo.db")).toStdString(),
                              SQLite::OPEN_READONLY);
        // The planted row remains in both rounds. Its text is there only in the round that keeps
        // the content.
        EXPECT_EQ(copy.execAndGet("SELECT COUNT(*) FROM message").getInt(), 1);
        EXPECT_EQ(copy.execAndGet("SELECT COUNT(*) FROM message WHERE message LIKE 'kivocanary%'").getInt(),
                  removeSensitiveContent ? 0 : 1);

        EXPECT_TRUE(steps.contains(QStringLiteral("exported")));
        if (removeSensitiveContent)
            EXPECT_TRUE(steps.contains(QStringLiteral("table message")));
        EXPECT_TRUE(steps.contains(QStringLiteral("copy of kivo.db")));
        EXPECT_TRUE(steps.contains(QStringLiteral("entry kivo.db")));
        EXPECT_EQ(steps.last(), QStringLiteral("archive"));
        // Clearing reports a step for each table, hence the higher bound. Without a bound, an
        // observer that was never called would leave findings empty and the test would pass for
        // nothing.
        EXPECT_GT(steps.size(), removeSensitiveContent ? 50 : 5);
        EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
        // Hidden and system files are included because temporary files often have such names.
        // next() in the message is evaluated only when the check fails, and then there is a file
        // to name.
        QDirIterator left(temporary, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        EXPECT_FALSE(left.hasNext()) << left.next().toStdString();
    }
}
