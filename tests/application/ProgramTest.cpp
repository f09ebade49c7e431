// The program itself, kivoDesktop, in processes of its own: started to its
// login window offscreen and on an Xvfb, quit cleanly, a second start handing
// over to the first, a crash leaving a report, and no secret of the command
// line in anything the start writes; on an Xvfb with a system tray, signed in
// and out and quit from its tray icon with real X input.

#include "EventLoopWait.h"
#include "ProgramPaths.h"
#include "SecretScan.h"
#include "SystemTrayHost.h"
#include "TempHome.h"
#include "TestService.h"
#include "VirtualDisplay.h"

#include "application/InstanceHandOver.h"
#include "api/KivoApiCommand.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace {

using kivo::test::kivoProgram;
using kivo::test::processEventsUntil;

class ProgramTest : public kivo::test::TempHomeTest
{
protected:
    ProgramTest() : application(argc, argv) {}

    ~ProgramTest() override
    {
        for (auto& process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    QString dataDir() const { return home.filePath(QStringLiteral("data")); }
    QString logPath() const { return dataDir() + QStringLiteral("/logs/support.log"); }

    QString log() const
    {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    bool waitForLog(const QString& text, int timeoutMs = 20000) const
    {
        return processEventsUntil([&] { return log().contains(text); }, timeoutMs);
    }

    // The program with a data folder in the test's home.
    QProcess* start(QStringList arguments, const QMap<QString, QString>& environment = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = environment.begin(); it != environment.end(); ++it)
            env.insert(it.key(), it.value());
        process->setProcessEnvironment(env);
        arguments.prepend(dataDir());
        arguments.prepend(QStringLiteral("--data-dir"));
        process->start(kivoProgram(), arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        processes.push_back(std::move(process));
        return processes.back().get();
    }

    // On failure the process's own output says why (a sanitizer writes its
    // report there).
    static ::testing::AssertionResult endedCleanly(QProcess* process, int timeoutMs = 20000)
    {
        if (process->state() != QProcess::NotRunning && !process->waitForFinished(timeoutMs))
            return ::testing::AssertionFailure() << "still running after " << timeoutMs << " ms";
        if (process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0)
            return ::testing::AssertionSuccess();
        const QByteArray output = process->readAllStandardOutput() + process->readAllStandardError();
        return ::testing::AssertionFailure()
               << (process->exitStatus() == QProcess::NormalExit ? "exit code " : "crashed, signal ")
               << process->exitCode() << "; output:\n"
               << output.right(20000).toStdString();
    }

    static int freePort()
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        return server.serverPort();
    }

    // The test's own event loop, for the sockets and processes it talks to.
    int argc = 1;
    char name[18] = "application_tests";
    char* argv[2] = {name, nullptr};
    QCoreApplication application;
    std::vector<std::unique_ptr<QProcess>> processes;
    kivo::test::VirtualDisplay xvfb;
};

TEST_F(ProgramTest, StartsToItsLoginWindowOffscreenAndQuitsCleanly)
{
    QProcess* program = start({});
    ASSERT_TRUE(waitForLog(QStringLiteral("Login window shown")));
    ::kill(program->processId(), SIGTERM);
    EXPECT_TRUE(endedCleanly(program));
    EXPECT_TRUE(waitForLog(QStringLiteral("Program exited with return code 0")));
}

// "--help" prints the options, the ones the demo passes among them, and ends
// before any window: no display is given, and no login window is logged.
TEST_F(ProgramTest, HelpPrintsTheOptionsAndEndsBeforeAnyWindow)
{
    for (const QString& option : {QStringLiteral("--help"), QStringLiteral("-h")}) {
        SCOPED_TRACE(option.toStdString());
        QProcess* program = start({option}, {{QStringLiteral("DISPLAY"), QString()},
                                             {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")}});
        ASSERT_TRUE(endedCleanly(program));
        const QString out = QString::fromUtf8(program->readAllStandardOutput());
        for (const char* named : {"Usage: kivoDesktop", "--web-server <url>", "--sip-server", "--ignore-ssl-errors",
                                  "--prefill-username <e-mail>"})
            EXPECT_TRUE(out.contains(QLatin1String(named))) << named << " not in:\n" << out.toStdString();
        EXPECT_FALSE(QString::fromUtf8(program->readAllStandardError()).contains(QStringLiteral("Uknown argument")));
        EXPECT_FALSE(log().contains(QStringLiteral("Login window shown")));
    }
}

// "--delete-db" with "--db-path": the file and every companion go before the
// login window, each one named in the log.
TEST_F(ProgramTest, DeleteDbRemovesTheNamedDatabaseWithItsCompanionsAtStart)
{
    QDir().mkpath(home.filePath(QStringLiteral("db")));
    const QString path = home.filePath(QStringLiteral("db/kivo.db"));
    const QStringList files = {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm"),
                               home.filePath(QStringLiteral("db/log.db"))};
    for (const QString& file : files) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("pages");
    }
    QProcess* program = start({QStringLiteral("--delete-db"), QStringLiteral("--db-path"), path});
    ASSERT_TRUE(waitForLog(QStringLiteral("Login window shown")));
    for (const QString& file : files) {
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
        EXPECT_TRUE(log().contains(QStringLiteral("Deleted database file at: \"%1\"").arg(file))) << file.toStdString();
    }
    ::kill(program->processId(), SIGTERM);
    EXPECT_TRUE(endedCleanly(program));
}

// "--delete-db" alone names no database: before a login no user is known,
// so nothing is deleted (a user's database stays) and the login window and
// the standard error stream say why.
TEST_F(ProgramTest, DeleteDbWithoutDbPathDeletesNothingAndSaysSo)
{
    QDir().mkpath(dataDir() + QStringLiteral("/u1"));
    const QString kept = dataDir() + QStringLiteral("/u1/kivo.db");
    {
        QFile out(kept);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("pages");
    }
    QProcess* program = start({QStringLiteral("--delete-db")});
    ASSERT_TRUE(waitForLog(QStringLiteral("Login window shown")));
    EXPECT_TRUE(log().contains(QStringLiteral("Login window note: \"The database was not deleted:")));
    EXPECT_TRUE(QFileInfo::exists(kept));
    ::kill(program->processId(), SIGTERM);
    EXPECT_TRUE(endedCleanly(program));
    EXPECT_TRUE(QString::fromLocal8Bit(program->readAllStandardError())
                    .contains(QStringLiteral("The database was not deleted: \"--delete-db\" deletes the database that "
                                             "\"--db-path\" names")));
}

TEST_F(ProgramTest, StartsToItsLoginWindowOnXvfbAndQuitsCleanly)
{
    const QString display = xvfb.start();
    if (display.isEmpty())
        GTEST_SKIP() << "no Xvfb here";
    QProcess* program = start({}, {{QStringLiteral("DISPLAY"), display},
                                   {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")}});
    ASSERT_TRUE(waitForLog(QStringLiteral("Login window shown")));
    ::kill(program->processId(), SIGTERM);
    EXPECT_TRUE(endedCleanly(program));
    EXPECT_TRUE(log().contains(QStringLiteral("Program exited with return code 0")));
}

TEST_F(ProgramTest, ASecondStartHandsOverToTheFirstAndAQuitStartEndsIt)
{
    QProcess* first = start({});
    ASSERT_TRUE(waitForLog(QStringLiteral("Login window shown")));

    QProcess* second = start({});
    EXPECT_TRUE(endedCleanly(second));
    EXPECT_TRUE(waitForLog(QStringLiteral("Application message received: \"activate\"")));
    EXPECT_TRUE(log().contains(QStringLiteral("Successfully sent message ( \"activate\" )")));
    EXPECT_EQ(first->state(), QProcess::Running);
    // The second start never showed a login window of its own.
    EXPECT_EQ(log().count(QStringLiteral("Login window shown")), 1);

    QProcess* third = start({QStringLiteral("--quit")});
    EXPECT_TRUE(endedCleanly(third));
    EXPECT_TRUE(endedCleanly(first));
}

TEST_F(ProgramTest, ASecondStartHandsItsAutomaticLoginToTheFirstThenActivatesIt)
{
    const QString secret = QStringLiteral("Hand-over-Pw-}4711");
    QProcess* first = start({QStringLiteral("--disable-network")});
    ASSERT_TRUE(waitForLog(QStringLiteral("Login window shown")));

    // The first instance starts the handed login before it takes "activate";
    // on a loaded machine that may take longer than the program's half second.
    QProcess* second = start({QStringLiteral("--auto-login"), QStringLiteral("--prefill-username"),
                              QStringLiteral("ann@example.test"), QStringLiteral("--prefill-password"), secret},
                             {{QLatin1String(InstanceHandOver::MessageTimeoutVariable), QStringLiteral("20000")}});
    EXPECT_TRUE(endedCleanly(second));
    ASSERT_TRUE(waitForLog(QStringLiteral("Application message received: \"activate\"")));
    const QString text = log();
    const int autoLogin = text.indexOf(
        QStringLiteral("Application message received: \"autologin username{[masked]} password{[masked]}\""));
    ASSERT_GE(autoLogin, 0);
    EXPECT_LT(autoLogin, text.indexOf(QStringLiteral("Application message received: \"activate\"")));
    EXPECT_TRUE(text.contains(QStringLiteral("Successfully sent message (autologin) to already running instace.")));
    // The first instance tried the login with what it was handed.
    EXPECT_TRUE(waitForLog(QStringLiteral("Doing network login")));
    EXPECT_EQ(first->state(), QProcess::Running);

    QProcess* quit = start({QStringLiteral("--quit")});
    EXPECT_TRUE(endedCleanly(quit));
    EXPECT_TRUE(endedCleanly(first));
    const kivo::test::SecretScan scan = kivo::test::scanForSecrets(home.path(), {secret});
    EXPECT_TRUE(scan.findings.isEmpty()) << scan.findings.join('\n').toStdString();
}

TEST_F(ProgramTest, AQuitStartWithNothingRunningEndsWithoutAnInstance)
{
    QProcess* quit = start({QStringLiteral("--quit")});
    EXPECT_TRUE(endedCleanly(quit));
    EXPECT_TRUE(log().contains(QStringLiteral("--quit: no other instance runs, nothing to quit")));
    EXPECT_FALSE(log().contains(QStringLiteral("Login window shown")));
}

TEST_F(ProgramTest, TheLoginStoresTheAutostartEntryWithoutASecretAndRemovesItWhenUnticked)
{
    const QString entry = home.filePath(QStringLiteral("home/.config/autostart/kivoDesktop.desktop"));
    const QString secret = QStringLiteral("Autostart-Pw-0815");
    const QStringList login = {QStringLiteral("--disable-network"), QStringLiteral("--auto-login"),
                               QStringLiteral("--prefill-username"), QStringLiteral("ann@example.test"),
                               QStringLiteral("--prefill-password"), secret, QStringLiteral("--db-key"),
                               QStringLiteral("00112233445566778899aabbccddeeff")};
    QProcess* first = start(login + QStringList{QStringLiteral("--prefill-autostart-at-login"), QStringLiteral("on")});
    ASSERT_TRUE(waitForLog(QStringLiteral("Doing network login")));
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"") + kivoProgram() + QStringLiteral("\" \"--data-dir\" \"") +
                              dataDir() + QStringLiteral("\" \"--disable-network\" \"--auto-login\" \"--prefill-username\" "
                                                         "\"ann@example.test\" \"--prefill-autostart-at-login\" \"on\" "
                                                         "\"--autostart\"\n")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(secret));
    EXPECT_FALSE(text.contains(QStringLiteral("00112233445566778899aabbccddeeff")));
    ::kill(first->processId(), SIGTERM);
    ASSERT_TRUE(endedCleanly(first));

    QProcess* second = start(login + QStringList{QStringLiteral("--prefill-autostart-at-login"), QStringLiteral("off")});
    ASSERT_TRUE(processEventsUntil([&] { return log().count(QStringLiteral("Doing network login")) == 2; }, 20000));
    EXPECT_FALSE(QFile::exists(entry));
    ::kill(second->processId(), SIGTERM);
    EXPECT_TRUE(endedCleanly(second));
}

TEST_F(ProgramTest, ACrashLeavesAPrivateReportWithABacktrace)
{
    QProcess* program = start({});
    ASSERT_TRUE(waitForLog(QStringLiteral("Login window shown")));
    // SIGABRT, not SIGSEGV: a sanitizer build takes SIGSEGV first.
    ::kill(program->processId(), SIGABRT);
    ASSERT_TRUE(program->waitForFinished(20000));
    EXPECT_EQ(program->exitStatus(), QProcess::CrashExit);

    const QString report = dataDir() + QStringLiteral("/logs/riruDODEVAR_per_user.rpt");
    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[0], "Fatal signal " + QByteArray::number(SIGABRT) + " (SIGABRT)");
    EXPECT_EQ(lines[3], "Backtrace:");
    // The first frames are the handler's callers: with a sanitizer, its own
    // signal interceptor stands before the program's frames.
    const bool programFrame = std::any_of(
        lines.begin() + 4, lines.end(), [](const QByteArray& line) { return line.contains("kivoDesktop"); });
    EXPECT_TRUE(programFrame) << lines[4].toStdString();
    EXPECT_EQ(QFileInfo(report).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
}

TEST_F(ProgramTest, NoSecretOfTheCommandLineReachesWhatTheStartWrites)
{
    const QStringList secrets = {"Pw-on-the-line-4711", "00112233445566778899aabbccddeeff",
                                 "Pw-from-the-file-0815", "Token-0816"};
    QTemporaryDir outside;
    const QString commandLineFile = outside.filePath(QStringLiteral("options"));
    {
        QFile file(commandLineFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("--prefill-password " + secrets[2] + " --api-token " + secrets[3] + "\n").toUtf8());
    }
    QProcess* program = start({QStringLiteral("--prefill-username"), QStringLiteral("ann@example.test"),
                               QStringLiteral("--prefill-password"), secrets[0], QStringLiteral("--db-key"),
                               secrets[1], QStringLiteral("--cmd-line-file"), commandLineFile});
    ASSERT_TRUE(waitForLog(QStringLiteral("Login window shown")));
    ::kill(program->processId(), SIGTERM);
    ASSERT_TRUE(endedCleanly(program));

    const QString text = log();
    // What was logged, so the search below has something to search.
    EXPECT_TRUE(text.contains(QStringLiteral("--prefill-password [masked]")));
    EXPECT_TRUE(text.contains(QStringLiteral("--db-key [masked]")));
    EXPECT_TRUE(text.contains(QStringLiteral("--prefill-username [masked]")));
    EXPECT_FALSE(text.contains(QStringLiteral("ann@example.test"), Qt::CaseInsensitive));

    const kivo::test::SecretScan scan = kivo::test::scanForSecrets(home.path(), secrets);
    EXPECT_TRUE(scan.findings.isEmpty()) << scan.findings.join('\n').toStdString();
    EXPECT_GT(scan.filesRead, 0);
    const QByteArray output = program->readAllStandardOutput() + program->readAllStandardError();
    for (const QString& secret : secrets)
        EXPECT_FALSE(output.contains(secret.toUtf8())) << secret.toStdString();
}

TEST_F(ProgramTest, TheAutomationPortAnswersOnLoopbackWhenAskedFor)
{
    const int port = freePort();
    QProcess* program = start({QStringLiteral("--api-port"), QString::number(port)});
    ASSERT_TRUE(waitForLog(QStringLiteral("Login window shown")));
    EXPECT_TRUE(log().contains(QStringLiteral("KivoApiServer Started on port -  %1").arg(port)));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write(KivoApiCommand(true, QStringLiteral("9"), QStringLiteral("LOGIN"), QStringLiteral("a b c"))
                     .toString()
                     .toUtf8());
    const QByteArray expected = KivoApiCommand(false, QStringLiteral("9"), QStringLiteral("LOGIN"),
                                               QStringLiteral("error \"Invalid parameters\""))
                                    .toString()
                                    .toUtf8();
    ASSERT_TRUE(processEventsUntil([&] {
        client.waitForReadyRead(10);
        return client.bytesAvailable() >= expected.size();
    }));
    EXPECT_EQ(client.readAll(), expected);
    ::kill(program->processId(), SIGTERM);
    EXPECT_TRUE(endedCleanly(program));
}

// The addresses a session meets (the user's own, typed in another letter
// case, and a contact's) reach no line the program writes, at any level of
// the log, from the start through the sign-in to the end: the log names
// accounts by their id.
TEST_F(ProgramTest, NoLineOfTheLogNamesAnAddressTheSessionMet)
{
    const QString own = QStringLiteral("Planted.Address+4711@Example.Test");
    const QString contact = QStringLiteral("contact-0815@ward.example.test");
    kivo::test::TestService service;
    kivo::test::TestService::Options options;
    options.makeMissingKeyPairs = true;
    options.state = kivo::test::ServiceState::sample();
    options.state.userById(QStringLiteral("u100"))->email = own;
    options.state.userById(QStringLiteral("u101"))->email = contact;
    QString error;
    ASSERT_TRUE(service.start(options, &error)) << error.toStdString();
    QSettings(QStringLiteral("KivoSOFT"), QStringLiteral("kivoDesktop"))
        .setValue(QStringLiteral("QsLog/loggingLevel"), 0);

    QProcess* program =
        start({QStringLiteral("--web-server"), service.url(), QStringLiteral("--ignore-ssl-errors"),
               QStringLiteral("--disable-sip"), QStringLiteral("--auto-login"),
               QStringLiteral("--prefill-username"), own.toLower(), QStringLiteral("--prefill-password"),
               QStringLiteral("Alice-pw-1")});
    ASSERT_TRUE(waitForLog(QStringLiteral("SIP is disabled by command line option"), 30000))
        << "not signed in; the log's end:\n"
        << log().right(3000).toStdString();
    // The contacts came: Bob's row, his address with it.
    ASSERT_TRUE(processEventsUntil(
        [&] { return service.requestCount(QStringLiteral("get_paged_contacts")) > 0; }, 20000));
    ::kill(program->processId(), SIGTERM);
    ASSERT_TRUE(endedCleanly(program));

    const QString text = log();
    // What was logged, so the search below has something to search.
    EXPECT_TRUE(text.contains(QStringLiteral("Current user's kivo id from webserver: \"u100\"")));
    EXPECT_TRUE(text.contains(QStringLiteral("--prefill-username [masked]")));
    const QString written =
        text + QString::fromUtf8(program->readAllStandardOutput() + program->readAllStandardError());
    for (const QString& address : {own, contact})
        for (const QString& form :
             {address, address.toLower(), QString(address).replace('@', QStringLiteral("%40"))})
            EXPECT_FALSE(written.contains(form, Qt::CaseInsensitive)) << form.toStdString();
    // Nor any other address: only SIP identities have the form.
    static const QRegularExpression anyAddress(QStringLiteral(
        "(?<!sip:)(?<!sips:)\\b[A-Za-z0-9._%+-]+(@|%40)[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,}"));
    QStringList found;
    for (QRegularExpressionMatchIterator it = anyAddress.globalMatch(written); it.hasNext();)
        found << it.next().captured(0);
    EXPECT_TRUE(found.isEmpty()) << found.join(' ').toStdString();
}

// The program on an Xvfb with a system tray, signed in against the test
// service (SIP off: the tray and the windows are the subject), driven from
// outside with real X input as a user drives it: the main menu's button and
// the docked tray icon are clicked, their menus answered from the keyboard.
class ProgramWithATray : public ProgramTest
{
protected:
    void SetUp() override
    {
        display = xvfb.start();
        if (display.isEmpty())
            GTEST_SKIP() << "no Xvfb here";
        if (!kivo::test::SystemTrayHost::isInstalled())
            GTEST_SKIP() << "no wmdocker here, so no system tray on the display";
        const QString missing = kivo::test::XDisplayTools::missingTool();
        ASSERT_TRUE(missing.isEmpty())
            << missing.toStdString() << " is not installed (scripts/setup installs it)";
        x = std::make_unique<kivo::test::XDisplayTools>(display);
        tray = std::make_unique<kivo::test::SystemTrayHost>(display);
        ASSERT_TRUE(tray->start()) << "wmdocker did not start: " << tray->output().toStdString();
        kivo::test::TestService::Options options;
        options.makeMissingKeyPairs = true;
        QString error;
        ASSERT_TRUE(service.start(options, &error)) << error.toStdString();
        alice = service.withState(
            [](kivo::test::ServiceState& state) { return *state.userById(QStringLiteral("u100")); });
        apiPort = freePort();
        // The test service's certificate comes from a CA of its own, which
        // the program has no option to trust.
        program =
            start({QStringLiteral("--web-server"), service.url(), QStringLiteral("--ignore-ssl-errors"),
                   QStringLiteral("--disable-sip"), QStringLiteral("--api-port"), QString::number(apiPort)},
                  {{QStringLiteral("DISPLAY"), display},
                   {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")}});
        ASSERT_TRUE(waitForLog(QStringLiteral("Login window shown")));
    }

    int signedInCount() const
    {
        return log().count(QStringLiteral("SIP is disabled by command line option"));
    }

    // Signs in from the login window through the automation port, as a
    // user's typing would; the main window and the tray icon are up after it.
    void signIn()
    {
        const int before = signedInCount();
        client.abort();
        client.connectToHost(QHostAddress::LocalHost, quint16(apiPort));
        ASSERT_TRUE(client.waitForConnected(5000));
        const QByteArray login = KivoApiCommand(true, QStringLiteral("1"), QStringLiteral("LOGIN"),
                                                alice.email + QLatin1Char(' ') + alice.password)
                                     .toString()
                                     .toUtf8();
        client.write(login);
        // The login window is back before the last session has ended: a
        // LOGIN until then is answered as not at the prompt, and sent again.
        const bool signedIn = processEventsUntil(
            [&] {
                client.waitForReadyRead(10);
                if (client.readAll().contains("not at login prompt"))
                    client.write(login);
                return signedInCount() > before;
            },
            30000);
        ASSERT_TRUE(signedIn) << "no session; the log's end:\n" << log().right(3000).toStdString();
        icon = tray->dockedIcon();
        ASSERT_FALSE(icon.isEmpty()) << "no icon docked in the tray";
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return !x->shownWindow(program->processId(), QStringLiteral("riruDODEVAR"), icon).isEmpty();
            },
            20000))
            << "no main window on the display";
    }

    // Opens a menu with a click and answers it with keys: its entries are
    // counted from the bottom up (the last is one Up away, the one above it
    // two), Return picks, Escape closes.
    ::testing::AssertionResult answerMenu(const QString& window, const QPoint& at, int button,
                                          const QStringList& keys)
    {
        // A window just shown may not yet take clicks: clicked again while
        // no menu opens, up to a bound.
        const bool opened = processEventsUntil(
            [&] {
                return x->click(window, at.x(), at.y(), button) &&
                       processEventsUntil([&] { return !x->shownMenu(program->processId()).isEmpty(); },
                                          2000);
            },
            10000);
        if (!opened)
            return ::testing::AssertionFailure() << "no menu opened";
        if (!x->keys(keys))
            return ::testing::AssertionFailure() << "xdotool could not type";
        return ::testing::AssertionSuccess();
    }

    // The main menu's Logout: Settings, Logout and Quit are its last entries.
    void logOut()
    {
        const int before = log().count(QStringLiteral("Application logout started"));
        const QString window = x->shownWindow(program->processId(), QStringLiteral("riruDODEVAR"), icon);
        ASSERT_FALSE(window.isEmpty()) << "no main window on the display";
        ASSERT_TRUE(answerMenu(window, mainMenuButton, 1,
                               {QStringLiteral("Up"), QStringLiteral("Up"), QStringLiteral("Return")}))
            << "the main menu's button";
        ASSERT_TRUE(processEventsUntil(
            [&] { return log().count(QStringLiteral("Application logout started")) > before; }, 10000));
    }

    bool loginWindowShown() const
    {
        return !x->shownWindow(program->processId(), QStringLiteral("Login to riruDODEVAR")).isEmpty();
    }

    QString display;
    std::unique_ptr<kivo::test::XDisplayTools> x;
    std::unique_ptr<kivo::test::SystemTrayHost> tray;
    kivo::test::TestService service;
    kivo::test::TestUser alice;
    int apiPort = 0;
    QProcess* program = nullptr;
    QTcpSocket client;
    QString icon;
    // wmdocker gives an icon 24 by 24 pixels.
    const QPoint trayIconMiddle{12, 12};
    // In the main window: the first button of the row under the 68-pixel
    // profile tile at the top of the left column.
    const QPoint mainMenuButton{26, 97};
};

// After a logout the tray icon stays with the login window; its Quit ends
// the program there, cleanly.
TEST_F(ProgramWithATray, TheTraysQuitAtTheLoginWindowEndsTheProgram)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_NO_FATAL_FAILURE(logOut());
    ASSERT_TRUE(processEventsUntil([&] { return loginWindowShown(); }, 20000));
    ASSERT_TRUE(x->isShown(program->processId(), icon)) << "the tray icon went with the session";

    ASSERT_TRUE(answerMenu(icon, trayIconMiddle, 3, {QStringLiteral("Up"), QStringLiteral("Return")}))
        << "the tray icon's Quit";
    EXPECT_TRUE(endedCleanly(program));
    EXPECT_TRUE(log().contains(QStringLiteral("Program exited with return code 0")));
}

// A logout without a Quit at the login window, then a new session: its
// Logout brings the login window back, and the program goes on.
TEST_F(ProgramWithATray, TheNextSessionsLogoutShowsTheLoginWindowAgain)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_NO_FATAL_FAILURE(logOut());
    ASSERT_TRUE(processEventsUntil([&] { return loginWindowShown(); }, 20000));
    // The tray's menu opened and closed: nothing chosen, nothing happens.
    ASSERT_TRUE(answerMenu(icon, trayIconMiddle, 3, {QStringLiteral("Escape")})) << "the tray icon's menu";
    ASSERT_TRUE(processEventsUntil([&] { return x->shownMenu(program->processId()).isEmpty(); }, 10000));
    ASSERT_EQ(program->state(), QProcess::Running);

    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_TRUE(processEventsUntil([&] { return !loginWindowShown(); }, 20000));
    ASSERT_NO_FATAL_FAILURE(logOut());
    EXPECT_TRUE(processEventsUntil(
        [&] { return loginWindowShown() || program->state() == QProcess::NotRunning; }, 20000));
    EXPECT_TRUE(loginWindowShown());
    EXPECT_EQ(program->state(), QProcess::Running);
    ::kill(program->processId(), SIGTERM);
    EXPECT_TRUE(endedCleanly(program));
}

} // namespace
