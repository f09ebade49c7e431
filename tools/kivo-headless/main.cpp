// kivo-headless: one session of the client without the GUI, for developers
// and the end-to-end test. Not part of the product.
//
//   kivo-headless --data-dir <folder> --web-server <url> --sip-server <[transport://]host[:port]>
//                 --prefill-username <e-mail> --prefill-password <password>
//                 [--ca-file <pem>] [--sip-hosts-file <hosts>] [--send <kivo id> <text>]...
//                 [--run-for <seconds>] [--stdin] [--mark-read]
//                 [--sip-registration-expiry <s>] [--sip-retry-ms <ms>] [--sip-timer-t1 <ms>]
//                 [other options of the program]
//
// Every event is one JSON object per line on stdout: "event" names it, "t"
// is the time in ms since 1970 and "cpu_ms" the process's CPU time so far.
// Events: logged-in (kivo_id), login-failed (code, error), registered,
// registration-failed (code), unregistered, message-sent (local_id, uuid,
// requested_t: when the send was asked for),
// send-failed, delivery-status (uuid, status, code), message-received (uuid,
// from, conversation, text, time), logout-ordered (message: the service's
// change notification "logout", or the user's changed e-mail or key; the
// session logs out after it), logged-out. The service's change notifications
// are carried out as in the program; a lock or wipe order ("device") holds
// back the later ones, but kivo-headless neither locks nor wipes anything:
// both belong to the program's windows. The messages of --send go
// out once SIP registered and the contact list came. With --stdin it also
// takes commands, one per line: "send <kivo id> <text>", "send-file <kivo id>
// <path> [text]" (once registered and the contact list came), "read <uuid>",
// "ack <uuid>", "logout"; the end of stdin
// logs out. It logs out after --run-for seconds from login, or on SIGINT or
// SIGTERM. Exit code 0 after a clean logout, 2 after a failed
// login, 1 for a bad command line, 3 when another kivo-headless holds the
// data folder (the event "data-dir-in-use" says so; nothing else happens).

#include "HeadlessRun.h"

#include "startup/AppLogging.h"
#include "startup/CommandLineParser.h"
#include "util/SettingsHelper.h"
#include "util/UiThread.h"
#include "util/platform/NamedLock.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv)
{
    SettingsHelper::setApplicationAndOrganizationNames();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));

    HeadlessRun::Options options;
    QString error;
    if (!HeadlessRun::takeOwnOptions(&arguments, &options, &error)) {
        std::fprintf(stderr, "kivo-headless: %s\n", qPrintable(error));
        return 1;
    }
    if (options.help) {
        std::fputs(qUtf8Printable(HeadlessRun::helpText()), stdout);
        return 0;
    }
    AppLogging::configureLogging(arguments.size(), arguments);
    // Before anything opens the folder's databases or settings.
    platform::NamedLock dataFolder;
    const QString folder =
        SettingsHelper::dataDir().isEmpty() ? SettingsHelper::roamingDirPath() : SettingsHelper::dataDir();
    if (!HeadlessRun::holdDataFolder(folder, &dataFolder))
        return HeadlessRun::DataFolderInUseExitCode;
    const CommandLineParser::Result parsed = CommandLineParser::parse(arguments);
    options.session.webServer = parsed.options.webServer;
    options.session.sipServer = parsed.options.sipServer;
    options.session.disableSipTls = parsed.options.disableSipTls;
    options.session.disableSip = parsed.options.disableSip;
    options.session.ignoreSslErrors = parsed.options.ignoreSslErrors;
    options.session.disableNetwork = parsed.options.disableNetwork;
    options.session.skipUserSessionMutex = parsed.options.skipUserSessionMutex;
    options.session.multipleInstances = parsed.options.multipleInstances;
    options.session.forceNetworkLogin = parsed.options.forceNetworkLogin;
    options.session.disableKivoStor = parsed.options.disableKivoStor;
    options.session.logPlainTextSipMessage = parsed.options.logPlainTextSipMessage;
    options.session.sipLogFile = parsed.options.sipLogFile;
    options.session.userName = parsed.options.prefillUsername;
    options.session.password = parsed.options.prefillPassword;
    if (options.session.userName.isEmpty() || options.session.password.isEmpty()) {
        std::fprintf(stderr, "kivo-headless: --prefill-username and --prefill-password are needed\n");
        return 1;
    }

    QCoreApplication app(argc, argv);
    GuiThread poster;

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        std::fprintf(stderr, "kivo-headless: cannot make the signal pipe\n");
        return 1;
    }
    HeadlessRun run(options);
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &run, &HeadlessRun::stop);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    QObject::connect(&run, &HeadlessRun::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    run.start();
    app.exec();
    return run.exitCode();
}
