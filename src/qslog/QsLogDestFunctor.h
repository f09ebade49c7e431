#pragma once

#include "qslog/QsLogDest.h"

#include <QObject>

namespace QsLogging {

// Hands lines to a function (on the writer thread) or, through a queued
// signal, to a receiver object on its own thread. TRACE lines never reach the
// signal: a receiver that logs on every line must not feed itself.
class FunctorDestination : public QObject, public Destination
{
    Q_OBJECT
public:
    using LogFunction = void (*)(const QString& message, Level level);

    explicit FunctorDestination(LogFunction function);
    FunctorDestination(QObject* receiver, const char* member);

    void write(const QString& message, Level level) override;
    bool isValid() override { return true; }
    void flush() override {}

signals:
    void logMessageReady(const QString& message, int level);

private:
    LogFunction m_logFunction = nullptr;
};

} // namespace QsLogging
