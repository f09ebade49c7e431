// A second process for the tests of what crosses process boundaries: named
// locks, finding and ending copies of a program, settings that only hold
// before the application object exists, the device identity of a run, and
// crash reports. It talks line by line on stdin/stdout and ends when its
// stdin closes (or, for a crash, of its signal), so it never outlives a test.

#include "duvoz/duvoz/util/KxDevice.h"
#include "qslog/QsLog.h"
#include "util/DrMinGW.h"
#include "util/DragAndDropUtil.h"
#include "util/InterprocessMutex.h"
#include "util/MachineId.h"
#include "util/OsVersion.h"
#include "util/ProcessUtil.h"
#include "util/SettingsHelper.h"
#include "util/WindowsUtil.h"
#include "util/platform/MachineGuid.h"
#include "util/platform/Processes.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/ptrace.h>
#include <unistd.h>

namespace {

void say(const std::string& line)
{
    std::cout << line << std::endl;
}

const char* yesNo(bool value)
{
    return value ? "true" : "false";
}

void printLogLine(const QString& message, QsLogging::Level)
{
    say("log: " + message.toStdString());
}

void waitForStdinToClose()
{
    std::string line;
    while (std::getline(std::cin, line)) {
    }
}

// "open true|false" at once, then obeys "open" and "close" lines.
int holdLock(const QString& name)
{
    InterprocessMutex mutex;
    say(std::string("open ") + yesNo(mutex.open(name)));
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "open") {
            say(std::string("open ") + yesNo(mutex.open(name)));
        } else if (line == "close") {
            mutex.close();
            say("closed");
        }
    }
    return 0;
}

int killOthers(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QsLogging::Logger::instance().setLoggingLevel(QsLogging::SupportLevel);
    QsLogging::Logger::instance().addDestination(
        QsLogging::DestinationFactory::MakeFunctorDestination(&printLogLine));
    const bool result = ProcessUtil::killAnotherInstance(qint64(::getpid()));
    QsLogging::Logger::instance().waitForQueuedLines(10000);
    say(std::string("killed ") + yesNo(result));
    return 0;
}

int dpi(int argc, char** argv)
{
    const bool before = WindowsUtil::setProcessDpiAwareness(WindowsUtil::NotAware);
    QCoreApplication app(argc, argv);
    const bool after = WindowsUtil::setProcessDpiAwareness(WindowsUtil::PerMonitorDpiAware);
    say(std::string("before ") + yesNo(before) + " after " + yesNo(after) + " scaling " +
        yesNo(QCoreApplication::testAttribute(Qt::AA_EnableHighDpiScaling)) + " disabled " +
        yesNo(QCoreApplication::testAttribute(Qt::AA_DisableHighDpiScaling)));
    return 0;
}

// The event forms of the drop helpers need a GUI application.
int drop(int argc, char** argv, const char* url)
{
    QGuiApplication app(argc, argv);
    QMimeData data;
    data.setUrls({QUrl(QString::fromUtf8(url))});
    QDropEvent dropEvent(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QDragEnterEvent enterEvent(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    say("path " + DragAndDropUtil::pathFromDropEvent(&dropEvent).toStdString());
    say(std::string("log-suffix ") +
        yesNo(DragAndDropUtil::isFileWithSuffix(&enterEvent, QStringLiteral(".log"))));
    say(std::string("db-suffix ") +
        yesNo(DragAndDropUtil::isFileWithSuffix(&enterEvent, {"db", "sqlite", "sqlite3"})));
    return 0;
}

// One run's device identity: the machine id file to read, then optional
// "set-id=..." and "set-name=..." overrides given at start-up. Prints what the
// desktop and kxlib see, each read twice, and the run's log lines.
int machineId(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    SettingsHelper::setApplicationAndOrganizationNames();
    QsLogging::Logger::instance().setLoggingLevel(QsLogging::TraceLevel);
    QsLogging::Logger::instance().addDestination(
        QsLogging::DestinationFactory::MakeFunctorDestination(&printLogLine));
    platform::setMachineIdPath(QString::fromUtf8(argv[2]));
    bool idOverridden = false;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (option.rfind("set-id=", 0) == 0) {
            MachineId::setId(QString::fromStdString(option.substr(7)));
            idOverridden = true;
        } else if (option.rfind("set-name=", 0) == 0) {
            MachineId::setName(QString::fromStdString(option.substr(9)));
        }
    }
    const QString id = MachineId::id();
    // Reading afresh would read the sources an override must spare.
    const QString fresh = idOverridden ? QString() : MachineId::getId();
    QsLogging::Logger::instance().waitForQueuedLines(10000);
    say("id " + id.toStdString());
    say("id " + MachineId::id().toStdString());
    if (!idOverridden) {
        say("getId " + fresh.toStdString());
        say("getId " + MachineId::getId().toStdString());
    }
    say("kx-uuid " + kx::Device::uuid());
    say("name " + MachineId::name().toStdString());
    say("kx-name " + kx::Device::name());
    QsLogging::Logger::instance().waitForQueuedLines(10000);
    return 0;
}

// Crash reports: configures them for the folder and report name given
// ("-" for an empty name), says where the report goes, then dies of the signal.
int crash(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString name = std::strcmp(argv[3], "-") == 0 ? QString() : QString::fromUtf8(argv[3]);
    const bool configured = DrMinGW::configure(QString::fromUtf8(argv[2]), name, QStringLiteral("x.dmp"));
    say(std::string("configured ") + yesNo(configured) + " " + DrMinGW::reportPath().toStdString());
    std::raise(std::atoi(argv[4]));
    return 0;
}

// The crash hook of the first start-up step, before any report file is
// named: a fatal signal is reported on the standard error stream, here
// joined to stdout so the test reads both.
int earlyCrash(char** argv)
{
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    DrMinGW::earlyHook();
    say("hooked");
    std::raise(std::atoi(argv[2]));
    return 0;
}

// Whether a debugger is seen, untraced and then traced by the parent (the test).
int debugger()
{
    say(std::string("untraced ") + yesNo(platform::isDebuggerAttached()));
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        say("traceme failed");
        return 0;
    }
    say(std::string("traced ") + yesNo(platform::isDebuggerAttached()));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "wait") {
        say("ready");
        waitForStdinToClose();
        return 0;
    }
    if (mode == "lock" && argc > 2)
        return holdLock(QString::fromUtf8(argv[2]));
    if (mode == "kill-others")
        return killOthers(argc, argv);
    if (mode == "another-instance") {
        say(std::string("another ") + yesNo(OsVersion::isAnotherInstanceRunningOnThisDesktop()));
        return 0;
    }
    if (mode == "dpi")
        return dpi(argc, argv);
    if (mode == "drop" && argc > 2)
        return drop(argc, argv, argv[2]);
    if (mode == "machine-id" && argc > 2)
        return machineId(argc, argv);
    if (mode == "crash" && argc > 4)
        return crash(argc, argv);
    if (mode == "early-crash" && argc > 2)
        return earlyCrash(argv);
    if (mode == "debugger")
        return debugger();
    std::fprintf(stderr,
                 "usage: %s wait | lock NAME | kill-others | another-instance | dpi | drop URL"
                 " | machine-id PATH [set-id=ID] [set-name=NAME] | crash DIR NAME|- SIGNAL"
                 " | early-crash SIGNAL | debugger\n",
                 argv[0]);
    return 2;
}
