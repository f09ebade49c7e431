/*
 * Checks that an exclusive lock name has one holder at a time, between processes and within one,
 * and that a lock which cannot be made is told apart from one that is taken. Probe processes act
 * as rivals: they take commands on their input and answer with the outcome, while the test tries
 * the same name itself. Further tests look at the lock file, at the folder picked from the
 * environment, and at the shared mode of the NamedLock class.
 */
#include "util/InterprocessMutex.h"
#include "LogCapture.h"
#include "ProbeProcess.h"
#include "TempHome.h"
#include "qslog/QsLog.h"
#include "util/platform/NamedLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>

using kivo::test::LogCapture;
using kivo::test::ProbeProcess;

namespace {

// The lock file test searches the path for "anna", so that text must stay part of this name.
const QString sessionName = QStringLiteral("kivoDesktop-user-session-mutex-anna@example.org");

class InterprocessMutexTest : public kivo::test::TempHomeTest
{
protected:
    void SetUp() override { QsLogging::Logger::instance().setLoggingLevel(QsLogging::SupportLevel); }

    // Returns once the probe has reported its first attempt, so the caller knows who holds the
    // lock before going on. A refused probe keeps running and can be told to try again.
    static bool startHolder(ProbeProcess& holder, const QString& name, bool expectOpen)
    {
        return holder.startAndExpect(ProbeProcess::probePath(), {QStringLiteral("lock"), name},
                                     expectOpen ? "open true" : "open false");
    }
};

TEST_F(InterprocessMutexTest, FirstProcessWinsOthersFailUntilItCloses)
{
    ProbeProcess first;
    ASSERT_TRUE(startHolder(first, sessionName, true));

    InterprocessMutex mine;
    EXPECT_FALSE(mine.open(sessionName));
    EXPECT_FALSE(mine.isOpen());
    EXPECT_EQ(mine.status(), InterprocessMutex::Status::HeldElsewhere);

    ProbeProcess second;
    ASSERT_TRUE(startHolder(second, sessionName, false));

    ASSERT_TRUE(first.writeLine("close"));
    // Waiting for the answer matters: without it the next open could run before the probe has let
    // go.
    ASSERT_EQ(first.readLine(), QByteArray("closed"));
    EXPECT_TRUE(mine.open(sessionName));
    EXPECT_TRUE(mine.isOpen());

    ASSERT_TRUE(second.writeLine("open"));
    EXPECT_EQ(second.readLine(), QByteArray("open false"));
    mine.close();
    EXPECT_FALSE(mine.isOpen());
    ASSERT_TRUE(second.writeLine("open"));
    EXPECT_EQ(second.readLine(), QByteArray("open true"));
}

// The kernel frees the lock however the holder ends: a crash or a kill
// must not lock the user out until the next reboot.
TEST_F(InterprocessMutexTest, LockIsFreeOnceTheHolderEndsEvenWhenKilled)
{
    const struct
    {
        const char* how;
        int signal; // 0: the holder ends on its own
    } endings[] = {{"exits", 0}, {"is killed", SIGKILL}, {"is terminated", SIGTERM}};
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.how);
        ProbeProcess holder;
        ASSERT_TRUE(startHolder(holder, sessionName, true));
        // Destroyed at the end of each round, which frees the name for the next holder.
        InterprocessMutex mine;
        EXPECT_FALSE(mine.open(sessionName));
        if (ending.signal)
            ASSERT_TRUE(holder.kill(ending.signal));
        else
            holder.closeInput();
        int status = 0;
        // The lock is tried again only after the holder has ended; before that, a refusal would
        // prove nothing.
        ASSERT_TRUE(holder.waitForExit(10000, &status));
        // Confirms the holder ended in the way this round is about, by signal or by itself.
        EXPECT_EQ(ending.signal != 0, WIFSIGNALED(status));
        EXPECT_TRUE(mine.open(sessionName));
    }
}

TEST_F(InterprocessMutexTest, HoldersInOneProcessExcludeEachOther)
{
    InterprocessMutex a;
    InterprocessMutex b;
    EXPECT_TRUE(a.open(sessionName));
    // A lock that belongs to the process as a whole, such as a POSIX record lock, would let b in
    // here.
    EXPECT_FALSE(b.open(sessionName));
    // Opening again lets go of the held lock first, then takes it anew.
    EXPECT_TRUE(a.open(sessionName));
    EXPECT_FALSE(b.open(sessionName));
    a.close();
    // Closing a closed mutex changes nothing.
    a.close();
    EXPECT_FALSE(a.isOpen());
    EXPECT_EQ(a.status(), InterprocessMutex::Status::Closed);
    EXPECT_TRUE(b.open(sessionName));
    EXPECT_EQ(b.name(), sessionName);

    // The destructor lets go too.
    {
        InterprocessMutex scoped;
        EXPECT_TRUE(scoped.open(QStringLiteral("scoped")));
    }
    EXPECT_TRUE(a.open(QStringLiteral("scoped")));
}

