#include "KivoTestPaths.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>

using namespace kivo::test;

namespace {

// A program that ends with a keyed connection still open ends cleanly: the
// cipher library's exit-time clean-up runs only after every such connection
// has been closed, whichever object held it.
class ExitWithOpenDatabaseTest : public TempHomeTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(ExitWithOpenDatabaseTest, ProcessEndsCleanly)
{
    QProcess probe;
    probe.setProgram(QStringLiteral(KIVO_DB_EXIT_PROBE));
    probe.setArguments({QLatin1String(GetParam()), home.filePath(QStringLiteral("kivo.db"))});
    probe.start();
    ASSERT_TRUE(probe.waitForFinished(60000)) << probe.errorString().toStdString();
    const QString output = QString::fromUtf8(probe.readAllStandardOutput());
    const QString errors = QString::fromUtf8(probe.readAllStandardError());
    EXPECT_EQ(output.trimmed(), QStringLiteral("open true")) << errors.toStdString();
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << "ended by a signal: " << errors.toStdString();
    EXPECT_EQ(probe.exitCode(), 0) << errors.toStdString();
    EXPECT_TRUE(QFileInfo::exists(home.filePath(QStringLiteral("kivo.db"))));
}

// kxlib's connection object in static storage, kxlib's default instance after
// its stand-by, the log database, and the desktop's Qt connection with kxlib's
// beside it.
INSTANTIATE_TEST_SUITE_P(Connections, ExitWithOpenDatabaseTest,
                         ::testing::Values("kxlib", "kxlib-default", "logdb", "qt"));

} // namespace
