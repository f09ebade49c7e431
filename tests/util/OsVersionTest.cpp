/*
 * Checks the system description, the log line that lists loaded modules and the search for another
 * running copy. Descriptions are compared with fixed facts and with Qt's answers, and module lists
 * are read back from the captured log. The search runs in child processes, since its answer
 * depends on the program and the display a process was started with.
 */
#include "util/OsVersion.h"
#include "LogCapture.h"
#include "ProbeProcess.h"
#include "qslog/QsLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>

#include <gtest/gtest.h>

using kivo::test::LogCapture;
using kivo::test::ProbeProcess;

namespace {

// An empty map or string stands for a fact the system did not give.
platform::OsFacts facts(QMap<QString, QString> release, const char* kernelName, const char* kernelRelease,
                        const char* machine)
{
    platform::OsFacts result;
    result.release = std::move(release);
    result.kernelName = QString::fromLatin1(kernelName);
    result.kernelRelease = QString::fromLatin1(kernelRelease);
    result.machine = QString::fromLatin1(machine);
    return result;
}

TEST(OsVersionTest, VersionTextFromSystemFacts)
{
    const QString debian = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    // PRETTY_NAME is preferred to NAME with VERSION. x86_64 reads as x64 and i686 as x86, while
    // aarch64 stays as it is. With nothing known the kernel part is left out and "Linux" remains.
    const struct
    {
        const char* what;
        platform::OsFacts facts;
        const char* expected;
    } cases[] = {
        {"pretty name, 64-bit PC",
         facts({{"PRETTY_NAME", debian}, {"NAME", "Debian GNU/Linux"}}, "Linux", "6.1.0-18-amd64", "x86_64"),
         "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64 on x64"},
        {"name and version, 32-bit PC",
         facts({{"NAME", "Fedora Linux"}, {"VERSION", "39 (Workstation Edition)"}}, "Linux", "6.5.6", "i686"),
         "Fedora Linux 39 (Workstation Edition), kernel 6.5.6 on x86"},
        {"no os-release, arm", facts({}, "Linux", "6.6.20", "aarch64"), "Linux, kernel 6.6.20 on aarch64"},
        {"nothing known", facts({}, "", "", ""), "Linux"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        EXPECT_EQ(OsVersion::version(each.facts), QLatin1String(each.expected));
    }
}

// Qt reads the same system files on its own; its answers are the oracle.
TEST(OsVersionTest, DescribesThisSystem)
{
    EXPECT_EQ(OsVersion::name(), QStringLiteral("Linux"));
    EXPECT_EQ(OsVersion::windowsBuildVersion(), QSysInfo::kernelVersion());
    const QString version = OsVersion::version();
    EXPECT_TRUE(version.contains(QStringLiteral(", kernel ") + QSysInfo::kernelVersion()))
        << version.toStdString();
    // Without an os-release file the two sides may fall back on different names, so they are
    // compared only where one exists.
    if (QFile::exists(QStringLiteral("/etc/os-release")) ||
        QFile::exists(QStringLiteral("/usr/lib/os-release"))) {
        EXPECT_TRUE(version.startsWith(QSysInfo::prettyProductName())) << version.toStdString();
        EXPECT_EQ(OsVersion::windowsEdition(), QSysInfo::prettyProductName());
        EXPECT_EQ(OsVersion::windowsVersion(), QSysInfo::productVersion());
    }
}

class LoadedModulesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QsLogging::Logger::instance().setLoggingLevel(QsLogging::SupportLevel);
        LogCapture::instance().clear();
    }

    // Empty unless exactly one line was logged, so a missing line and a surplus one both fail the
    // checks on its content.
    static QString loggedLine()
    {
        const auto lines = LogCapture::instance().lines();
        return lines.size() == 1 ? lines.first().text : QString();
    }
};

TEST_F(LoadedModulesTest, AllModulesStartWithTheProgram)
{
    EXPECT_TRUE(OsVersion::logLoadedDlls(nullptr));
    const QString line = loggedLine();
    const QString program = QCoreApplication::applicationFilePath();
    // The bracket directly before the path proves that the program comes first.
    EXPECT_TRUE(line.contains(QStringLiteral("\"Loaded modules [") + program + QStringLiteral(" (0x")))
        << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("libQt5Core.so.5 (0x"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("libc.so.6 (0x"))) << line.toStdString();
    EXPECT_TRUE(line.trimmed().endsWith(QStringLiteral("; ]\""))) << line.toStdString();
}

TEST_F(LoadedModulesTest, PatternMatchesPathsInAnyLetterCase)
{
    EXPECT_TRUE(OsVersion::logLoadedDlls("LIBQT5CORE"));
    const QString line = loggedLine();
    EXPECT_TRUE(line.contains(QStringLiteral("\"Loaded modules matching pattern: 'LIBQT5CORE' [/")))
        << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("libQt5Core.so.5 (0x"))) << line.toStdString();
    // Entries are counted by their address: the pattern must let exactly one module through.
    EXPECT_EQ(line.count(QStringLiteral(" (0x")), 1) << line.toStdString();

    // loggedLine needs a single line, so the first one has to go. A pattern without a match still
    // succeeds and logs an empty list.
    LogCapture::instance().clear();
    EXPECT_TRUE(OsVersion::logLoadedDlls("no-such-module"));
    EXPECT_TRUE(
        loggedLine().contains(QStringLiteral("\"Loaded modules matching pattern: 'no-such-module' []\"")))
        << loggedLine().toStdString();
}

// Another copy counts when it is this program of this user on this display.
// The probe, under a name of its own, plays both copies.
TEST(OsVersionTest, AnotherInstanceOnTheSameDisplayOnly)
{
    const kivo::test::ProbeCopy copy;
    ASSERT_TRUE(copy.isValid());
    const QString program = copy.program();
    // Made from the copy's random name, to keep real sessions out of the answer. The empty
    // WAYLAND_DISPLAY replaces an inherited one, which could otherwise influence the result.
    const QByteArray display = ":kivo-" + copy.name().toLatin1();
    const QMap<QByteArray, QByteArray> here{{"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}};

    // Every question gets a new process, which must not count itself. It is ended and reaped when
    // the lambda returns, so it cannot be the other copy for the next question. Failures come back
    // as text and show up in the comparison.
    auto ask = [&](const QMap<QByteArray, QByteArray>& environment) {
        ProbeProcess asker;
        if (!asker.start(program, {QStringLiteral("another-instance")}, -1, environment))
            return QByteArray("not started");
        return asker.readLine().value_or("no answer");
    };

    EXPECT_EQ(ask(here), QByteArray("another false"));
    ProbeProcess running;
    // Waiting for "ready" makes sure the copy runs before the next question.
    ASSERT_TRUE(running.startAndExpect(program, {QStringLiteral("wait")}, "ready", -1, here));
    EXPECT_EQ(ask(here), QByteArray("another true"));
    EXPECT_EQ(ask({{"DISPLAY", display + "-other"}, {"WAYLAND_DISPLAY", ""}}), QByteArray("another false"));
    EXPECT_EQ(ask({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}), QByteArray("another false"));
}

} // namespace
