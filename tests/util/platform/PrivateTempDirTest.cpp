#include "util/platform/PrivateTempDir.h"

#include "ProgramSources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

// A process folder's lock as the process that runs holds it; gone with the
// descriptor, as it goes when the kernel ends the process.
class HeldFolder
{
public:
    explicit HeldFolder(const QString& path)
        : m_descriptor(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_descriptor >= 0)
            ::flock(m_descriptor, LOCK_EX);
    }
    ~HeldFolder()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

private:
    int m_descriptor;
};

void write(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("left");
}

} // namespace

TEST(PrivateTempDir, TheProcessFolderIsPrivateInsideThePrivateOneAndHeldWhileTheProcessRuns)
{
    const QString folder = platform::processTempDirPath();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(QFileInfo(folder).absolutePath(), platform::privateTempDirPath());
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QStringLiteral("run-%1-").arg(::getpid())));
    struct stat status;
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(platform::processTempDirPath(), folder);
    const int other = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "held by this process";
    ::close(other);

    // A cleaner of the temporary folder took it: a new one.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    const QString again = platform::processTempDirPath();
    EXPECT_NE(again, folder);
    EXPECT_TRUE(QFileInfo(again).isDir());
}

// What a sweep takes: the folders of processes that no longer run, and the
// files and folders earlier versions left in the private folder by name (the
// decrypted attachments of every user among them); never a running process's
// folder, this process's own, the locks beside them, nor anything of another
// name.
TEST(PrivateTempDir, TheSweepTakesOnlyWhatEndedRunsLeft)
{
    const QString own = platform::processTempDirPath();
    ASSERT_FALSE(own.isEmpty());
    write(own + QStringLiteral("/logs-kivoDesktop-own.zip"));
    const QString parent = platform::privateTempDirPath();
    const struct
    {
        const char* name;
        bool folder;
        bool held;
        bool old;
        bool removed;
    } cases[] = {
        {"run-424242-ended1", true, false, false, true},
        {"run-424243-alive1", true, true, false, false},
        {"new-unnamed", true, false, false, false}, // being named by its process
        {"new-abandoned", true, false, true, true},
        {"attachments", true, false, false, true},
        {"notes", true, false, false, false},
        {"settings-Ab12Cd.txt", false, false, false, true},
        {"database-Ab12Cd", false, false, false, true},
        {"logs-kivoDesktop-Ab12Cd.zip", false, false, false, true},
        {"kivo-screenshot-Ab12Cd.jpg", false, false, false, true},
        {"clipboard-Ab12Cd.jpg", false, false, false, true},
        {"avatar-Ab12Cd.png", false, false, false, true},
        {"riruDODEVAR-certificate-Ab12Cd.crt", false, false, false, true},
        {"kivo-0123456789abcdef.lock", false, false, false, false},
        {"notes.txt", false, false, false, false},
    };
    std::vector<std::unique_ptr<HeldFolder>> held;
    for (const auto& c : cases) {
        const QString path = parent + QLatin1Char('/') + QLatin1String(c.name);
        if (c.folder) {
            ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inner")));
            write(path + QStringLiteral("/inner/database-copy"));
            if (c.held)
                held.push_back(std::make_unique<HeldFolder>(path));
        } else {
            write(path);
        }
        if (c.old) {
            const utimbuf longAgo{::time(nullptr) - 3600, ::time(nullptr) - 3600};
            ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &longAgo), 0);
        }
    }
    int expected = 0;
    for (const auto& c : cases)
        expected += c.removed ? 1 : 0;

    EXPECT_EQ(platform::sweepPrivateTempDir(), expected);
    for (const auto& c : cases)
        EXPECT_EQ(QFileInfo::exists(parent + QLatin1Char('/') + QLatin1String(c.name)), !c.removed) << c.name;
    EXPECT_TRUE(QFile::exists(own + QStringLiteral("/logs-kivoDesktop-own.zip")));

    // The running one ends: the next sweep takes its folder.
    held.clear();
    EXPECT_EQ(platform::sweepPrivateTempDir(), 1);
    EXPECT_FALSE(QFileInfo::exists(parent + QStringLiteral("/run-424243-alive1")));
    EXPECT_TRUE(QFile::exists(own + QStringLiteral("/logs-kivoDesktop-own.zip")));
    QDir(parent + QStringLiteral("/notes")).removeRecursively();
}

