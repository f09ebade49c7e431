/*
 * Checks how a database file is named, moved and deleted together with the files that share its
 * name plus a suffix: "-wal", "-shm" and ".ini". No SQLite connection is opened; the files are
 * small texts in a temporary home, so their bytes show where each one came from. The tests go from
 * picking a free target name, through moving, to removing. A folder with content standing where a
 * companion should go or be deleted forces the failure paths.
 */
#include "duvoz/duvoz/db/KxDatabaseFiles.h"

#include "CipherFiles.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kivo::test;

namespace {

class KxDatabaseFilesTest : public TempHomeTest
{
protected:
    std::string path(const std::string& name) const
    {
        return home.filePath(QString::fromStdString(name)).toStdString();
    }

    // A database with every companion, each file holding its own name.
    void makeDatabase(const std::string& file)
    {
        // The empty suffix is the database itself. For "kivo.db" the four texts are "kivo.db",
        // "kivo.db-wal", "kivo.db-shm" and "kivo.db.ini", which stay the same after a rename.
        for (const char* suffix : {"", "-wal", "-shm", ".ini"})
            writeText(path(file + suffix), file + suffix);
    }
};

TEST_F(KxDatabaseFilesTest, AsideNamesAreStampedAndNeverTaken)
{
    const std::time_t when = 1700000000; // 2023-11-14 22:13:20 UTC
    const std::string first = KxDatabaseFiles::asidePath(path("kivo.db"), "corrupt", when);
    EXPECT_EQ(first, path("kivo.db.corrupt-20231114T221320Z"));
    writeText(first, "x");
    // The stamped name now exists, so the same second must give another one; the counter starts at
    // 2.
    EXPECT_EQ(KxDatabaseFiles::asidePath(path("kivo.db"), "corrupt", when), first + "-2");
}

TEST_F(KxDatabaseFilesTest, TheFileMovesWithItsCompanions)
{
    makeDatabase("kivo.db");
    std::string error;
    ASSERT_TRUE(KxDatabaseFiles::moveAside(path("kivo.db"), path("old.db"),
                                           KxDatabaseFiles::CompanionFailure::Restore, &error))
        << error;
    for (const char* suffix : {"", "-wal", "-shm", ".ini"}) {
        EXPECT_FALSE(KxDatabaseFiles::exists(path(std::string("kivo.db") + suffix))) << suffix;
        // The old name inside the new file proves a move, not a fresh file under the new name.
        EXPECT_EQ(fileBytes(path(std::string("old.db") + suffix)), std::string("kivo.db") + suffix);
    }
}

// A companion that cannot go where it should (a folder with content stands
// there): the user's files all go back, or the log's companion is dropped.
TEST_F(KxDatabaseFilesTest, ACompanionThatCannotMoveIsRestoredOrRemovedAsAsked)
{
    makeDatabase("kivo.db");
    // A file cannot be renamed over a folder, so the "-shm" step fails while the other three
    // targets are free.
    std::filesystem::create_directories(path("old.db-shm/blocked"));
    std::string error;
    EXPECT_FALSE(KxDatabaseFiles::moveAside(path("kivo.db"), path("old.db"),
                                            KxDatabaseFiles::CompanionFailure::Restore, &error));
    EXPECT_NE(error.find("kivo.db-shm"), std::string::npos) << error;
    for (const char* suffix : {"", "-wal", "-shm", ".ini"})
        EXPECT_EQ(fileBytes(path(std::string("kivo.db") + suffix)), std::string("kivo.db") + suffix)
            << suffix;
    EXPECT_FALSE(KxDatabaseFiles::exists(path("old.db")));

    // The same obstacle with Remove counts as success: "-shm" is deleted where it was, the others
    // arrive under the new name.
    ASSERT_TRUE(KxDatabaseFiles::moveAside(path("kivo.db"), path("old.db"),
                                           KxDatabaseFiles::CompanionFailure::Remove, &error));
    EXPECT_FALSE(KxDatabaseFiles::exists(path("kivo.db-shm")));
    EXPECT_EQ(fileBytes(path("old.db-wal")), "kivo.db-wal");
}

TEST_F(KxDatabaseFilesTest, AMissingFileIsNotMoved)
{
    std::string error;
    EXPECT_FALSE(KxDatabaseFiles::moveAside(path("none.db"), path("old.db"),
                                            KxDatabaseFiles::CompanionFailure::Restore, &error));
    EXPECT_NE(error.find("none.db"), std::string::npos);
}

TEST_F(KxDatabaseFilesTest, RemovingTakesEveryCompanionAndSaysWhatItTook)
{
    makeDatabase("kivo.db");
    writeText(path("other.db"), "other");
    std::vector<std::string> removed;
    std::string error;
    ASSERT_TRUE(KxDatabaseFiles::remove(path("kivo.db"), &removed, &error)) << error;
    // The list holds full paths, the database first and then its companions in a fixed order.
    EXPECT_EQ(removed, (std::vector<std::string>{path("kivo.db"), path("kivo.db-wal"), path("kivo.db-shm"),
                                                 path("kivo.db.ini")}));
    for (const char* suffix : {"", "-wal", "-shm", ".ini"})
        EXPECT_FALSE(KxDatabaseFiles::exists(path(std::string("kivo.db") + suffix))) << suffix;
    EXPECT_TRUE(KxDatabaseFiles::exists(path("other.db")));

    // A companion that is a link pointing nowhere is a name of the database too.
    writeText(path("kivo.db"), "kivo.db");
    // The link's target is missing, so a check that follows links would call this name free. That
    // is why symlink_status, which looks at the link itself, is used below.
    std::filesystem::create_symlink(path("gone"), path("kivo.db-wal"));
    removed.clear();
    ASSERT_TRUE(KxDatabaseFiles::remove(path("kivo.db"), &removed, &error)) << error;
    EXPECT_EQ(removed, (std::vector<std::string>{path("kivo.db"), path("kivo.db-wal")}));
    EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(path("kivo.db-wal"))));

    // Nothing there: nothing to do.
    removed.clear();
    EXPECT_TRUE(KxDatabaseFiles::remove(path("kivo.db"), &removed, &error));
    EXPECT_TRUE(removed.empty());

    // A companion that stays fails the removal, but every other file still goes.
    makeDatabase("kivo.db");
    // The file has to go first, as no folder can be created under a name in use.
    std::filesystem::remove(path("kivo.db-shm"));
    std::filesystem::create_directories(path("kivo.db-shm/blocked"));
    removed.clear();
    EXPECT_FALSE(KxDatabaseFiles::remove(path("kivo.db"), &removed, &error));
    EXPECT_NE(error.find("kivo.db-shm"), std::string::npos) << error;
    // The three are the database, "-wal" and ".ini"; the last two come before and after the
    // blocked "-shm".
    EXPECT_EQ(removed.size(), 3u);
    EXPECT_FALSE(KxDatabaseFiles::exists(path("kivo.db-wal")));
}

} // namespace
