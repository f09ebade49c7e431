// A wipe order cut by a kill: Alice's program (the application object as the
// program makes it, in a process of its own, with no desktop keyring, so the
// settings' secret lies in a file of her home) takes the service's order and
// is killed (SIGKILL) at a step of the wipe the service holds open. The
// program kivoDesktop, started again on the same computer account, finishes
// the wipe before its login window shows; nothing of hers that could sign
// her in or name her is left; and her next sign-in sends "wiped" to the
// service.

#include "EndToEndFixture.h"
#include "ProgramPaths.h"

#include "service/sip/ServiceSip.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using kivo::test::Fault;
using kivo::test::HeadlessProcess;
using kivo::test::processEventsUntil;
using kivo::testservice::ServiceSip;

const char device[] = "kill-test-device";

// Where the program is killed: the step of the wipe the service holds open.
struct KillStep
{
    const char* name;
    // The held request the kill waits for.
    const char* operation;
    // Whether the user's files are still there when it comes.
    bool filesThere;
};

class WipeOrderAfterAKill : public kivo::test::EndToEnd, public ::testing::WithParamInterface<KillStep>
{
protected:
    WipeOrderAfterAKill() : application(argc, argv) {}

    void TearDown() override
    {
        if (alicesProgram)
            alicesProgram->kill();
        if (program && program->state() != QProcess::NotRunning) {
            program->kill();
            program->waitForFinished(5000);
        }
        EndToEnd::TearDown();
    }

    // The computer account both programs run under: the test's home and
    // temporary folder, and no desktop keyring.
    QProcessEnvironment account() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("TMPDIR"), tempDir);
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return environment;
    }

    QString settingsPath() const
    {
        const QString config = qEnvironmentVariableIsSet("XDG_CONFIG_HOME") ? qEnvironmentVariable("XDG_CONFIG_HOME")
                                                                             : home.filePath(QStringLiteral(".config"));
        return config + QStringLiteral("/KivoSOFT/kivoDesktop.conf");
    }

    QStringList aliceFiles() const
    {
        QStringList files;
        QDirIterator it(alice.dataDir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(alice.dataDir).relativeFilePath(it.next());
        return files;
    }

    // Files under the home (Bob's folders and the programs' logs aside) and
    // her data folder holding what could sign Alice in or name her, or a
    // kept record of a wipe.
    QStringList filesNamingAlice() const
    {
        const QList<QByteArray> needles{alice.email.toUtf8().toLower(), QUrl::toPercentEncoding(alice.email).toLower(),
                                        alice.password.toUtf8().toLower(),
                                        alice.password.toUtf8().toBase64().toLower(),
                                        QByteArrayLiteral("pendingwipe")};
        QStringList found;
        for (const QString& folder : {home.path(), alice.dataDir}) {
            QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (path.startsWith(bob.dataDir + '/') || path.startsWith(bob.logDir + '/') ||
                    path.startsWith(logs() + '/'))
                    continue;
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray bytes = file.readAll().toLower();
                for (const QByteArray& needle : needles)
                    if (bytes.contains(needle))
                        found << QDir(home.path()).relativeFilePath(path) + QStringLiteral(": ") +
                                     QString::fromLatin1(needle);
            }
        }
        found.removeDuplicates();
        return found;
    }

    QString logs() const { return home.filePath(QStringLiteral("program-logs")); }

    static std::string programLog(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll().right(4000).toStdString() : std::string();
    }

    QString serviceWipeState()
    {
        return service.withState([&](kivo::test::ServiceState& state) {
            return state.userById(alice.kivoId)->deviceStatus.value(QStringLiteral("wipe_state")).toString();
        });
    }

    int wipedAcknowledgements()
    {
        int count = 0;
        for (const kivo::test::HttpRequest& request : service.requests(QStringLiteral("set_device_status")))
            if (request.data.value(QStringLiteral("wipe_state")).toString() == QLatin1String("wiped"))
                ++count;
        return count;
    }

    int argc = 1;
    char name[18] = "application_tests";
    char* argv[2] = {name, nullptr};
    QCoreApplication application;
    std::unique_ptr<HeadlessProcess> alicesProgram;
    std::unique_ptr<QProcess> program;
};

