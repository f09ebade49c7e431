/*
 * Passes each finished line to standard error, whatever its level.
 */
#include "qslog/QsLogDestConsole.h"

#include "qslog/QsDebugOutput.h"

namespace QsLogging {

void DebugOutputDestination::write(const QString& message, Level)
{
    QsDebugOutput::output(message);
}

} // namespace QsLogging
