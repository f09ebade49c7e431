#include "util/ProcessUtil.h"
#include "ProbeProcess.h"
#include "util/platform/Processes.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

using kivo::test::ProbeProcess;

namespace {

// Tests run in parallel as copies of one test executable, so every test that
// looks for or ends processes by name runs the probe under a name of its own.
class ProcessUtilTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_copy.isValid());
        m_program = m_copy.program();
        m_name = m_copy.name();
    }

    std::unique_ptr<ProbeProcess> startWaiting(int userId = -1)
    {
        auto probe = std::make_unique<ProbeProcess>();
        EXPECT_TRUE(probe->startAndExpect(m_program, {QStringLiteral("wait")}, "ready", userId));
        return probe;
    }

    kivo::test::ProbeCopy m_copy;
    QString m_name;
    QString m_program;
};

TEST_F(ProcessUtilTest, FindsTheCopiesOfTheCurrentUserByExactName)
{
    auto first = startWaiting();
    auto second = startWaiting();
    std::unique_ptr<ProbeProcess> foreign;
    constexpr int otherUser = 65534;
    if (::geteuid() == 0)
        foreign = startWaiting(otherUser);

    EXPECT_EQ(ProcessUtil::findProcessIdsOfCurrentUser(m_name), (QList<qint64>{first->pid(), second->pid()}));
    EXPECT_TRUE(ProcessUtil::findProcessIdsOfCurrentUser(m_name.toUpper()).isEmpty());
    EXPECT_TRUE(ProcessUtil::findProcessIdsOfCurrentUser(m_name.left(m_name.size() - 1)).isEmpty());
    EXPECT_TRUE(ProcessUtil::findProcessIdsOfCurrentUser(QString()).isEmpty());

    // The caller is among the copies of its own program.
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    EXPECT_TRUE(ProcessUtil::findProcessIdsOfCurrentUser(self).contains(qint64(::getpid())));

    EXPECT_FALSE(ProcessUtil::getUserName().isEmpty());
    EXPECT_EQ(ProcessUtil::getProcessUserName(ulong(first->pid())), ProcessUtil::getUserName());
    if (foreign) {
        const passwd* account = ::getpwuid(otherUser);
        EXPECT_EQ(ProcessUtil::getProcessUserName(ulong(foreign->pid())),
                  account ? QString::fromUtf8(account->pw_name) : QString());
    }
}

TEST_F(ProcessUtilTest, EndedOrMissingProcessesAreNotFound)
{
    auto probe = startWaiting();
    const qint64 pid = probe->pid();
    ASSERT_TRUE(probe->kill(SIGKILL));
    ASSERT_TRUE(probe->waitUntilEnded(10000));
    // Until it is reaped the ended process is a zombie: no executable any more.
    EXPECT_TRUE(ProcessUtil::findProcessIdsOfCurrentUser(m_name).isEmpty());
    ASSERT_TRUE(probe->waitForExit(10000));
    EXPECT_TRUE(ProcessUtil::getProcessUserName(ulong(pid)).isEmpty());
    EXPECT_TRUE(ProcessUtil::getProcessUserName(0).isEmpty());
}

// Ending another copy runs in a probe: ending copies of the test executable
// would end the tests running next to this one.
TEST_F(ProcessUtilTest, KillAnotherInstanceEndsTheOtherCopiesOfTheSameUser)
{
    auto first = startWaiting();
    auto second = startWaiting();

    ProbeProcess killer;
    ASSERT_TRUE(killer.start(m_program, {QStringLiteral("kill-others")}));
    const QList<QByteArray> lines = killer.readAllLines(15000);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), QByteArray("killed true"));
    const QByteArray output = lines.join('\n');
    for (const ProbeProcess* victim : {first.get(), second.get()}) {
        EXPECT_TRUE(output.contains("Killing other instance PID " + QByteArray::number(victim->pid()) +
                                    ", my PID " + QByteArray::number(killer.pid())))
            << output.constData();
    }
    EXPECT_TRUE(output.contains("Killing already running instances succeeded.")) << output.constData();

    for (ProbeProcess* victim : {first.get(), second.get()}) {
        int status = 0;
        ASSERT_TRUE(victim->waitForExit(10000, &status));
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
    }
    EXPECT_TRUE(killer.waitForExit(10000));
}

TEST_F(ProcessUtilTest, KillAnotherInstanceWithNoOtherCopySucceedsAndEndsNothing)
{
    ProbeProcess killer;
    ASSERT_TRUE(killer.start(m_program, {QStringLiteral("kill-others")}));
    const QByteArray output = killer.readAllLines(15000).join('\n');
    EXPECT_TRUE(output.endsWith("killed true")) << output.constData();
    EXPECT_FALSE(output.contains("Killing other instance PID")) << output.constData();
    EXPECT_TRUE(output.contains("Killing already running instances succeeded.")) << output.constData();
}

// A pid that is not a single process must never be signalled: kill(2) reads
// 0 as "my process group" and -1 as "every process I may signal".
TEST(ProcessLayerTest, EndProcessRefusesGroupAndBroadcastIds)
{
    EXPECT_FALSE(platform::endProcess(0));
    EXPECT_FALSE(platform::endProcess(-1));
    EXPECT_FALSE(platform::endProcess(-qint64(::getpid())));
}

TEST(ProcessLayerTest, ListsThisProcessWithItsOwnerAndExecutable)
{
    const qint64 self = platform::currentProcessId();
    const QVector<platform::ProcessEntry> all = platform::processes();
    auto found =
        std::find_if(all.begin(), all.end(), [&](const platform::ProcessEntry& e) { return e.pid == self; });
    ASSERT_NE(found, all.end());
    EXPECT_EQ(found->ownerId, platform::currentUserId());
    EXPECT_EQ(found->executableName, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    EXPECT_TRUE(std::is_sorted(
        all.begin(), all.end(),
        [](const platform::ProcessEntry& a, const platform::ProcessEntry& b) { return a.pid < b.pid; }));
}

} // namespace

namespace {

// The probe asks this test process to trace it, as a debugger would.
TEST(DebuggerTest, ATracerIsSeenAsADebugger)
{
    ProbeProcess probe;
    ASSERT_TRUE(probe.startAndExpect(ProbeProcess::probePath(), {QStringLiteral("debugger")}, "untraced false"));
    const std::optional<QByteArray> traced = probe.readLine();
    ASSERT_TRUE(traced.has_value());
    if (*traced == "traceme failed")
        GTEST_SKIP() << "tracing is not allowed here";
    EXPECT_EQ(*traced, "traced true");
    int status = 0;
    EXPECT_TRUE(probe.waitForExit(10000, &status));
}

} // namespace
