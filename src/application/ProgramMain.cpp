/*
 * Takes the program from its raw arguments to its exit code: logging, parsing, the application
 * object, the one-off orders, the instance hand-over and then the event loop. qMain() wraps
 * actualMain() and starts the program anew when that returns RestartExitCode; oneOffOrders tells
 * the restart how far start-up came. SIGTERM and SIGINT go through a socket pair: the handler
 * writes a byte at one end and the event loop reads it at the other, so that logging out and
 * quitting run as ordinary code.
 */
#include "application/ProgramMain.h"

#include "startup/AppLogging.h"
#include "startup/CommandLineParser.h"
#include "startup/HighDpiStartup.h"
#include "application/InstanceHandOver.h"
#include "application/KivoApplication.h"
#include "startup/ProgramArguments.h"
#include "db/Database.h"
#include "models/KivoUser.h"
#include "qslog/QsLog.h"
#include "util/DrMinGW.h"
#include "util/LogUtil.h"
#include "util/MachineId.h"
#include "util/OsInfo.h"
#include "util/OsVersion.h"
#include "util/WindowsUtil.h"
#include "util/platform/CrashReport.h"
#include "widget/ModalLoop.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The build's source, as the build recorded it when it was configured.
#ifndef KIVO_GIT_BRANCH
#define KIVO_GIT_BRANCH "unknown"
#endif
#ifndef KIVO_GIT_COMMIT
#define KIVO_GIT_COMMIT "unknown"
#endif

// Both places that log the command line build their text here, so the masking applies to each of
// them.
QString forLog(const QStringList& arguments)
{
    return CommandLineParser::maskedForLog(arguments).join(QLatin1Char(' '));
}

void logBanner(const QStringList& arguments)
{
    // "git branch" marks the current branch with "* "; a recorded "* main" is logged as "main".
    const QString branch = QString::fromLatin1(KIVO_GIT_BRANCH).remove(QStringLiteral("* "));
    QLOG_SUPPO() << qPrintable(QString(93, QLatin1Char('=')));
    QLOG_SUPPO() << "Application started, version:" << KivoApplication::appVersion();
    QLOG_SUPPO() << "Git branch:" << branch << "commit:" << KIVO_GIT_COMMIT;
    // kxlib is built from the same source tree.
    QLOG_SUPPO() << "duvoz branch:" << branch << "commit:" << KIVO_GIT_COMMIT;
    QLOG_SUPPO() << "Qt compiled:" << QT_VERSION_STR << "runtime:" << qVersion();
    QLOG_SUPPO() << "Arguments: " << qUtf8Printable(forLog(arguments));
}

void logSystem()
{
    QLOG_SUPPO() << "OS version:" << OsVersion::version();
    QLOG_SUPPO() << "Device UUID:" << MachineId::id();
    QLOG_SUPPO() << "Device name:" << MachineId::name();
    QLOG_SUPPO() << "CPU:" << OsInfo::cpu();
    QLOG_SUPPO() << "Memory:" << OsInfo::memory();
    QLOG_SUPPO() << "Storage:" << OsInfo::storage();
    QLOG_SUPPO() << "Windows edition:" << OsVersion::windowsEdition();
    QLOG_SUPPO() << "Windows version:" << OsVersion::windowsVersion();
    QLOG_SUPPO() << "Windows build:" << OsVersion::windowsBuildVersion();
    OsVersion::logLoadedDlls(nullptr);
    QLOG_SUPPO() << "Main thread id: " << platform::currentThreadId();
}

