/*
 * Fills LogArchive objects with files, byte arrays and SQLCipher databases, compresses them
 * directly or asynchronously, and judges the zips from outside with zipinfo, unzip and the plain
 * SQLite shell. The fixture points TMPDIR into the test's own home before an archive is made, so
 * zips and temporary database copies land where leftovers() can list them. Two rules run through
 * the tests: files marked for removal stay until a compression has succeeded, and a database that
 * cannot be decrypted or cleared as asked goes in encrypted, is left out or fails the archive,
 * depending on how it was added.
 */
#include "debug/LogArchive.h"

#include "db/DatabaseDriver.h"
#include "db/DatabaseScrub.h"

#include "CipherFiles.h"
#include "CommandLine.h"
#include "EventLoopWait.h"
#include "FileSizeLimit.h"
#include "LogCapture.h"
#include "TempHome.h"
#include "VerboseLogs.h"

#include <SQLiteCpp/Database.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QThread>

#include <gtest/gtest.h>

using namespace kivo::test;

namespace {

// The same key that database() encrypts with, so an archive given this one can open those files,
// while otherHexKey stands for a wrong key.
const QString key = QString::fromStdString(hexKey);
constexpr QFileDevice::Permissions privateFile = QFileDevice::ReadUser | QFileDevice::WriteUser;

// The zip as the Info-ZIP tools see it.
QStringList entryNames(const QString& zip)
{
    // With -1 zipinfo prints one bare name per line in the order of the central directory, so
    // comparing the list checks the order of the entries as well.
    const CommandResult listing = runCommand(QStringLiteral("zipinfo"), {QStringLiteral("-1"), zip});
    EXPECT_TRUE(listing.succeeded()) << listing.err.toStdString();
    return QString::fromUtf8(listing.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The password is ignored for entries without one.
CommandResult extract(const QString& zip, const QString& name,
                      const QString& password = QStringLiteral("none"))
{
    // With -p the entry's bytes go to standard output and nothing is written to disk, so out can
    // be compared directly with the expected content.
    return runCommand(QStringLiteral("unzip"),
                      {QStringLiteral("-P"), password, QStringLiteral("-p"), zip, name});
}

// zipinfo capitalises the text/binary mark of an encrypted entry.
bool isEncrypted(const QString& zip, const QString& name)
{
    // The short listing reads like "-rw------- 3.0 unx 12 Bx defN ...": the fifth field is the
    // mark, "Bx" or "Tx" when encrypted, "bx" or "tx" when not. A listing with fewer fields counts
    // as not encrypted.
    const CommandResult listing = runCommand(QStringLiteral("zipinfo"), {QStringLiteral("-s"), zip, name});
    const QStringList fields = QString::fromUtf8(listing.out).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return fields.size() > 4 && fields.at(4).at(0).isUpper();
}

class LogArchiveTest : public TempHomeTest
{
protected:
    void SetUp() override
    {
        DatabaseDriver::registerDriver();
        // The capture is one object shared by the whole process; without clearing it, contains()
        // could find a message logged by an earlier test.
        LogCapture::instance().clear();
        m_savedTmp = qgetenv("TMPDIR");
        // The folder has to exist before TMPDIR names it, as temporary files are created inside
        // it.
        QDir().mkpath(tmp());
        qputenv("TMPDIR", QFile::encodeName(tmp()));
    }
    void TearDown() override
    {
        qputenv("TMPDIR", m_savedTmp);
        // Qt keeps its connections in a process-wide registry, so one left open here would still
        // be there for the next test.
        for (const QString& name : QSqlDatabase::connectionNames())
            QSqlDatabase::removeDatabase(name);
    }

    QString tmp() const { return home.filePath(QStringLiteral("tmp")); }
    QString file(const QString& name, const QByteArray& content)
    {
        const QString path = home.filePath(name);
        writeFileBytes(path.toStdString(), content.toStdString());
        return path;
    }
    // An encrypted database with a note that must not leave unblanked when asked.
    QString database(const QString& name, const std::string& keyPragma = rawKeyPragma(hexKey))
    {
        const QString path = home.filePath(name);
        makeCipherFile(path.toStdString(), keyPragma);
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
        // The key has to be set before the first statement that reads the file; otherwise SQLite
        // sees encrypted bytes and reports that it is not a database.
        db.exec(keyPragma);
        db.exec("CREATE TABLE note (body TEXT); INSERT INTO note VALUES ('PATIENT-NOTE-7731')");
        // The connection closes on return, so nothing of this helper holds the file when a test
        // packs it.
        return path;
    }
    // Files left in the private temporary folder besides finished zips.
    QStringList leftovers() const
    {
        // An archive works in a folder of its own below TMPDIR, so the search goes exactly one
        // level down. Finished zips are listed too, which is why the callers filter for
        // "database-".
        QStringList found;
        for (const QString& folder : QDir(tmp()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            found += QDir(tmp() + QLatin1Char('/') + folder).entryList(QDir::Files);
        return found;
    }

private:
    QByteArray m_savedTmp;
    VerboseLogs m_logs;
};

TEST_F(LogArchiveTest, EntriesInOrderWithTheirNamesAndContent)
{
    const QString log = file(QStringLiteral("support.log"), "current log\n");
    file(QStringLiteral("support.log.1"), "older log\n");
    file(QStringLiteral("support.log.2"), "oldest log\n");
    const QString settings = file(QStringLiteral("settings.txt"), "[General]\n");
    const QString db = database(QStringLiteral("kivo.db"));
    file(QStringLiteral("kivo.db.ini"), "[SQLCipher]\nmajorVersion=4\n");

    QString zipPath;
    {
        LogArchive archive;
        // A count of 3 covers the log itself, ".1" and ".2". The numbered ones are also queued for
        // removal, the current log is not.
        archive.addVersionedFiles(log, 3, QString());
        // The third field renames the entry: settings.txt on disk appears as settings-dump.txt in
        // the zip, while the removal list keeps the path on disk.
        archive.addFileToRemove(
            LogArchive::FileDesc{settings, QString(), QStringLiteral("settings-dump.txt")});
        // A missing file is passed over and an empty path is logged as a failed assertion; neither
        // stops the compression.
        archive.addFile(home.filePath(QStringLiteral("missing.rpt")));
        archive.addFile(QString());
        // Entries made from bytes come after the files and are sorted by name: b, a, a ends as a,
        // b. The second "a" replaces the first, and the one without content is left out.
        archive.addFile(QStringLiteral("b"), "second", QString());
        archive.addFile(QStringLiteral("a"), "first", QString());
        archive.addFile(QStringLiteral("a"), "replaced", QString());
        archive.addFile(QStringLiteral("empty"), QByteArray(), QString());
        // The settings file lying beside the database, kivo.db.ini, is picked up without being
        // added. It goes in ahead of the database and without the password.
        archive.addDatabaseFile(db, LogArchive::method1());

        ASSERT_TRUE(archive.compress());
        EXPECT_TRUE(archive.isCompressed());
        zipPath = archive.filePath();
        EXPECT_EQ(entryNames(zipPath),
                  QStringList({"support.log", "support.log.1", "support.log.2", "settings-dump.txt",
                               "kivo.db.ini", "kivo.db", "a", "b"}));
        // This checks the stored data of the whole zip, including the encrypted entry, for which
        // the password is needed.
        EXPECT_TRUE(runCommand(QStringLiteral("unzip"),
                               {QStringLiteral("-tq"), QStringLiteral("-P"), LogArchive::method1(), zipPath})
                        .succeeded());
        EXPECT_EQ(extract(zipPath, QStringLiteral("a")).out, "replaced");
        EXPECT_EQ(extract(zipPath, QStringLiteral("support.log.2")).out, "oldest log\n");
        // Decryption was not asked for, so the database must arrive byte for byte. Comparing
        // inside EXPECT_TRUE keeps the binary content out of a failure message.
        EXPECT_TRUE(extract(zipPath, QStringLiteral("kivo.db"), LogArchive::method1()).out.toStdString() ==
                    fileBytes(db.toStdString()));
        EXPECT_TRUE(isEncrypted(zipPath, QStringLiteral("kivo.db")));
        EXPECT_FALSE(isEncrypted(zipPath, QStringLiteral("kivo.db.ini")));
        EXPECT_TRUE(
            LogCapture::instance().contains(QStringLiteral("Assertion failed: !file.path.isEmpty()")));

        // The zip is the user's alone, in the user's private temporary folder.
        EXPECT_TRUE(QFileInfo(zipPath).fileName().startsWith(QLatin1String("logs-kivoDesktop-")));
        EXPECT_TRUE(zipPath.endsWith(QLatin1String(".zip")));
        // Qt reports the owner's rights a second time in the 0x7000 bits; the mask drops those and
        // keeps user, group and other, so that a right for group or other would fail the
        // comparison.
        EXPECT_EQ(QFile::permissions(zipPath) & 0x0777, privateFile);
        EXPECT_EQ(QFile::permissions(QFileInfo(zipPath).absolutePath()) & 0x0777,
                  privateFile | QFileDevice::ExeUser);

        // The backups go only when the caller says the upload went through.
        EXPECT_EQ(archive.filesToRemove(), QStringList({log + ".1", log + ".2", settings}));
        EXPECT_TRUE(QFileInfo::exists(log + ".1"));
        EXPECT_TRUE(archive.deleteFilesToRemove());
        EXPECT_FALSE(QFileInfo::exists(log + ".1"));
        EXPECT_FALSE(QFileInfo::exists(settings));
        EXPECT_TRUE(QFileInfo::exists(log));
    }
    // The zip belongs to the archive object and is deleted with it, so a caller must keep the
    // object alive until it has finished with the file.
    EXPECT_FALSE(QFileInfo::exists(zipPath));
}

TEST_F(LogArchiveTest, DecryptedCopiesOpenInThePlainShellOnlyWithThePassword)
{
    const QString main = database(QStringLiteral("kivo.db"));
    const QString logDb = database(QStringLiteral("log.db"));
    LogArchive archive;
    archive.setDatabaseKey(key);
    archive.setDecryptDatabase(true);
    EXPECT_TRUE(archive.isDecryptDatabase());
    // The empty third argument means no key of its own, so the archive's key opens this database.
    // The statement runs on the decrypted copy before it is packed; log.db below gets none, for
    // contrast.
    archive.addDatabaseFile(main, QStringLiteral("entry password"), QString(),
                            {QStringLiteral("UPDATE note SET body = ''")});
    archive.addDatabaseFile(logDb, QStringLiteral("entry password"));
    ASSERT_TRUE(archive.compress());

    const QString zip = archive.filePath();
    EXPECT_EQ(entryNames(zip), QStringList({"kivo.db", "log.db", "db-key.txt"}));
    // The entry holds a complete statement that can be pasted into a SQLCipher shell, not the bare
    // key.
    EXPECT_EQ(extract(zip, QStringLiteral("db-key.txt")).out, "PRAGMA KEY = \"x'" + key.toLatin1() + "'\"");
    EXPECT_FALSE(extract(zip, QStringLiteral("kivo.db"), QStringLiteral("wrong password")).succeeded());
    EXPECT_TRUE(isEncrypted(zip, QStringLiteral("log.db")));

    const QString out = home.filePath(QStringLiteral("out"));
    const CommandResult unpacked =
        runCommand(QStringLiteral("unzip"),
                   {QStringLiteral("-P"), QStringLiteral("entry password"), QStringLiteral("-q"), zip,
                    QStringLiteral("kivo.db"), QStringLiteral("log.db"), QStringLiteral("-d"), out});
    ASSERT_TRUE(unpacked.succeeded()) << unpacked.err.toStdString();
    // The shell prints 3 for the rows of t, then one empty line for the single note, whose body
    // was blanked: "3\n\n". That the plain shell can read it at all shows the copy is decrypted.
    EXPECT_EQ(
        plainSqlite(out + "/kivo.db", QStringLiteral("SELECT count(*) FROM t; SELECT body FROM note;")).out,
        "3\n\n");
    EXPECT_EQ(plainSqlite(out + "/log.db", QStringLiteral("SELECT body FROM note;")).out,
              "PATIENT-NOTE-7731\n");
    // The statements ran on the copy only.
    SQLite::Database original(main.toStdString(), SQLite::OPEN_READONLY);
    // The source must still need its key: a file that had been decrypted in place would not open
    // with it.
    original.exec(rawKeyPragma(hexKey));
    EXPECT_EQ(original.execAndGet("SELECT body FROM note").getString(), "PATIENT-NOTE-7731");
    // The archive still exists here, so the copies are gone as soon as compress() is done and do
    // not wait for its destructor.
    EXPECT_TRUE(leftovers().filter(QStringLiteral("database-")).isEmpty())
        << leftovers().join(' ').toStdString();
}

TEST_F(LogArchiveTest, DatabasesStayEncryptedWithoutAKeyOrWhenTheCopyFails)
{
    const struct
    {
        const char* name;
        // Decryption depends on this key. When it is set, db-key.txt is packed, even if the key
        // turns out not to fit.
        QString archiveKey;
        // A key given with the database adds an entry named after the file, kivo-db-key.txt for
        // kivo.db. It does not lead to decryption: with this key alone the encrypted original goes
        // in.
        QString ownKey;
        // A statement that fails, here on a table that does not exist, discards the copy, and the
        // encrypted original takes its place.
        QStringList statements;
        QStringList entries;
    } cases[] = {
        {"no key", QString(), QString(), {}, {"kivo.db", "kivo.db-wal", "kivo.db-shm"}},
        {"own key only", QString(), key, {}, {"kivo.db", "kivo.db-wal", "kivo.db-shm", "kivo-db-key.txt"}},
        {"wrong key",
         QString::fromStdString(otherHexKey),
         QString(),
         {},
         {"kivo.db", "kivo.db-wal", "kivo.db-shm", "db-key.txt"}},
        {"failing statement",
         key,
         QString(),
         {QStringLiteral("UPDATE nowhere SET x = 1")},
         {"kivo.db", "kivo.db-wal", "kivo.db-shm", "db-key.txt"}},
    };
    const QString db = database(QStringLiteral("kivo.db"));
    // The program holds its database open in WAL mode while support packs it.
    SQLite::Database holder(db.toStdString(), SQLite::OPEN_READWRITE);
    holder.exec(rawKeyPragma(hexKey));
    // The new row sits in kivo.db-wal as long as the holder stays open. Closing the last
    // connection would fold the log into the database and delete the -wal and -shm files, which
    // the expected entries list.
    holder.exec("PRAGMA journal_mode = WAL; INSERT INTO note VALUES ('in the log')");
    for (const auto& c : cases) {
        LogArchive archive;
        archive.setDecryptDatabase(true);
        archive.setDatabaseKey(c.archiveKey);
        archive.addDatabaseFile(db, LogArchive::method1(), c.ownKey, c.statements);
        ASSERT_TRUE(archive.compress()) << c.name;
        EXPECT_EQ(entryNames(archive.filePath()), c.entries) << c.name;
        // Whatever made decryption fail, the packed file must equal the one on disk, neither a
        // half-finished copy nor one altered by the statements.
        EXPECT_TRUE(
            extract(archive.filePath(), QStringLiteral("kivo.db"), LogArchive::method1()).out.toStdString() ==
            fileBytes(db.toStdString()))
            << c.name;
        EXPECT_TRUE(leftovers().filter(QStringLiteral("database-")).isEmpty()) << c.name;
    }
}

TEST_F(LogArchiveTest, ADatabaseToBeClearedGoesOnlyAsAClearedCopyOrEncryptedWithNoKeyInTheArchive)
{
    const QString db = database(QStringLiteral("kivo.db"));
    {
        // A constraint the empty value breaks: this copy cannot be cleared.
        SQLite::Database holder(db.toStdString(), SQLite::OPEN_READWRITE);
        holder.exec(rawKeyPragma(hexKey));
        // The CHECK wants more than 3 characters and the empty string has 0, so blanking this
        // column fails and the whole clearing with it.
        holder.exec("CREATE TABLE strict_note (body TEXT NOT NULL CHECK (length(body) > 3));"
                    "INSERT INTO strict_note VALUES ('PATIENT-NOTE-7732')");
    }
    const struct
    {
        const char* name;
        QString archiveKey;
        // Columns the clearing leaves alone. Naming strict_note.body keeps the constraint intact,
        // and the clearing of note.body can go through.
        QStringList keptColumns;
        // With a key that fits, either a cleared copy goes in or no database at all. With a wrong
        // key it is left out as well. Without a key it goes in encrypted, which is acceptable
        // because no key entry accompanies it.
        QStringList entries;
    } cases[] = {
        {"cleared", key, {QStringLiteral("strict_note.body")}, {"kivo.db", "version.txt"}},
        {"cannot be cleared", key, {}, {"version.txt"}},
        {"wrong key",
         QString::fromStdString(otherHexKey),
         {QStringLiteral("strict_note.body")},
         {"version.txt"}},
        {"no key", QString(), {}, {"kivo.db", "version.txt"}},
    };
    for (const auto& c : cases) {
        LogArchive archive;
        archive.setDecryptDatabase(true);
        archive.setDatabaseKey(c.archiveKey);
        archive.setKeyEntries(false); // as every support archive
        archive.addDatabaseFile(db, LogArchive::method1(), DatabaseScrub(c.keptColumns, {}));
        // An entry unrelated to the database: it must be packed and the compression must succeed
        // even when the database is left out.
        archive.addFile(QStringLiteral("version.txt"), QByteArrayLiteral("1"), QString());
        ASSERT_TRUE(archive.compress()) << c.name;
        EXPECT_EQ(entryNames(archive.filePath()), c.entries) << c.name;
        // Where kivo.db is left out there is nothing to extract, and the entry list above is the
        // real check. In the other cases this looks at the cleared or encrypted bytes.
        const QByteArray packed =
            extract(archive.filePath(), QStringLiteral("kivo.db"), LogArchive::method1()).out;
        EXPECT_FALSE(packed.contains("PATIENT-NOTE-7731")) << c.name;
        EXPECT_TRUE(leftovers().filter(QStringLiteral("database-")).isEmpty()) << c.name;
    }
}

TEST_F(LogArchiveTest, CompressAsyncReportsOnTheArchivesThread)
{
    const QString log = file(QStringLiteral("support.log"), QByteArray(300000, 'x'));
    LogArchive archive;
    archive.addFile(log);
    QThread* reportedOn = nullptr;
    int reports = 0;
    bool result = false;
    // No receiver object is given, so the lambda runs in whichever thread emits the signal. That
    // makes currentThread() a true record of where the report was made.
    QObject::connect(&archive, &LogArchive::compressionFinished, [&](bool compressed) {
        reportedOn = QThread::currentThread();
        result = compressed;
        ++reports;
    });
    archive.compressAsync();
    // The report reaches the archive's thread through its event loop, so the test has to run that
    // loop; a plain sleep would never see it.
    ASSERT_TRUE(processEventsUntil([&] { return reports > 0; }, 20000));
    EXPECT_TRUE(result);
    EXPECT_EQ(reportedOn, QThread::currentThread());
    EXPECT_EQ(extract(archive.filePath(), QStringLiteral("support.log")).out.size(), 300000);

    // Destroyed while it compresses: it waits, and nothing is reported to the dead object.
    auto* busy = new LogArchive;
    busy->addFile(log);
    busy->compressAsync();
    delete busy;
    // Running the loop once more delivers whatever the worker may have queued before the object
    // was deleted.
    processEventsFor(50);
    EXPECT_EQ(reports, 1);
}

// The disk fills up as the zip's last bytes, the end of its central
// directory, go out from the file's write buffer: the zip lists nothing, so
// the archive is not reported complete and the backups stay, even when the
// archive was told to delete them after compressing.
TEST_F(LogArchiveTest, ZipWhoseEndCannotBeWrittenIsNotComplete)
{
    const QString log = file(QStringLiteral("support.log"), "current log\n");
    file(QStringLiteral("support.log.1"), "older log\n");
    file(QStringLiteral("support.log.2"), "oldest log\n");
    // Both archives below are described by this one function, because the size measured on the
    // first is a valid limit for the second only if the entries are identical.
    const auto describe = [&log](LogArchive& archive) {
        archive.addVersionedFiles(log, 3, LogArchive::method1());
    };
    // The same content fits in this many bytes...
    qint64 size = 0;
    {
        LogArchive archive;
        describe(archive);
        ASSERT_TRUE(archive.compress());
        size = QFileInfo(archive.filePath()).size();
        ASSERT_GT(size, 22); // at least the end record
    }

    // ...and a byte less is all there is room for.
    LogArchive archive;
    describe(archive);
    archive.setDeleteFilesAfterCompress(true);
    // Starts as true, so the false expected below can come only from compress() itself.
    bool compressed = true;
    {
        // If the full zip takes 500 bytes, the limit is 499: everything but the last byte fits,
        // and the error shows up when the buffer is flushed at the end. The limit ends with this
        // block, so later writes are unaffected.
        FileSizeLimit full(static_cast<std::uint64_t>(size - 1));
        // Without a working limit the compression would succeed and the test would say nothing
        // about a full disk.
        ASSERT_TRUE(full.isActive());
        compressed = archive.compress();
    }
    EXPECT_FALSE(compressed);
    EXPECT_FALSE(archive.isCompressed());
    EXPECT_TRUE(QFileInfo::exists(log + ".1"));
    // The explicit call refuses too while no compression has succeeded, so a caller that ignores
    // the result of compress() still cannot lose the backups.
    EXPECT_FALSE(archive.deleteFilesToRemove());
    EXPECT_TRUE(QFileInfo::exists(log + ".1"));
    EXPECT_TRUE(QFileInfo::exists(log + ".2"));
    EXPECT_FALSE(runCommand(QStringLiteral("unzip"), {QStringLiteral("-tq"), QStringLiteral("-P"),
                                                      LogArchive::method1(), archive.filePath()})
                     .succeeded());

    // With room again, the same archive compresses and then lets the backups go.
    ASSERT_TRUE(archive.compress());
    // The list of entries outlives the failed attempt: nothing is added again, and nothing appears
    // twice.
    EXPECT_EQ(entryNames(archive.filePath()), QStringList({"support.log", "support.log.1", "support.log.2"}));
    // deleteFilesToRemove() is not called after this success; the switch set earlier makes
    // compress() delete the backups itself.
    EXPECT_FALSE(QFileInfo::exists(log + ".1"));
    EXPECT_FALSE(QFileInfo::exists(log + ".2"));
}

// A decrypted copy goes in only under an entry password; without one the
// archive refuses, rather than putting the patient database in unprotected.
TEST_F(LogArchiveTest, DecryptedCopyWithoutPasswordIsRefused)
{
    const QString db = database(QStringLiteral("kivo.db"));
    const QString log = file(QStringLiteral("support.log.1"), "older log\n");
    LogArchive archive;
    archive.setDatabaseKey(key);
    archive.setDecryptDatabase(true);
    archive.setDeleteFilesAfterCompress(true);
    archive.addFileToRemove(log);
    archive.addDatabaseFile(db, LogArchive::method1());
    // No log.db exists in this test, so the refusal rests on the empty password and not on
    // anything found in the file.
    archive.addDatabaseFile(home.filePath(QStringLiteral("log.db")), QString());
    int reports = 0;
    bool result = true;
    QObject::connect(&archive, &LogArchive::compressionFinished, [&](bool compressed) {
        result = compressed;
        ++reports;
    });
    archive.compressAsync();
    ASSERT_TRUE(processEventsUntil([&] { return reports > 0; }, 20000));
    // One refused database fails the whole archive, although kivo.db was added with a password and
    // could have been packed.
    EXPECT_FALSE(result);
    EXPECT_TRUE(LogCapture::instance().contains(
        QStringLiteral("Refusing to pack a decrypted copy of log.db without an entry password")));
    // The removal switch is on and this file is queued, yet a refused archive must not delete it.
    EXPECT_TRUE(QFileInfo::exists(log));
    EXPECT_TRUE(leftovers().filter(QStringLiteral("database-")).isEmpty())
        << leftovers().join(' ').toStdString();
}

} // namespace