// Every place the program's sources name the temporary folder other than
// through the process's own folder, each with the reason its files need no
// sweep of the process folder: a new one fails here until it has a reason.
TEST(PrivateTempDir, EveryOtherUseOfTheTemporaryFolderHasItsReason)
{
    const QMap<QString, QString> reasons = {
        {QStringLiteral("util/platform/PrivateTempDir.cpp"),
         QStringLiteral("the folders themselves and the sweep")},
        {QStringLiteral("util/platform/NamedLock.cpp"), QStringLiteral("empty lock files beside them")},
        {QStringLiteral("application/KivoApplicationUpdates.cpp"),
         QStringLiteral("the downloaded update package, which the installer reads after the program ended")},
        {QStringLiteral("debug/siplog/SipLogDatabaseTableModel.cpp"),
         QStringLiteral("the SIP log files a tester turns on in the SIP log viewer, for the tester to read")},
    };
    QMap<QString, QStringList> found;
    for (const QString& line : kivo::test::programLinesMatching(QRegularExpression(
             QStringLiteral("privateTempDirPath\\(\\)|QDir::tempPath\\(\\)|TempLocation|"
                            "QTemporaryDir\\b|(?<!Filesystem::)temporaryDirPath\\(\\)")))) {
        const QString file = line.left(line.lastIndexOf(QLatin1Char(':')));
        if (file == QLatin1String("util/platform/PrivateTempDir.h") ||
            file.startsWith(QLatin1String("duvoz/duvoz/util/KxFilesystem")) ||
            file.startsWith(QLatin1String("duvoz/duvoz/util/KxPlatformHooks")) ||
            file == QLatin1String("util/KxHooksQt.cpp"))
            continue; // kxlib's temporary folder (Filesystem::temporaryDirPath) is the process's
                      // (KxHooksQt.cpp)
        found[file] << line;
    }
    EXPECT_EQ(found.keys(), reasons.keys());
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        EXPECT_TRUE(reasons.contains(it.key())) << it.value().join(QLatin1Char(' ')).toStdString();
}

// Every place the program's sources write a file in clear from an encrypted
// one (a decryption, the plain copy an upload keeps, a conversation exported
// for the archive), with where it goes and when it goes: each lies in the
// process's own folder, which the next start sweeps whoever signs in then,
// or is the file the user chose. A new one fails here until it has its place.
TEST(PrivateTempDir, EveryDecryptedCopyHasItsPlace)
{
    const QMap<QString, QString> places = {
        {QStringLiteral("core/connect/AttachmentViewing.cpp"),
         QStringLiteral(
             "an attachment opened from the chat page or the Media Files page (its viewers and its "
             "uploads too): the process's folder, gone when its viewer ends, at logout or at the next "
             "start; Save As: the file the user chose")},
        {QStringLiteral("duvoz/duvoz/controller/KxMediaFileManager.cpp"),
         QStringLiteral("an upload opened from the Media Files page: the process's folder, gone at logout or "
                        "at the next start")},
        {QStringLiteral("duvoz/duvoz/controller/KxEncryptMediaFileTask.cpp"),
         QStringLiteral("the plain copy an upload keeps until the archive's key comes: the process's folder, "
                        "gone once encrypted, at logout or at the next start")},
        {QStringLiteral("duvoz/duvoz/controller/kivostor/KxUploadToKivoStorTaskQueue.cpp"),
         QStringLiteral("a file fetched again to be uploaded again, and a conversation exported for the "
                        "archive: the process's folder, gone once encrypted or at the next start")},
    };
    QMap<QString, QStringList> found;
    for (const QString& line : kivo::test::programLinesMatching(QRegularExpression(
             QStringLiteral("aesDecryptFile\\(|Filesystem::copy\\(|ExportConversation::toRtf\\(")))) {
        const QString file = line.left(line.lastIndexOf(QLatin1Char(':')));
        if (file.endsWith(QLatin1String(".h")) || file.startsWith(QLatin1String("duvoz/duvoz/crypto/")) ||
            file == QLatin1String("core/Crypto.cpp") ||
            file == QLatin1String("duvoz/duvoz/util/KxFilesystem.cpp") ||
            file == QLatin1String("duvoz/duvoz/controller/kivostor/KxExportConversation.cpp"))
            continue; // the functions themselves
        found[file] << line;
    }
    EXPECT_EQ(found.keys(), places.keys()) << QStringList(found.keys()).join(QLatin1Char(' ')).toStdString();
}
