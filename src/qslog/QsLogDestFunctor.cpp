/*
 * Forwards log lines to whichever target the constructor chose: a function pointer or a connected
 * receiver.
 */
#include "qslog/QsLogDestFunctor.h"

namespace QsLogging {

FunctorDestination::FunctorDestination(LogFunction function) : m_logFunction(function) {}

FunctorDestination::FunctorDestination(QObject* receiver, const char* member)
{
    // The signature is matched as text at run time, so member must come from SLOT() or SIGNAL().
    connect(this, SIGNAL(logMessageReady(QString, int)), receiver, member, Qt::QueuedConnection);
}

void FunctorDestination::write(const QString& message, Level level)
{
    if (m_logFunction)
        m_logFunction(message, level);
    if (level > TraceLevel)
        emit logMessageReady(message, level);
}

} // namespace QsLogging
