#include "FuzzTargets.h"

#include "duvoz/duvoz/log/KxLog.h"
#include "qslog/QsLog.h"

#include <QLoggingCategory>

namespace kivo::fuzz {

void silenceLogs()
{
    QsLogging::Logger::instance().setLoggingLevel(QsLogging::OffLevel);
    kxlog::Logger::instance().setLevel(7);
    // Readers that tell of unreadable input on Qt's debug output (the census
    // records' dates) would print a line per input.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
}

} // namespace kivo::fuzz
