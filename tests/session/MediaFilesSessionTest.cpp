// The session's part in the media files: plain copies end with the session
// that made them, and a new session starts with no download under way.
#include "HeadlessSessionFixture.h"

#include "duvoz/duvoz/controller/KxMediaFileManager.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/dao/KxMediaFileDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "util/platform/PrivateTempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

using kivo::test::processEventsUntil;
using kx::MediaFile;
using kx::MediaFileManager;

// Makes missing folders first, so a path in a folder that is not there yet works too. The file is
// closed on return, so the caller finds the whole content on the disk. A failed ASSERT leaves only
// this helper, not the calling test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class MediaFilesSessionTest : public HeadlessSessionTest
{
protected:
    // Waits for one more sign-in than before the call, so it works for the second sign-in too,
    // when the count is already 1. The test must have connected the signal that raises the count,
    // or this runs into its time limit.
    void signIn()
    {
        const int before = loggedIn;
        session->start();
        ASSERT_TRUE(processEventsUntil([&] { return loggedIn > before; }, 30000));
    }

    // Returns only once the session reports LoggedOut, so checks made afterwards see the finished
    // logout.
    void signOut()
    {
        session->logout();
        ASSERT_TRUE(
            processEventsUntil([&] { return session->state() == HeadlessSession::State::LoggedOut; }, 20000));
    }

    int loggedIn = 0;
};

TEST_F(MediaFilesSessionTest, PlainCopiesGoAtLogoutAndAtTheNextSignInAndNoDownloadCarriesOver)
{
    session = std::make_unique<HeadlessSession>(options());
    session->setSipServerOptions(session->options().sipServer, false, true);
    // Connected before the first signIn, which waits for this count to rise.
    QObject::connect(session.get(), &HeadlessSession::loggedIn, [&] { ++loggedIn; });
    signIn();

    // A file viewed in this session, one being fetched again, a copy no row knows.
    const QString mediaFiles = home.filePath(QStringLiteral("data/u1/media_files"));
    ASSERT_EQ(MediaFileManager::mediaFilesDirPath(), mediaFiles.toStdString());
    writeFile(home.filePath(QStringLiteral("scan.pdf")), "the scan");
    MediaFile file;
    file.fileName = "scan.pdf";
    file.url = "f-1";
    // The path must be set before the encryption, which writes to it and fills in the key. Both
    // must be in place before the insert, so that the row describes a file that can be opened
    // again.
    file.encryptedFilePath = MediaFileManager::randomEncryptedPath("f-1");
    kx::Crypto::aesEncryptFile(home.filePath(QStringLiteral("scan.pdf")).toStdString(),
                               file.encryptedFilePath, &file.key, nullptr);
    ASSERT_GT(kx::MediaFileDao::insert(&file, *KxDatabase::database()), 0);
    // Makes the plain copy and sets decryptedFilePath, as viewing the file would.
    ASSERT_TRUE(MediaFileManager::decrypt(&file));
    const QString viewed = QString::fromStdString(file.decryptedFilePath);
    // Copies in clear are in the run's own folder, which the next start
    // sweeps whatever ends this run.
    const QString decrypted = platform::processTempDirPath() + QStringLiteral("/media_files");
    EXPECT_EQ(QFileInfo(viewed).absolutePath(), decrypted);
    // No row names this file, so a clean-up that only follows the rows would miss it.
    const QString stray = decrypted + QStringLiteral("/left-abcdefghij.pdf");
    writeFile(stray, "left by a crash");
    // The server holds its answer to get_file, so the download is still under way when the session
    // ends.
    service.addFault(QStringLiteral("get_file"), kivo::test::Fault::hold());
    // The same file with no plain copy, so there is something to fetch.
    MediaFile fetched = file;
    fetched.decryptedFilePath.clear();
    ASSERT_TRUE(MediaFileManager::download(&fetched, [](int, const std::string&) {}));
    ASSERT_TRUE(MediaFileManager::isDownloadInProgress(&fetched));

    signOut();
    EXPECT_FALSE(QFileInfo::exists(viewed));
    EXPECT_FALSE(QFileInfo::exists(stray));
    // Only the copies in clear go; the encrypted file has to stay, or the user would lose it.
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(file.encryptedFilePath)));

    // Written again while nobody is signed in: no logout follows it, so only the next sign-in can
    // remove it.
    writeFile(stray, "left by a crash");
    signIn();
    EXPECT_FALSE(QFileInfo::exists(stray));
    // The row must forget the path too, or it would point to a copy that is gone.
    EXPECT_EQ(kx::MediaFileDao::selectOneWithId(file.id).decryptedFilePath, "");
    // The held download never got its answer; were it still listed, the new session would take the
    // file as being fetched.
    EXPECT_FALSE(MediaFileManager::isDownloadInProgress(&fetched));
    signOut();
}

} // namespace
