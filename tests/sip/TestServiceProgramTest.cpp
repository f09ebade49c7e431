// The test service program serving HTTPS and, beside it, the service's SIP
// side, registered through a real Kamailio, as end-to-end tests use it.

#include "KivoTestPaths.h"
#include "LayerFixture.h"

#include <QProcess>

namespace {

using kivo::test::KamailioHarness;
using kivo::test::LayerFixture;
using kivo::test::processEventsUntil;

class TestServiceProgram : public LayerFixture
{
};

TEST_F(TestServiceProgram, ServesTheServicesSipSideBesideHttps)
{
    // Has to come first: the program's arguments below take the TLS port, the hosts file and the
    // certificate from the running Kamailio.
    startKamailio(true);
    QProcess program;
    program.start(QStringLiteral(KIVO_TEST_SERVICE_PROGRAM),
                  {QStringLiteral("--sip-proxy"), QStringLiteral("example.test:%1").arg(kamailio->tlsPort()),
                   QStringLiteral("--sip-transport"), QStringLiteral("tls"), QStringLiteral("--sip-password"),
                   kamailio->serviceUser() + QStringLiteral("-pw"), QStringLiteral("--sip-hosts-file"),
                   kamailio->hostsFile(), QStringLiteral("--sip-ca"), kamailio->certificateFile()});
    ASSERT_TRUE(program.waitForStarted(10000));
    QStringList lines;
    // Ends early when the program is no longer running, so a failed start shows up in the next
    // assertion with its error output instead of using up the 30 seconds.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            while (program.canReadLine())
                lines << QString::fromLocal8Bit(program.readLine()).trimmed();
            return lines.size() >= 2 || program.state() != QProcess::Running;
        },
        30000));
    ASSERT_EQ(lines.size(), 2) << program.readAllStandardError().constData();
    // The HTTPS port is left open, so just the prefix is compared.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("https://127.0.0.1:")));
    EXPECT_EQ(lines[1], QStringLiteral("sip sip:notifier@example.test"));

    // A client registers over UDP: the program answers with its reginfo
    // NOTIFY, and answers the LOGOUT.
    KivoSip& layer = makeLayer(options(), settings());
    std::vector<int> regInfos;
    // Connected before start(), so the first reginfo cannot slip by. The vector is captured by
    // reference and filled while processEventsUntil() below runs.
    QObject::connect(&layer, &KivoSip::regInfoReceived, [&](int pending) { regInfos.push_back(pending); });
    ASSERT_TRUE(layer.start());
    ASSERT_TRUE(processEventsUntil([&] { return !regInfos.empty(); }, 10000));
    EXPECT_EQ(regInfos[0], 0);
    layer.stopWithLogout();
    // The proof is taken from Kamailio's output, not from the client: one REPLY line must carry
    // both the method LOGOUT and the status 200.
    EXPECT_TRUE(kamailio->waitForLine(
        QStringLiteral("REPLY"),
        [](const QString& line) {
            return KamailioHarness::field(line, QStringLiteral("method")) == QLatin1String("LOGOUT") &&
                   KamailioHarness::field(line, QStringLiteral("status")) == QLatin1String("200");
        },
        5000));

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    // terminate() sends SIGTERM on Unix. A process killed by that signal would report CrashExit,
    // so NormalExit with code 0 shows that the program handled it and shut down in order.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

TEST_F(TestServiceProgram, RefusesAnUnusableSipConfiguration)
{
    // The first case gives a proxy without a port; the second has a port but names a transport the
    // program must refuse.
    const QStringList cases[] = {
        {QStringLiteral("--sip-proxy"), QStringLiteral("example.test")},
        {QStringLiteral("--sip-proxy"), QStringLiteral("example.test:5060"),
         QStringLiteral("--sip-transport"), QStringLiteral("sctp")},
    };
    for (const QStringList& arguments : cases) {
        QProcess program;
        program.start(QStringLiteral(KIVO_TEST_SERVICE_PROGRAM), arguments);
        // Waits for the end, not the start: the program has to give up by itself, without being
        // terminated.
        ASSERT_TRUE(program.waitForFinished(30000)) << arguments.join(' ').toStdString();
        EXPECT_EQ(program.exitCode(), 1) << arguments.join(' ').toStdString();
        // Standard output is where the address lines are read from in the test above, so a refused
        // configuration must not have announced any.
        EXPECT_TRUE(program.readAllStandardOutput().isEmpty()) << arguments.join(' ').toStdString();
    }
}

} // namespace