TEST_P(WipeOrderAfterAKill, TheNextStartFinishesTheWipeBeforeItsLoginWindowAndTheSignInAcknowledgesIt)
{
    const KillStep step = GetParam();
    const QProcessEnvironment environment = account();
    alicesProgram = std::make_unique<HeadlessProcess>();
    ASSERT_TRUE(alicesProgram->start(
        {QStringLiteral("--data-dir"), alice.dataDir, QStringLiteral("--web-server"), service.url(),
         QStringLiteral("--ca-file"), service.caCertificatePath(), QStringLiteral("--sip-server"), peers.sipServer(),
         QStringLiteral("--sip-hosts-file"), kamailio->hostsFile(), QStringLiteral("--device-uuid"),
         QLatin1String(device)},
        environment, kivo::test::guiDriverProgram()));
    ASSERT_FALSE(alicesProgram->waitFor(QStringLiteral("ready")).isEmpty())
        << alicesProgram->standardError().toStdString();
    alicesProgram->command(QStringLiteral("login %1 %2").arg(alice.email, alice.password));
    ASSERT_EQ(alicesProgram->waitFor(QStringLiteral("logged-in"), {}, 45000).value(QStringLiteral("kivo_id")).toString(),
              alice.kivoId)
        << alicesProgram->standardError().right(4000).toStdString();
    ASSERT_TRUE(aliceFiles().contains(alice.kivoId + QStringLiteral("/keys/private_key")))
        << aliceFiles().join(',').toStdString();

    // The order, with the step held open by the service.
    service.addFault(QLatin1String(step.operation), Fault::hold(), 100);
    service.withState([&](kivo::test::ServiceState& state) {
        state.userById(alice.kivoId)->deviceStatus = {{QStringLiteral("lock_state"), QStringLiteral("unlocked")},
                                                      {QStringLiteral("wipe_state"), QStringLiteral("wiping")}};
        return 0;
    });
    const QByteArray alicesKey =
        service.withState([&](kivo::test::ServiceState& state) { return state.userById(alice.kivoId)->publicKey.toUtf8(); });
    ASSERT_TRUE(serviceSip->sendEncryptedMessage(
        alice.kivoId.toLatin1(), alicesKey,
        ServiceSip::changeNotification("device", QStringLiteral(R"({"device_uuid":"%1"})").arg(QLatin1String(device)).toUtf8())));
    ASSERT_TRUE(processEventsUntil(
        [&] {
            if (QLatin1String(step.operation) == QLatin1String("set_device_status"))
                return wipedAcknowledgements() >= 1;
            return service.requestCount(QLatin1String(step.operation)) >= 1;
        },
        30000))
        << alicesProgram->standardError().right(4000).toStdString();
    alicesProgram->kill();
    ASSERT_EQ(!aliceFiles().isEmpty(), step.filesThere) << aliceFiles().join(',').toStdString();
    if (step.filesThere) {
        // The order is kept, sealed: no address, no password in the settings.
        ASSERT_TRUE(QSettings(settingsPath(), QSettings::IniFormat).contains(QStringLiteral("KivoApplication/pendingWipeOrder")));
    }
    EXPECT_EQ(serviceWipeState(), QStringLiteral("wiping"));
    service.releaseHeld(QLatin1String(step.operation));
    service.clearFaults();

    // The program again, on the same account, signing in as Alice at once;
    // her login is held until the test has looked.
    service.addFault(QStringLiteral("login"), Fault::hold());
    const int loginsBefore = service.requestCount(QStringLiteral("login"));
    program = std::make_unique<QProcess>();
    program->setProcessEnvironment(environment);
    const QString log = logs() + QStringLiteral("/support.log");
    program->start(kivo::test::kivoProgram(),
                   {QStringLiteral("--data-dir"), alice.dataDir, QStringLiteral("--log-file"), log,
                    QStringLiteral("--web-server"), service.url(), QStringLiteral("--ignore-ssl-errors"),
                    QStringLiteral("--disable-sip"), QStringLiteral("--auto-login"), QStringLiteral("--prefill-username"),
                    alice.email, QStringLiteral("--prefill-password"), alice.password});
    ASSERT_TRUE(program->waitForStarted(10000));
    ASSERT_TRUE(
        processEventsUntil([&] { return service.requestCount(QStringLiteral("login")) > loginsBefore; }, 30000))
        << programLog(log);
    // From the login window on: nothing of hers, nothing that signs her in.
    EXPECT_EQ(aliceFiles(), QStringList()) << programLog(log);
    EXPECT_EQ(filesNamingAlice(), QStringList());
    EXPECT_FALSE(QSettings(settingsPath(), QSettings::IniFormat).contains(QStringLiteral("KivoApplication/pendingWipeOrder")));

    // Her sign-in: the reply repeats the order, and "wiped" goes under what
    // she typed (the login window's sheet then tells her of the wipe).
    service.releaseHeld(QStringLiteral("login"));
    EXPECT_TRUE(processEventsUntil([&] { return serviceWipeState() == QLatin1String("wiped"); }, 30000))
        << programLog(log);
    EXPECT_EQ(program->state(), QProcess::Running) << programLog(log);
    EXPECT_EQ(aliceFiles(), QStringList());
    ::kill(program->processId(), SIGTERM);
    EXPECT_TRUE(program->waitForFinished(20000));
}

INSTANTIATE_TEST_SUITE_P(Steps, WipeOrderAfterAKill,
                         ::testing::Values(KillStep{"WhileTheLogoutWaits", "logout", true},
                                           KillStep{"WhileTheAcknowledgementWaits", "set_device_status", false}),
                         [](const ::testing::TestParamInfo<KillStep>& info) { return std::string(info.param.name); });

} // namespace
