// A program start as far as the options and the logging set-up go: the
// arguments are given to the logging set-up, the argument list is logged
// with its secrets masked, the options are parsed, and what the run decided
// is printed as "key value" lines on stdout. Problems go to stderr as in the
// program itself. Used by the startup tests to read real stderr text and
// the files a start writes.

#include "startup/AppLogging.h"
#include "startup/CommandLineParser.h"
#include "qslog/QsLog.h"
#include "util/DrMinGW.h"
#include "util/LogUtil.h"
#include "util/SettingsHelper.h"

#include <QStringList>

#include <iostream>

namespace {

void say(const char* key, const QString& value)
{
    std::cout << key << ' ' << value.toStdString() << std::endl;
}

} // namespace

// As in the program, all of this happens before the application object exists.
int main(int argc, char** argv)
{
    SettingsHelper::setApplicationAndOrganizationNames();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));

    const QString logPath = AppLogging::configureLogging(arguments.size(), arguments);
    QLOG_SUPPO() << "Arguments:"
                 << qUtf8Printable(CommandLineParser::maskedForLog(arguments).join(QLatin1Char(' ')));
    const CommandLineParser::Result parsed = CommandLineParser::parse(arguments);

    say("log-path", logPath);
    say("log-dir", LogUtil::logDir());
    say("data-dir", SettingsHelper::dataDir());
    say("crash-report", DrMinGW::reportPath());
    say("api-port", QString::number(parsed.options.apiPort));
    QsLogging::Logger::instance().waitForQueuedLines(10000);
    QsLogging::Logger::flushInstance();
    return 0;
}
