#include "session/LogLevel.h"

#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "qslog/QsLog.h"
#include "sip/KivoSip.h"

namespace LogLevel {

bool set(int level, KivoSip* sip, Keep keep)
{
    if (level != QsLogging::TraceLevel && level != QsLogging::InfoLevel && level != QsLogging::SupportLevel)
        level = QsLogging::SupportLevel;
    const auto wanted = static_cast<QsLogging::Level>(level);
    QsLogging::Logger& logger = QsLogging::Logger::instance();
    const bool running = logger.loggingLevel() == wanted;
    // A level tester mode set for one run may be the one the user now picks
    // to keep: it is saved although the logger already runs at it.
    const bool saved = keep == Keep::ThisRunOnly || QsLogging::Logger::loadLoggingLevel() == wanted;
    if (running && saved)
        return false;
    logger.setLoggingLevel(wanted);
    kxlog::Logger::instance().setLevel(kxlog::Logger::qsLevelToKxLevel(level));
    if (keep == Keep::Saved)
        kx::SettingsFile::setValue(QsLogging::Logger::loggingLevelSettingsKey(), static_cast<int>(wanted));
    if (sip)
        sip->setLogLevel(level);
    return true;
}

} // namespace LogLevel
