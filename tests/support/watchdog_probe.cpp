// A child program for the GUI-thread watchdog: its GUI thread answers the
// watchdog's pings as the application object does, then blocks in
// kivoProbeBlockTheGuiThread for the time given, then ends once it has
// answered a ping the watchdog sent after the block (the answers to pings
// sent during the block, which log "Restored", come before it). The
// watchdog's log lines go to stdout as "log: ...", the stack dump to the log
// folder given.
//
//   watchdog_probe <log folder> <block time-out ms> <block ms>

#include "debug/UiThreadMonitor.h"
#include "qslog/QsLog.h"
#include "qslog/QsLogDest.h"
#include "util/DrMinGW.h"
#include "util/platform/Clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdlib>
#include <iostream>

namespace {

void printLogLine(const QString& message, QsLogging::Level)
{
    std::cout << "log: " << message.toStdString() << std::endl;
}

} // namespace

// Exported (the program links with -rdynamic) so that the dump names it. It
// spins rather than sleeps: the dump's signal would cut a sleep short.
extern "C" __attribute__((noinline)) void kivoProbeBlockTheGuiThread(int ms)
{
    QElapsedTimer timer;
    timer.start();
    volatile unsigned long long spins = 0;
    while (timer.elapsed() < ms)
        spins = spins + 1;
}

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    QCoreApplication app(argc, argv);
    QsLogging::Logger::instance().setLoggingLevel(QsLogging::SupportLevel);
    QsLogging::Logger::instance().addDestination(
        QsLogging::DestinationFactory::MakeFunctorDestination(&printLogLine));
    if (!DrMinGW::configure(QString::fromLocal8Bit(argv[1]), QString(), QString()))
        return 3;
    const int blockMs = std::atoi(argv[3]);

    UiThreadMonitor monitor;
    monitor.setBlockTimeout(std::atoi(argv[2]));
    int answered = 0;
    // On the watchdog's clock, which stamps its pings.
    qint64 unblockedAt = -1;
    QObject::connect(
        &monitor, &UiThreadMonitor::ping, &app,
        [&](const QDateTime& time) {
            monitor.pong(time);
            ++answered;
            if (unblockedAt >= 0 && time.toMSecsSinceEpoch() > unblockedAt)
                app.quit();
        },
        Qt::QueuedConnection);
    monitor.start();

    // The block starts once the watchdog has heard the thread answer.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (answered == 0)
            return;
        poll.stop();
        kivoProbeBlockTheGuiThread(blockMs);
        unblockedAt = platform::bootClockMilliseconds();
        std::cout << "unblocked" << std::endl;
        // Pings come about once a second; this only bounds a watchdog that stopped.
        QTimer::singleShot(5000, &app, &QCoreApplication::quit);
    });
    poll.start(20);
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    app.exec();

    monitor.quit();
    monitor.wait(5000);
    QsLogging::Logger::instance().waitForQueuedLines(5000);
    std::cout << "answered " << answered << std::endl;
    return 0;
}
