/*
 * Runs the startup probe as a child process with chosen command lines and checks what it leaves
 * behind: its standard error, its log and the files under the temporary home. startProgram parses
 * the probe's "key value" output, and the log-path value from it tells logText which file to read.
 * One test expects option problems to be reported, the other expects secret values to be masked or
 * absent.
 */
#include "SecretScan.h"
#include "StartupProbe.h"
#include "TempHome.h"

#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

using kivo::test::ProgramStart;
using kivo::test::startProgram;

namespace {

class ProgramStartTest : public kivo::test::TempHomeTest
{
protected:
    QString logText(const QString& path)
    {
        // A log that cannot be opened gives an empty string, so the checks that expect text in it
        // fail.
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

TEST_F(ProgramStartTest, OptionProblemsAreWrittenToTheStandardErrorStreamAndLogged)
{
    // --data-dir comes last so that nothing follows it to serve as its argument.
    const ProgramStart start =
        startProgram({QStringLiteral("--db-key"), QStringLiteral("plain"), QStringLiteral("--api-port"),
                      QStringLiteral("http"), QStringLiteral("--Quit"), QStringLiteral("--data-dir")});
    ASSERT_TRUE(start.succeeded);
    EXPECT_EQ(start.stderrLines, (QStringList{
                                     "--data-dir requires an argument",
                                     "--db-key plain: the database is not encrypted",
                                     "Invalid --api-port value, no automation server is started: http",
                                     "Uknown argument: --Quit",
                                 }));
    // A missing api-port line would give an empty string, so this also shows that the probe
    // reported one.
    EXPECT_EQ(start.value("api-port"), QStringLiteral("-1"));
    const QString log = logText(start.value("log-path"));
    EXPECT_TRUE(log.contains(QStringLiteral("--db-key plain: the database is not encrypted")));
    EXPECT_TRUE(log.contains(QStringLiteral("Uknown argument: --Quit")));
}

// Passwords and keys given on the command line, under every spelling that
// names them, reach no file the start writes and not the standard error
// stream, with every log line let through; the user name, an address, no
// line of the log.
TEST_F(ProgramStartTest, SecretsOnTheCommandLineReachNoWrittenFile)
{
    // Has to precede startProgram, as the probe sets up its logging once, in its own process.
    QSettings().setValue(QStringLiteral("QsLog/loggingLevel"), 0);
    const QStringList secrets = {"Hunter2-login-password", "00112233445566778899aabbccddeeff",
                                 "typo-password-0042", "inline-password-0043", "token-0044"};
    const ProgramStart start = startProgram({
        "--log-dir",
        home.filePath(QStringLiteral("logs")),
        "--prefill-username",
        "ann@example.org",
        "--prefill-password",
        secrets[0],
        "--db-key",
        secrets[1],
        "--password",
        secrets[2],
        "--prefill-password=" + secrets[3],
        "--auth-token",
        secrets[4],
        "--auto-login",
    });
    ASSERT_TRUE(start.succeeded);

    // What was logged, so the search below has something to search.
    const QString log = logText(start.value("log-path"));
    EXPECT_TRUE(log.contains(QStringLiteral("--prefill-password [masked] --db-key [masked]")));
    EXPECT_TRUE(log.contains(QStringLiteral("Uknown argument: --password")));
    EXPECT_TRUE(log.contains(QStringLiteral("--prefill-username [masked] --prefill-password [masked]")));
    EXPECT_FALSE(log.contains(QStringLiteral("ann@example.org"), Qt::CaseInsensitive));

    const kivo::test::SecretScan scan = kivo::test::scanForSecrets(home.path(), secrets);
    EXPECT_TRUE(scan.findings.isEmpty()) << scan.findings.join('\n').toStdString();
    // A scan that read nothing would have no findings either, hence the minimum count.
    EXPECT_GE(scan.filesRead, 2);
    // The address is added for this check only; the file scan above looks for the passwords and
    // keys alone.
    for (const QString& secret : secrets + QStringList{QStringLiteral("ann@example.org")})
        EXPECT_FALSE(start.stderrBytes.contains(secret.toUtf8())) << secret.toStdString();
}

} // namespace
