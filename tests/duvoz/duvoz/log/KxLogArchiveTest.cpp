/*
 * Packs logs, databases and in-memory texts into zips and checks the result with the external
 * zipinfo and unzip programs rather than with the archive's own code. An archive is filled first,
 * then compress() writes the zip and close() completes it; only after that may the caller take its
 * path or delete the packed backups. The fixture sends temporary files to a folder inside the
 * test's home, so leftovers such as a decrypted database or a broken zip can be found by listing
 * it. Database cases differ in key, decryption setting and entry password, which together decide
 * whether a plain copy, the encrypted files or nothing is packed.
 */
#include "duvoz/duvoz/log/KxLogArchive.h"

#include "../util/FakePlatformHooks.h"

#include "CipherFiles.h"
#include "CommandLine.h"
#include "FileSizeLimit.h"
#include "TempHome.h"

#include <SQLiteCpp/Database.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace kivo::test;

namespace {

// The names come one per line in the order of the zip, with duplicates kept, so the comparisons
// below also check order and repeated entries.
QStringList entryNames(const std::string& zip)
{
    const CommandResult listing =
        runCommand(QStringLiteral("zipinfo"), {QStringLiteral("-1"), QString::fromStdString(zip)});
    EXPECT_TRUE(listing.succeeded()) << listing.err.toStdString();
    return QString::fromUtf8(listing.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The entry's bytes arrive unchanged in the command's output, without unzip's own messages. A
// password is passed in every call so that unzip does not stop to ask for one; entries that are
// not encrypted ignore it.
CommandResult extract(const std::string& zip, const QString& name,
                      const QString& password = QStringLiteral("none"))
{
    return runCommand(QStringLiteral("unzip"), {QStringLiteral("-P"), password, QStringLiteral("-p"),
                                                QString::fromStdString(zip), name});
}

class KxLogArchiveTest : public TempHomeTest
{
protected:
    void SetUp() override
    {
        QDir().mkpath(home.filePath(QStringLiteral("tmp")));
        hooks::temporaryDirPath = home.filePath(QStringLiteral("tmp")).toStdString();
    }
    // The hook is global, so it is cleared to keep later tests from using a folder of this one.
    void TearDown() override { hooks::temporaryDirPath.clear(); }

    std::string file(const char* name, const std::string& content)
    {
        const std::string path = home.filePath(QString::fromLatin1(name)).toStdString();
        writeFileBytes(path, content);
        return path;
    }
    QStringList temporaryFolder() const
    {
        return QDir(home.filePath(QStringLiteral("tmp"))).entryList(QDir::Files);
    }
};

TEST_F(KxLogArchiveTest, EntriesNamesAndPasswords)
{
    const std::string log = file("app.log", "current\n");
    file("app.log.1", "older\n");
    file("app.log.2", "oldest\n");
    const std::string big = file("big.bin", std::string(400000, 'z'));

    kx::LogArchive archive;
    // The count includes the current log: 1 packs app.log alone, 3 packs app.log, app.log.1 and
    // app.log.2. Adding the same log twice is not merged, which is why app.log is listed twice
    // below.
    archive.addVersionedFiles(log, 1, "");
    archive.addVersionedFiles(log, 3, "");
    archive.addFile(big, "secret");
    // A file that does not exist is left out and does not make compress() fail.
    archive.addFile(home.filePath(QStringLiteral("missing")).toStdString(), "");
    // Virtual files are packed by name, not in the order added, so "a" comes before "b". A second
    // "a" replaces the first, and one with empty content gets no entry.
    archive.addVirtualFile("b", "second", "");
    archive.addVirtualFile("a", "first", "");
    archive.addVirtualFile("a", "replaced", "");
    archive.addVirtualFile("empty", "", "");
    // Nothing is handed over or deleted before the zip is complete.
    EXPECT_FALSE(archive.close());
    EXPECT_TRUE(archive.zipPath().empty());
    EXPECT_FALSE(archive.deleteFilesToRemove());
    ASSERT_TRUE(archive.compress());
    EXPECT_TRUE(archive.isOpen());
    EXPECT_TRUE(archive.close());
    EXPECT_FALSE(archive.isOpen());

    const std::string zip = archive.zipPath();
    EXPECT_EQ(entryNames(zip),
              QStringList({"app.log", "app.log", "app.log.1", "app.log.2", "big.bin", "a", "b"}));
    EXPECT_TRUE(runCommand(QStringLiteral("unzip"), {QStringLiteral("-tq"), QStringLiteral("-P"),
                                                     QStringLiteral("secret"), QString::fromStdString(zip)})
                    .succeeded());
    EXPECT_EQ(extract(zip, QStringLiteral("a")).out, "replaced");
    EXPECT_EQ(extract(zip, QStringLiteral("big.bin"), QStringLiteral("secret")).out.size(), 400000);
    EXPECT_FALSE(extract(zip, QStringLiteral("big.bin"), QStringLiteral("wrong")).succeeded());
    // Qt reports owner bits as well as user bits; the mask 0x0777 keeps user, group and others.
    // What remains must be 0x0600: read and write for the user, nothing for anyone else.
    EXPECT_EQ(QFile::permissions(QString::fromStdString(zip)) & 0x0777,
              QFileDevice::ReadUser | QFileDevice::WriteUser);

    // Backups go only when the caller has handed the zip over.
    EXPECT_EQ(archive.filesToRemove(), std::vector<std::string>({log + ".1", log + ".2"}));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(log + ".1")));
    EXPECT_TRUE(archive.deleteFilesToRemove());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(log + ".2")));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(log)));

    // A new compression after close writes a new zip; the closed one stays for the caller.
    ASSERT_TRUE(archive.compress());
    EXPECT_NE(archive.zipPath(), zip);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(zip)));
}