// Names are told apart by their full text: names that a lossy conversion
// would make equal (both to "?") stay two locks.
TEST_F(InterprocessMutexTest, NamesDifferingOutsideLatin1AreDifferentLocks)
{
    const QString prefix = QStringLiteral("kivoDesktop-user-session-mutex-");
    InterprocessMutex a;
    InterprocessMutex b;
    InterprocessMutex c;
    EXPECT_TRUE(a.open(prefix + QString::fromUtf8("用户")));
    EXPECT_TRUE(b.open(prefix + QString::fromUtf8("用戶")));
    // All three locks are held at once. In Latin-1 both names above would turn into this very
    // text, so a clash would make this open fail.
    EXPECT_TRUE(c.open(prefix + QStringLiteral("??")));
}

TEST_F(InterprocessMutexTest, LockFileIsPrivateAndCarriesNoUserText)
{
    InterprocessMutex mutex;
    ASSERT_TRUE(mutex.open(sessionName));
    const QString path = platform::NamedLock::lockFilePath(sessionName);
    ASSERT_TRUE(QFileInfo(path).isFile());
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFile::decodeName(qgetenv("XDG_RUNTIME_DIR")));
    EXPECT_FALSE(path.contains(QStringLiteral("anna")));
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask includes the setuid, setgid and sticky bits, so the mode has to be exactly 0600.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// When no lock can be made the session is refused, never left unguarded.
TEST_F(InterprocessMutexTest, FailsClosedWhenTheLockCannotBeMade)
{
    const QString regularFile = home.filePath(QStringLiteral("not-a-folder"));
    QFile file(regularFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString shared = home.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared));
    // Set with chmod because the umask would take write bits away from a newly made folder.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);

    const struct
    {
        const char* what;
        QString runtimeDir;
    } cases[] = {
        {"a regular file", regularFile},
        {"a missing folder", home.filePath(QStringLiteral("missing"))},
        {"a folder others can write", shared},
        {"a relative path", QStringLiteral("run/user")},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        // The folder has to be looked up when the lock is opened, since the variable changes from
        // round to round.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(each.runtimeDir));
        // Otherwise the error logged in an earlier round would satisfy the check below.
        LogCapture::instance().clear();
        InterprocessMutex mutex;
        EXPECT_FALSE(mutex.open(sessionName));
        EXPECT_FALSE(mutex.isOpen());
        // Failed, not HeldElsewhere: no other holder exists, the lock itself could not be made.
        EXPECT_EQ(mutex.status(), InterprocessMutex::Status::Failed);
        EXPECT_FALSE(mutex.errorString().isEmpty());
        EXPECT_TRUE(
            LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("interprocess mutex")));
    }
}

TEST_F(InterprocessMutexTest, WithoutRuntimeFolderUsesAPrivateFolderUnderTemp)
{
    const QString temp = home.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(temp));
    const QByteArray savedTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp));
    qunsetenv("XDG_RUNTIME_DIR");

    // The effective user id in the name gives users who share a temp folder separate lock folders.
    const QString folder = temp + QStringLiteral("/kivoDesktop-") + QString::number(::geteuid());
    {
        InterprocessMutex a;
        InterprocessMutex b;
        EXPECT_TRUE(a.open(sessionName));
        EXPECT_FALSE(b.open(sessionName));
        struct stat info
        {
        };
        // Does not follow links, so the check below passes only for a real folder.
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0700u);
    }

    // A folder of that name that others could write to is not trusted.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    InterprocessMutex c;
    EXPECT_FALSE(c.open(sessionName));
    EXPECT_EQ(c.status(), InterprocessMutex::Status::Failed);

    // Nor is a link planted in its place.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    const QString elsewhere = home.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // The target is private and owned by this user, so the link itself is the only reason left to
    // refuse it.
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0700), 0);
    ASSERT_TRUE(QFile::link(elsewhere, folder));
    EXPECT_FALSE(c.open(sessionName));

    // A null value means the variable was unset before, which differs from being set to an empty
    // text.
    if (savedTemp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTemp);
}

} // namespace

namespace {

// What running programs hold so that an installer can tell one runs: any
// number of them share the lock, and it keeps an exclusive taker out.
TEST_F(InterprocessMutexTest, SharedHoldersKeepAnExclusiveOneOut)
{
    using platform::NamedLock;
    const QString name = QStringLiteral("kivoDesktopMutex");
    NamedLock first;
    NamedLock second;
    NamedLock installer;
    EXPECT_EQ(first.tryLock(name, nullptr, NamedLock::Mode::Shared), NamedLock::Result::Acquired);
    EXPECT_EQ(second.tryLock(name, nullptr, NamedLock::Mode::Shared), NamedLock::Result::Acquired);
    // Without a mode the lock is exclusive, so one shared holder is enough to refuse it.
    EXPECT_EQ(installer.tryLock(name), NamedLock::Result::HeldElsewhere);
    first.unlock();
    second.unlock();
    EXPECT_EQ(installer.tryLock(name), NamedLock::Result::Acquired);
    // The exclusion works both ways: a shared taker is refused while the exclusive lock is held.
    EXPECT_EQ(first.tryLock(name, nullptr, NamedLock::Mode::Shared), NamedLock::Result::HeldElsewhere);
}

} // namespace
