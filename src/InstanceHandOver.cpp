/*
 * Settles at start whether this process goes on or gives way to one already running. message()
 * turns the flags into a text, and run() delivers it; an undelivered text leads to an attempt to
 * end the other process. The caller acts on the outcome alone: GoOn to continue starting, Exit to
 * stop.
 */
#include "InstanceHandOver.h"

#include "CommandLineOptions.h"
#include "KivoApplication.h"
#include "StartupSwitches.h"
#include "qslog/QsLog.h"
#include "ui/BusyLoginDialog.h"
#include "util/ProcessUtil.h"

#include <QMessageBox>

QString InstanceHandOver::message(bool quit, bool running, bool multipleInstancesPerDesktop)
{
    // Quit is tested first, so message(true, false, true) still gives "quit".
    if (quit)
        return QStringLiteral("quit");
    if (running && !multipleInstancesPerDesktop)
        return QStringLiteral("activate");
    return QString();
}

InstanceHandOver::Outcome InstanceHandOver::run(KivoApplication& application,
                                                const CommandLineOptions& options,
                                                const StartupSwitches& switches)
{
    const QString text = message(switches.quit, application.isRunning(), options.multipleInstancesPerDesktop);
    if (text.isEmpty())
        return Outcome::GoOn;

    // The dialog lives until whichever return is taken, so it can also be the parent of the
    // warning below.
    auto busy = std::make_unique<BusyLoginDialog>();
    busy->open();
    QLOG_SUPPO() << "Attempting to send message to another app instance: " << text;
    const bool sent = application.sendMessage(text, MessageTimeoutMs);
    QLOG_SUPPO() << (sent ? "Successfully" : "Unsuccessfully") << "sent message (" << text
                 << ") to already running instace.";
    if (sent)
        return Outcome::Exit;

    if (ProcessUtil::killAnotherInstance(QCoreApplication::applicationPid())) {
        // The other one is gone with its lock: this start is the instance now.
        application.claimInstance();
        return Outcome::GoOn;
    }
    QMessageBox::warning(busy.get(), QStringLiteral("RiruDODEVAR"),
                         QStringLiteral("There is another instance of the application running that isn't "
                                        "responding.\nLog out or restart the computer to fix this problem."));
    // Logged once the user has closed the warning, which blocks until then.
    QLOG_ERROR() << "Failed to kill unresponsive another instance. Terminating";
    return Outcome::Exit;
}