TEST_F(KxLogArchiveTest, DatabasesDecryptedOnceOrPackedEncrypted)
{
    const std::string db = home.filePath(QStringLiteral("main.db")).toStdString();
    makeCipherFile(db, rawKeyPragma(hexKey));
    // The program holds its database open in WAL mode while it is packed.
    SQLite::Database holder(db, SQLite::OPEN_READWRITE);
    holder.exec(rawKeyPragma(hexKey));
    // This row sits in the log while the holder is open. The decrypted copy must count 4 rows, so
    // a copy made from the main file alone would come out one short.
    holder.exec("PRAGMA journal_mode = WAL; INSERT INTO t (payload) VALUES (x'01')");
    writeFileBytes(db + ".ini", "[SQLCipher]\nmajorVersion=4\n");

    const struct
    {
        const char* name;
        std::string key;
        bool decrypt;
        // A decrypted copy already holds the log's content and is packed as one file. Encrypted,
        // the database needs its -wal and -shm beside it, and a wrong key leads to the same
        // entries as no key.
        QStringList entries;
        bool plain;
    } cases[] = {
        {"decrypted", hexKey, true, {"main.db.ini", "main.db"}, true},
        {"no key", "", true, {"main.db.ini", "main.db", "main.db-wal", "main.db-shm"}, false},
        {"decryption off", hexKey, false, {"main.db.ini", "main.db", "main.db-wal", "main.db-shm"}, false},
        {"wrong key", otherHexKey, true, {"main.db.ini", "main.db", "main.db-wal", "main.db-shm"}, false},
    };
    for (const auto& c : cases) {
        kx::LogArchive archive;
        archive.setDatabaseKey(c.key);
        archive.setDecryptDatabase(c.decrypt);
        archive.addDatabaseFile(db, "pw");
        ASSERT_TRUE(archive.compress()) << c.name;
        ASSERT_TRUE(archive.close()) << c.name;
        EXPECT_EQ(entryNames(archive.zipPath()), c.entries) << c.name;
        const QByteArray packed =
            extract(archive.zipPath(), QStringLiteral("main.db"), QStringLiteral("pw")).out;
        // The length 16 takes in the zero byte after the 15 letters, which is the full header of a
        // plain SQLite file.
        EXPECT_EQ(packed.startsWith(QByteArray("SQLite format 3", 16)), c.plain) << c.name;
        if (c.plain) {
            const std::string out = home.filePath(QStringLiteral("out.db")).toStdString();
            writeFileBytes(out, packed.toStdString());
            EXPECT_EQ(plainSqlite(QString::fromStdString(out), QStringLiteral("SELECT count(*) FROM t;")).out,
                      "4\n");
        }
        // Only finished zips remain in the temporary folder: no decrypted copy.
        for (const QString& left : temporaryFolder())
            EXPECT_TRUE(left.endsWith(QLatin1String(".zip"))) << c.name << ": " << left.toStdString();
    }
}