// The desktop as the application object sees it; may ask for a restart.
HighDpiStartup::Outcome checkHighDpi(const StartupSwitches& switches)
{
    // Without a primary screen both DPI values stay 0 and the geometry line is left out; the check
    // runs all the same.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int dpiX = screen ? qRound(screen->logicalDotsPerInchX()) : 0;
    const int dpiY = screen ? qRound(screen->logicalDotsPerInchY()) : 0;
    if (screen)
        QLOG_SUPPO() << "Screen geometry:" << screen->geometry()
                     << "number of screens:" << QGuiApplication::screens().size();
    QLOG_SUPPO() << "DPI x:" << dpiX << "y:" << dpiY << "Windows DPI:" << WindowsUtil::systemDpi();
    // The question is handed over as a function, so the box opens only if the check calls it. An
    // answer other than Yes, closing the box included, counts as no.
    return HighDpiStartup::check(dpiX, switches.restarted || switches.guiAutomation, [] {
        return ModalLoop::message(QMessageBox::Question, nullptr, QStringLiteral("riruDODEVAR"),
                                  QLatin1String(HighDpiStartup::RestartQuestion),
                                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    });
}

// Set once start-up has carried out "--delete-db", "--decrypt-db" and the
// hand-over ("--quit"): a restart after that point must not repeat them.
ProgramArguments::OneOffOrders oneOffOrders = ProgramArguments::OneOffOrders::Pending;

// The handler writes to [1], the notifier reads from [0]. -1 stands for closed, and
// quitOnSignals() takes a [0] of 0 or more as a pair already in use.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls are allowed: write() is one, while
// logging or calling into Qt is not.
void onQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// The signals' way into the event loop, for as long as it exists.
class QuitSignalNotifier : public QSocketNotifier
{
public:
    QuitSignalNotifier() : QSocketNotifier(signalPipe[0], QSocketNotifier::Read) {}
    ~QuitSignalNotifier() override
    {
        // The default actions come back before the descriptors close; otherwise a late signal
        // would make the handler write to a closed, or since reused, descriptor.
        struct sigaction action
        {
        };
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
        setEnabled(false);
        for (int& end : signalPipe) {
            ::close(end);
            // With both ends at -1 again, quitOnSignals() can open a new pair.
            end = -1;
        }
    }
};

} // namespace

// The signals are caught only as long as the returned object lives, so the caller must hold on to
// it. Null means that nothing was installed and the signals keep the action they had.
std::unique_ptr<QObject> quitOnSignals(KivoApplication& application)
{
    if (signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        QLOG_ERROR() << "SIGTERM and SIGINT end the program at once: no pipe for them";
        return nullptr;
    }
    auto notifier = std::make_unique<QuitSignalNotifier>();
    // Each activation takes one byte. If two signals came in, the second byte keeps the socket
    // readable and the notifier fires again.
    QObject::connect(notifier.get(), &QSocketNotifier::activated, &application, [&application] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(signalPipe[0], &byte, 1);
        QLOG_SUPPO() << "Quitting on a signal";
        // A signed-in user, or a login under way, is logged out on the server first.
        if (application.loginState() == KivoApplication::LoggedIn ||
            application.loginState() == KivoApplication::LoggingIn)
            application.logoutAndQuit();
        else
            application.quit();
    });
    struct sigaction action
    {
    };
    // Installed last, when the pair and its reader exist, so the handler has a valid end to write
    // to from its first call.
    action.sa_handler = &onQuitSignal;
    // System calls that the signal interrupts are resumed where the system allows it, rather than
    // failing with EINTR in code that doesn't expect it.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return notifier;
}

