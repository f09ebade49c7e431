/*
 * Checks that kx::AtomicFileWriter replaces files completely or not at all. Each test prepares a
 * temporary folder, writes through a writer object or the static writeFile and writeFiles, and
 * then looks at the contents and at the list of files left in the folder. That list matters as
 * much as the contents, since an extra entry is a temporary file or a saved old version that was
 * not cleaned up. For several files, the tests make one replacement fail and check which path is
 * reported and what became of the others.
 */
#include "duvoz/duvoz/util/KxAtomicFileWriter.h"
#include "OpenSslCli.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kx::AtomicFileWriter;

namespace {

class AtomicFileWriterTest : public ::testing::Test
{
protected:
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    // Hidden files are included so that leftovers with a leading dot show up. Folders are not
    // listed, so one that blocks a file name never appears here.
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir;
};

TEST_F(AtomicFileWriterTest, CommitReplacesTheFileWithAPrivateOne)
{
    ASSERT_TRUE(kivo::test::writeFile(path("key"), "old content"));
    // The old file is made readable for others, to show that the new one does not take over its
    // permissions.
    ASSERT_TRUE(QFile::setPermissions(path("key"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));

    ASSERT_TRUE(AtomicFileWriter::writeFile(path("key"), "new"));
    EXPECT_EQ(kivo::test::readFile(path("key")), "new");
    // Qt reports the owner's rights twice, as owner and as user bits. The mask drops the owner
    // bits and keeps user, group and other, so any right for group or other makes this fail.
    EXPECT_EQ(QFile::permissions(path("key")) & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("key")});
}

TEST_F(AtomicFileWriterTest, WriterGivenUpLeavesTheOldFileAndNoTrace)
{
    ASSERT_TRUE(kivo::test::writeFile(path("key"), "old content"));
    {
        // The inner block ends the writer's life without a commit, so its destructor has to
        // discard what was written.
        AtomicFileWriter writer(path("key"));
        ASSERT_TRUE(writer.open());
        ASSERT_TRUE(writer.write("partial", 7));
    }
    EXPECT_EQ(kivo::test::readFile(path("key")), "old content");
    EXPECT_EQ(entries(), QStringList{QStringLiteral("key")});

    QString error;
    // The parent folder does not exist, so the write cannot succeed, and the error text must be
    // filled in.
    EXPECT_FALSE(AtomicFileWriter::writeFile(path("missing/key"), "x", &error));
    EXPECT_FALSE(error.isEmpty());
}

// Files that belong together: both take their new content or neither does.
// The second rename is made to fail by a folder squatting on its final name,
// after the first file has already been replaced.
TEST_F(AtomicFileWriterTest, FilesCommittedTogetherAllChangeOrNoneDoes)
{
    const struct
    {
        const char* name;
        bool firstExisted;
        bool secondBlocked;
    } cases[] = {
        {"both replaced", true, false},
        {"first put back", true, true},
        {"first that was new removed again", false, true},
    };
    for (const auto& c : cases) {
        // Removes the temporary folder itself along with its contents, hence the mkpath after it.
        // Each case starts from an empty folder.
        QDir(dir.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir.path()));
        if (c.firstExisted) {
            ASSERT_TRUE(kivo::test::writeFile(path("first"), "old first"));
        }
        if (c.secondBlocked) {
            // The subfolder keeps "second" from being an empty folder, and a file cannot be
            // renamed over it.
            ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("second/inside")));
        } else {
            ASSERT_TRUE(kivo::test::writeFile(path("second"), "old second"));
        }

        QString error;
        QString failedPath;
        const bool written = AtomicFileWriter::writeFiles(
            {{path("first"), "new first"}, {path("second"), "new second"}}, &error, &failedPath);
        EXPECT_EQ(written, !c.secondBlocked) << c.name;
        if (c.secondBlocked) {
            EXPECT_EQ(failedPath, path("second")) << c.name;
            EXPECT_FALSE(error.isEmpty()) << c.name;
            // After a failure the first file exists only if it did before: it is either put back
            // or, if it was new, removed.
            EXPECT_EQ(QFileInfo::exists(path("first")), c.firstExisted) << c.name;
            if (c.firstExisted) {
                EXPECT_EQ(kivo::test::readFile(path("first")), "old first") << c.name;
            }
            EXPECT_TRUE(QFileInfo(path("second")).isDir()) << c.name;
        } else {
            EXPECT_EQ(kivo::test::readFile(path("first")), "new first") << c.name;
            EXPECT_EQ(kivo::test::readFile(path("second")), "new second") << c.name;
        }
        // Neither temporary files nor kept previous contents stay behind.
        QStringList expected;
        // The first file remains if it was there before or if the commit went through. The second
        // counts only when it is a file, since entries() skips the blocking folder.
        if (c.firstExisted || !c.secondBlocked)
            expected << QStringLiteral("first");
        if (!c.secondBlocked)
            expected << QStringLiteral("second");
        EXPECT_EQ(entries(), expected) << c.name;
    }
}

// A folder in place of the first file: nothing is replaced at all.
TEST_F(AtomicFileWriterTest, FirstFileThatCannotBeReplacedLeavesTheSecondAlone)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("first/inside")));
    ASSERT_TRUE(kivo::test::writeFile(path("second"), "old second"));
    QString failedPath;
    // The error pointer may be null while the failed path is still asked for.
    EXPECT_FALSE(AtomicFileWriter::writeFiles({{path("first"), "new first"}, {path("second"), "new second"}},
                                              nullptr, &failedPath));
    EXPECT_EQ(failedPath, path("first"));
    EXPECT_EQ(kivo::test::readFile(path("second")), "old second");
    EXPECT_EQ(entries(), QStringList{QStringLiteral("second")});
}

} // namespace
