// The README's way to try the program: "scripts/demo --serve" starts the
// demo's service and Kamailio and leaves them running; a session started with
// the command line it prints, as one of the accounts it names, signs in and
// registers; the servers end with the script.
#include "KivoTestPaths.h"

#include "BoundToTest.h"
#include "EventLoopWait.h"
#include "HeadlessProcess.h"
#include "TempHome.h"

#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>

namespace kivo::test {
namespace {

class DemoServe : public TempHomeTest
{
protected:
    ~DemoServe() override
    {
        if (demo.state() != QProcess::NotRunning) {
            ::kill(pid_t(demo.processId()), SIGTERM);
            demo.waitForFinished(10000);
        }
    }

    BoundProcess demo;
};

TEST_F(DemoServe, TheCommandItPrintsSignsInAsADemoUserAndCtrlCEndsTheServers)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KIVO_BUILD_DIR"), QStringLiteral(KIVO_BUILD_ROOT));
    demo.setProcessEnvironment(environment);
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.start(QStringLiteral("bash"), {QStringLiteral(KIVO_DEMO_SCRIPT), QStringLiteral("--serve")});
    ASSERT_TRUE(demo.waitForStarted(10000));
    QString out;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            out += QString::fromUtf8(demo.readAll());
            return out.contains(QLatin1String("Ctrl-C ends")) || demo.state() == QProcess::NotRunning;
        },
        60000))
        << out.toStdString();
    ASSERT_TRUE(out.contains(QLatin1String("Ctrl-C ends"))) << out.toStdString();

    // The printed command line, and the account with its password.
    const QRegularExpressionMatch command =
        QRegularExpression(QStringLiteral("kivoDesktop (--web-server \\S+ --sip-server \\S+ --ignore-ssl-errors)"))
            .match(out);
    ASSERT_TRUE(command.hasMatch()) << out.toStdString();
    const QRegularExpressionMatch account =
        QRegularExpression(QStringLiteral("sign in as (\\S+) \\(password: ([^)]+)\\)")).match(out);
    ASSERT_TRUE(account.hasMatch()) << out.toStdString();

    HeadlessProcess alice;
    QStringList arguments = command.captured(1).split(QLatin1Char(' '));
    arguments << QStringLiteral("--data-dir") << home.filePath(QStringLiteral("alice-data"))
              << QStringLiteral("--prefill-username") << account.captured(1) << QStringLiteral("--prefill-password")
              << account.captured(2) << QStringLiteral("--stdin");
    ASSERT_TRUE(alice.start(arguments, QProcessEnvironment::systemEnvironment()));
    EXPECT_FALSE(alice.waitFor(QStringLiteral("registered"), {}, 60000).isEmpty())
        << alice.transcript().toStdString() << alice.standardError().toStdString();
    EXPECT_EQ(alice.logout(), 0) << alice.transcript().toStdString();

    // Ctrl-C's signal (SIGINT), or SIGTERM, ends the script and its servers.
    ::kill(pid_t(demo.processId()), SIGINT);
    ASSERT_TRUE(processEventsUntil([&] { return demo.state() == QProcess::NotRunning; }, 20000));
    out += QString::fromUtf8(demo.readAll());
    EXPECT_FALSE(out.contains(QLatin1String("a server ended"))) << out.toStdString();
    const QUrl service(arguments.at(arguments.indexOf(QStringLiteral("--web-server")) + 1));
    QTcpSocket probe;
    probe.connectToHost(service.host(), quint16(service.port()));
    EXPECT_FALSE(probe.waitForConnected(5000)) << "the service still answers at " << service.toString().toStdString();
}

} // namespace
} // namespace kivo::test
