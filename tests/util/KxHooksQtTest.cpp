#include "TempHome.h"
#include "duvoz/duvoz/util/KxFileInfo.h"
#include "duvoz/duvoz/util/KxFilesystem.h"
#include "duvoz/duvoz/util/KxPlatformHooks.h"
#include "util/KxHooksQt.h"
#include "util/SettingsHelper.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temporary folder of the process points into a fresh folder, so the
// tests never create anything in the real /tmp.
class KxHooksQt : public kivo::test::TempHomeTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        m_savedTmp = qgetenv("TMPDIR");
        m_hadTmp = qEnvironmentVariableIsSet("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    }

    void TearDown() override
    {
        SettingsHelper::setDataDir(QString());
        if (m_hadTmp)
            qputenv("TMPDIR", m_savedTmp);
        else
            qunsetenv("TMPDIR");
    }

    QString tmp() const { return m_tmp.path(); }
    QString expectedPrivateDir() const
    {
        return tmp() + QStringLiteral("/kivoDesktop-") + QString::number(::geteuid());
    }

    static mode_t mode(const QString& path)
    {
        struct stat status;
        return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
    }

private:
    QTemporaryDir m_tmp;
    QByteArray m_savedTmp;
    bool m_hadTmp = false;
};

TEST_F(KxHooksQt, TemporaryFolderIsPrivateToTheUser)
{
    // The process's own folder inside the user's private one.
    const QString folder = QString::fromStdString(kx_filesystem_temporaryDirPath_impl());
    EXPECT_EQ(QFileInfo(folder).absolutePath(), expectedPrivateDir());
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QStringLiteral("run-"))) << folder.toStdString();
    for (const QString& private_ : {folder, expectedPrivateDir()}) {
        EXPECT_TRUE(S_ISDIR(mode(private_)));
        EXPECT_EQ(mode(private_) & 0777, 0700u);
    }

    // kxlib's temporary names land there.
    const std::string file = kx::Filesystem::temporaryFilePath(".db");
    EXPECT_EQ(QString::fromStdString(kx::FileInfo(file).dirPath()), folder);
}

TEST_F(KxHooksQt, TemporaryFolderWithWiderPermissionsIsNarrowed)
{
    ASSERT_EQ(::mkdir(QFile::encodeName(expectedPrivateDir()).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(expectedPrivateDir()).constData(), 0777), 0);
    EXPECT_EQ(QFileInfo(QString::fromStdString(kx_filesystem_temporaryDirPath_impl())).absolutePath(),
              expectedPrivateDir());
    EXPECT_EQ(mode(expectedPrivateDir()) & 0777, 0700u);
}

TEST_F(KxHooksQt, PlantedLinkIsNotFollowed)
{
    // Someone else's folder behind a link with our folder's name.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    ASSERT_TRUE(QFile::link(elsewhere.path(), expectedPrivateDir()));

    const QString folder = QString::fromStdString(kx_filesystem_temporaryDirPath_impl());
    EXPECT_NE(folder, expectedPrivateDir());
    EXPECT_TRUE(folder.startsWith(tmp() + QStringLiteral("/kivoDesktop-")));
    EXPECT_TRUE(S_ISDIR(mode(folder)));
    EXPECT_EQ(mode(folder) & 0777, 0700u);
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    // The same substitute serves later calls.
    EXPECT_EQ(QString::fromStdString(kx_filesystem_temporaryDirPath_impl()), folder);
}

TEST_F(KxHooksQt, DataRootHasNoTrailingSeparator)
{
    const QString root = QString::fromStdString(kx_Session_dataDirectoryRootPath_impl());
    EXPECT_FALSE(root.endsWith('/'));
    EXPECT_EQ(root + '/', SettingsHelper::dataDirPath(QString(), QStringList()));
    EXPECT_TRUE(QDir(root).exists());
    EXPECT_TRUE(root.startsWith(home.path()));

    SettingsHelper::setDataDir(home.filePath("custom/"));
    EXPECT_EQ(QString::fromStdString(kx_Session_dataDirectoryRootPath_impl()), home.filePath("custom"));
    SettingsHelper::setDataDir(home.filePath("custom"));
    EXPECT_EQ(QString::fromStdString(kx_Session_dataDirectoryRootPath_impl()), home.filePath("custom"));
}

TEST_F(KxHooksQt, MimeTypeComesFromTheSuffix)
{
    const struct {
        const char* path;
        const char* mime;
    } cases[] = {
        {"/data/report.pdf", "application/pdf"},
        {"/data/REPORT.PDF", "application/pdf"},
        {"photo.jpeg", "image/jpeg"},
        {"notes.txt", "text/plain"},
        {"archive.tar.gz", "application/gzip"},
        {"/data/Makefile", "application/octet-stream"},
        {"/data/dir.d/file", "application/octet-stream"},
        {"/data/trailing.", "application/octet-stream"},
        {"/data/unknown.zzqqxx", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kx_FileInfo_mime_impl_qt(QString::fromUtf8(c.path)), QString::fromLatin1(c.mime)) << c.path;
        EXPECT_EQ(kx::FileInfo(c.path).mime(), c.mime) << c.path;
    }
}

} // namespace