// The disk fills up before the zip's end is written: the zip lists nothing,
// so it is not handed over, and the backups it was to carry stay.
TEST_F(KxLogArchiveTest, FailedCloseHandsNothingOverAndKeepsTheBackups)
{
    const std::string log = file("app.log", "current\n");
    file("app.log.1", "older\n");
    file("app.log.2", "oldest\n");
    kx::LogArchive archive;
    archive.addVersionedFiles(log, 3, "");
    archive.addVirtualFile("version.txt", "2.88 build 836", "");
    ASSERT_TRUE(archive.compress());
    // Read while the zip is open, because the failed close empties the path and the test still has
    // to look for the file.
    const std::string zip = archive.zipPath();

    // Starts as true, so the false expected below can only come from close().
    bool closed = true;
    {
        // What is on disk now fits; what the writer still holds and the central directory do not.
        FileSizeLimit full(static_cast<std::uint64_t>(QFileInfo(QString::fromStdString(zip)).size()));
        ASSERT_TRUE(full.isActive());
        // The limit ends with this block, so the later compression can write again.
        closed = archive.close();
    }
    EXPECT_FALSE(closed);
    EXPECT_FALSE(archive.isOpen());
    EXPECT_TRUE(archive.zipPath().empty());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(zip)));
    EXPECT_FALSE(archive.close());
    EXPECT_FALSE(archive.deleteFilesToRemove());
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(log + ".1")));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(log + ".2")));

    // With room again, the next zip is complete.
    ASSERT_TRUE(archive.compress());
    ASSERT_TRUE(archive.close());
    EXPECT_EQ(entryNames(archive.zipPath()),
              QStringList({"app.log", "app.log.1", "app.log.2", "version.txt"}));
}

// A decrypted copy goes in only under an entry password; without one the
// archive refuses, rather than putting the patient database in unprotected.
TEST_F(KxLogArchiveTest, DecryptedCopyWithoutPasswordIsRefused)
{
    const std::string db = home.filePath(QStringLiteral("main.db")).toStdString();
    makeCipherFile(db, rawKeyPragma(hexKey));

    const struct
    {
        const char* name;
        std::string key;
        bool decrypt;
        bool packed;
    } cases[] = {
        {"decrypted", hexKey, true, false},
        {"decryption off", hexKey, false, true},
        {"no key", "", true, true},
    };
    for (const auto& c : cases) {
        kx::LogArchive archive;
        archive.setDatabaseKey(c.key);
        archive.setDecryptDatabase(c.decrypt);
        archive.addDatabaseFile(db, "");
        // Only decryption that would really happen is refused: with the setting off, or on but
        // with no key, the file is packed encrypted and needs no entry password.
        EXPECT_EQ(archive.compress(), c.packed) << c.name;
        EXPECT_EQ(archive.close(), c.packed) << c.name;
        if (c.packed) {
            // Encrypted as it is on disk.
            EXPECT_EQ(extract(archive.zipPath(), QStringLiteral("main.db")).out.toStdString(), fileBytes(db))
                << c.name;
        } else {
            EXPECT_TRUE(archive.zipPath().empty()) << c.name;
        }
        for (const QString& left : temporaryFolder())
            EXPECT_TRUE(left.endsWith(QLatin1String(".zip"))) << c.name << ": " << left.toStdString();
    }
    // Three archives ran and two were packed, so two zips remain; the refused one leaves not even
    // a partial file.
    EXPECT_EQ(temporaryFolder().size(), 2) << temporaryFolder().join(' ').toStdString();
}

} // namespace
