// Servers and programs a test starts end with the test process, however it
// ends; and every way the tests start one goes through the binding.
#include "KivoTestPaths.h"

#include "EventLoopWait.h"
#include "ProgramSources.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Gone, or ended and waiting for init to collect it.
bool ended(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

TEST(BoundChildren, ADisplayAndAProgramEndWithAKilledTestProcess)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
    QProcess probe;
    probe.start(QStringLiteral(KIVO_BOUND_CHILDREN_PROBE), QStringList());
    ASSERT_TRUE(probe.waitForStarted(10000));
    QByteArray line;
    ASSERT_TRUE(kivo::test::processEventsUntil(
        [&] {
            line += probe.readAllStandardOutput();
            return line.endsWith('\n') || probe.state() == QProcess::NotRunning;
        },
        30000));
    const QList<QByteArray> pids = line.trimmed().split(' ');
    ASSERT_EQ(pids.size(), 2) << "probe said: " << line.toStdString();
    const qint64 display = pids.at(0).toLongLong();
    const qint64 program = pids.at(1).toLongLong();
    ASSERT_GT(display, 0);
    ASSERT_GT(program, 0);
    ASSERT_FALSE(ended(display));
    ASSERT_FALSE(ended(program));

    ::kill(probe.processId(), SIGKILL);
    ASSERT_TRUE(probe.waitForFinished(10000));
    EXPECT_TRUE(kivo::test::processEventsUntil([&] { return ended(display) && ended(program); }, 10000))
        << "the display (" << display << ") or the program (" << program << ") outlived the test process";
    for (qint64 pid : {display, program}) {
        if (!ended(pid))
            ::kill(pid_t(pid), SIGKILL);
    }
}

// Each way the tests start a server or a program: a spawn goes through
// setpriv (boundToTest), a process object that outlives the call is a
// BoundProcess. A new way in fails here until it is bound.
TEST(BoundChildren, EveryServerTheTestsStartIsBound)
{
    const QDir tests(kivo::test::programSourceTree() + QStringLiteral("/../tests"));
    const QRegularExpression spawn(QStringLiteral("\\bposix_spawnp?\\s*\\("));
    const QRegularExpression keptProcess(QStringLiteral("^\\s*QProcess\\s+m_\\w+\\s*;"));
    QStringList unbound;
    QStringList spawning;
    QDirIterator it(tests.path(), {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String("/BoundChildrenTest.cpp")))
            continue;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        const QString code = kivo::test::codeOnly(text);
        const QString name = tests.relativeFilePath(path);
        if (spawn.match(code).hasMatch()) {
            spawning << name;
            if (!text.contains(QLatin1String("setpriv")) && !text.contains(QLatin1String("boundToTest(")))
                unbound << name + QStringLiteral(": posix_spawn without setpriv");
        }
        const QStringList lines = code.split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            if (keptProcess.match(lines.at(i)).hasMatch())
                unbound << name + QLatin1Char(':') + QString::number(i + 1) + QStringLiteral(": a kept QProcess");
        }
    }
    // The harness's Kamailio and the tests' Xvfb; the SYN flood's fork is
    // a child of the test's own code that the test waits for.
    EXPECT_TRUE(spawning.contains(QStringLiteral("sip/harness/KamailioHarness.cpp"))) << spawning.join(' ').toStdString();
    EXPECT_TRUE(spawning.contains(QStringLiteral("support/VirtualDisplay.h"))) << spawning.join(' ').toStdString();
    EXPECT_TRUE(unbound.isEmpty()) << unbound.join(QLatin1Char('\n')).toStdString();
}

} // namespace