int actualMain(int argc, char** argv)
{
    DrMinGW::earlyHook();
    KivoApplication::setApplicationAndOrganizationNames();
    const QStringList arguments =
        ProgramArguments::withCommandLineFiles(ProgramArguments::fromArgv(argc, argv));
    if (arguments.size() > 1)
        QLOG_SUPPO() << "Arguments:" << qUtf8Printable(forLog(arguments.mid(1)));
    const QString logPath = AppLogging::configureLogging(arguments.size(), arguments);
    logBanner(arguments);

    const CommandLineParser::Result parsed = CommandLineParser::parse(arguments);
    CommandLineOptions options = parsed.options;
    const StartupSwitches& switches = parsed.switches;
    // Answered before the application object is built, so the help text needs no window system.
    if (switches.help) {
        std::fputs(qUtf8Printable(CommandLineParser::helpText()), stdout);
        return 0;
    }
    if (switches.enableDebugLog)
        LogUtil::addDebugDestination();
    logSystem();
    // Has to come before the application object, as Qt reads its high-DPI settings while that is
    // constructed.
    HighDpiStartup::applyBeforeApplication(switches);
    // Without a window system there is no OpenGL: the QML sheets draw in software.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");

    KivoApplication application(argc, argv);
    // Declared after the application and so destroyed before it, on every return below: the
    // notifier's connection refers to that object.
    const std::unique_ptr<QObject> signalNotifier = quitOnSignals(application);
    application.logOpenGLConfiguration();
    // The command line goes first; the stored setting is asked only when the option isn't given
    // there.
    if (!options.multipleInstances)
        options.multipleInstances = KivoApplication::isAllowMultipleInstancesRegistrySetting();
    application.setCommandLineOptions(options);
    if (!options.webServer.isEmpty())
        application.setWebServerAddress(options.webServer);
    application.setLogPath(logPath);

    const HighDpiStartup::Outcome dpi = checkHighDpi(switches);
    // Returns while oneOffOrders is still Pending, so the restart is told that the orders have yet
    // to be carried out.
    if (dpi == HighDpiStartup::Outcome::Restart)
        return ProgramArguments::RestartExitCode;

    // Queued signals copy their arguments by registered type, so these lists are registered before
    // the event loop runs.
    qRegisterMetaType<QList<KivoUser>>("QList<KivoUser>");
    qRegisterMetaType<QStringList>("QStringList");

    // A restart from here on is told that the orders are done. If both switches are given, the
    // deletion comes before the decryption.
    oneOffOrders = ProgramArguments::OneOffOrders::CarriedOut;
    if (switches.deleteDb)
        application.deleteDatabaseFile();
    if (switches.decryptDb) {
        const QString written = Database::decryptDatabaseToPlaintext(switches.decryptDbInput, options.dbKey,
                                                                     switches.decryptDbOutput);
        QLOG_SUPPO() << "Database decrypted to plain text:" << (written.isEmpty() ? "no" : "yes");
    }
    // -1 means that no port was asked for.
    if (options.apiPort != -1)
        application.startApiServer(options.apiPort);

    // Comes before the first window, so an instance that ends here shows no splash screen.
    if (InstanceHandOver::run(application, options, switches) == InstanceHandOver::Outcome::Exit)
        return 0;

    if (switches.logViewer)
        application.showLogViewer();
    else
        application.showSplashScreen(
            true, dpi == HighDpiStartup::Outcome::Note ? QLatin1String(HighDpiStartup::RestartNote) : QString());
    const int code = application.exec();
    // A wanted restart goes before the event loop's own code, which is then dropped.
    if (application.isNeedsRestart()) {
        QLOG_SUPPO() << "Program will restart now";
        return ProgramArguments::RestartExitCode;
    }
    QLOG_SUPPO() << "Program exited with return code" << code;
    return code;
}

int qMain(int argc, char** argv)
{
    // The application object is local to actualMain(), so by the time this returns it is destroyed
    // and the signal pair closed; only then does a restart begin.
    const int code = actualMain(argc, argv);
    if (code != ProgramArguments::RestartExitCode)
        return code;
    // The arguments are read from argv again, without what withCommandLineFiles() made of them;
    // the new run does that step itself.
    const bool restarted = ProgramArguments::restart(ProgramArguments::fromArgv(argc, argv), oneOffOrders);
    // Gives log lines still queued, those of the restart among them, a limited time to be written
    // before the process ends.
    QsLogging::Logger::instance().waitForQueuedLines(5000);
    return restarted ? 0 : 1;
}
