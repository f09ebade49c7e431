#include "FuzzTargets.h"

#include "duvoz/duvoz/log/KxLog.h"
#include "qslog/QsLog.h"

namespace kivo::fuzz {

void silenceLogs()
{
    QsLogging::Logger::instance().setLoggingLevel(QsLogging::OffLevel);
    kxlog::Logger::instance().setLevel(7);
}

} // namespace kivo::fuzz
