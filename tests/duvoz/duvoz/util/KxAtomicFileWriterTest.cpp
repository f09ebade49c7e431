#include "duvoz/duvoz/util/KxAtomicFileWriter.h"
#include "OpenSslCli.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kx::AtomicFileWriter;

namespace {

class AtomicFileWriterTest : public ::testing::Test
{
protected:
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir;
};

TEST_F(AtomicFileWriterTest, CommitReplacesTheFileWithAPrivateOne)
{
    ASSERT_TRUE(kivo::test::writeFile(path("key"), "old content"));
    ASSERT_TRUE(QFile::setPermissions(path("key"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));

    ASSERT_TRUE(AtomicFileWriter::writeFile(path("key"), "new"));
    EXPECT_EQ(kivo::test::readFile(path("key")), "new");
    EXPECT_EQ(QFile::permissions(path("key")) & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("key")});
}

TEST_F(AtomicFileWriterTest, WriterGivenUpLeavesTheOldFileAndNoTrace)
{
    ASSERT_TRUE(kivo::test::writeFile(path("key"), "old content"));
    {
        AtomicFileWriter writer(path("key"));
        ASSERT_TRUE(writer.open());
        ASSERT_TRUE(writer.write("partial", 7));
    }
    EXPECT_EQ(kivo::test::readFile(path("key")), "old content");
    EXPECT_EQ(entries(), QStringList{QStringLiteral("key")});

    QString error;
    EXPECT_FALSE(AtomicFileWriter::writeFile(path("missing/key"), "x", &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
