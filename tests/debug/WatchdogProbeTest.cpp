// The watchdog in a program of its own: a GUI thread that really blocks, the
// real signal that has it write its stack, the file and the log lines.

#include "util/DrMinGW.h"

#include "KivoTestPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct ProbeRun
{
    QString output;
    QByteArray dump;
    bool dumpExists = false;

    int linesWith(const char* text) const
    {
        int count = 0;
        for (const QString& line : output.split(QLatin1Char('\n')))
            count += line.startsWith(QLatin1String("log: ")) && line.contains(QLatin1String(text)) ? 1 : 0;
        return count;
    }
};

ProbeRun runProbe(int blockTimeoutMs, int blockMs)
{
    QTemporaryDir logs;
    ProbeRun run;
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QStringLiteral(KIVO_WATCHDOG_PROBE),
                {logs.path(), QString::number(blockTimeoutMs), QString::number(blockMs)});
    EXPECT_TRUE(probe.waitForFinished(40000));
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);
    run.output = QString::fromLocal8Bit(probe.readAll());
    const QString path = QDir(logs.path()).filePath(QLatin1String(DrMinGW::ThreadStackFileName));
    run.dumpExists = QFileInfo::exists(path);
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        run.dump = file.readAll();
    if (run.dumpExists) {
        EXPECT_EQ(QFileInfo(path).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    }
    return run;
}

TEST(WatchdogProbeTest, ABlockLongerThanTheTimeoutIsDumpedOnceAndItsEndLogged)
{
    // The watchdog takes a gap in its own ticks longer than the time-out for
    // a suspended machine; on a loaded machine its thread can wait a second
    // for a core, so the time-out here is two, and the block well beyond it.
    const ProbeRun run = runProbe(2000, 6000);
    ASSERT_TRUE(run.output.contains(QStringLiteral("unblocked"))) << run.output.toStdString();
    ASSERT_TRUE(run.dumpExists) << run.output.toStdString();
    EXPECT_TRUE(run.dump.contains("Backtrace:\n")) << run.dump.toStdString();
    EXPECT_TRUE(run.dump.contains("kivoProbeBlockTheGuiThread")) << run.dump.toStdString();
    EXPECT_EQ(run.linesWith("Starting main thread stack dump"), 1) << run.output.toStdString();
    EXPECT_EQ(run.linesWith("Main thread stack dump took"), 1) << run.output.toStdString();
    EXPECT_EQ(run.linesWith("Restored"), 1) << run.output.toStdString();
}

TEST(WatchdogProbeTest, AShortBlockWritesNothing)
{
    const ProbeRun run = runProbe(1000, 600);
    ASSERT_TRUE(run.output.contains(QStringLiteral("unblocked"))) << run.output.toStdString();
    EXPECT_FALSE(run.dumpExists) << run.dump.toStdString();
    EXPECT_EQ(run.linesWith("stack dump"), 0) << run.output.toStdString();
    EXPECT_EQ(run.linesWith("Restored"), 0) << run.output.toStdString();
}

} // namespace
