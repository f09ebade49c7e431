#include "session/LogLevel.h"

#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "qslog/QsLog.h"
#include "sip/KivoSip.h"

namespace LogLevel {

namespace {

QsLogging::Level taken(int level)
{
    if (level != QsLogging::TraceLevel && level != QsLogging::InfoLevel && level != QsLogging::SupportLevel)
        return QsLogging::SupportLevel;
    return static_cast<QsLogging::Level>(level);
}

void apply(QsLogging::Level level, KivoSip* sip)
{
    QsLogging::Logger::instance().setLoggingLevel(level);
    kxlog::Logger::instance().setLevel(kxlog::Logger::qsLevelToKxLevel(level));
    if (sip)
        sip->setLogLevel(level);
}

} // namespace

bool set(int level, KivoSip* sip, bool* changed)
{
    const QsLogging::Level wanted = taken(level);
    // A level tester mode set for one run may be the one the user now picks
    // to keep: it is saved although the logger already runs at it.
    const bool running = QsLogging::Logger::instance().loggingLevel() == wanted;
    const bool same = running && QsLogging::Logger::loadLoggingLevel() == wanted;
    if (changed)
        *changed = !same;
    if (same)
        return true;
    // Saved before the SIP layer, which saves it too.
    const bool saved =
        kx::SettingsFile::setValue(QsLogging::Logger::loggingLevelSettingsKey(), static_cast<int>(wanted));
    apply(wanted, sip);
    return saved;
}

bool setForThisRun(int level, KivoSip* sip)
{
    const QsLogging::Level wanted = taken(level);
    if (QsLogging::Logger::instance().loggingLevel() == wanted)
        return false;
    apply(wanted, sip);
    return true;
}

} // namespace LogLevel
