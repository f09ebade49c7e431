/*
 * A log destination without state of its own: always valid, with nothing to flush.
 */
#pragma once

#include "qslog/QsLogDest.h"

namespace QsLogging {

class DebugOutputDestination : public Destination
{
public:
    void write(const QString& message, Level level) override;
    bool isValid() override { return true; }
    void flush() override {}
};

} // namespace QsLogging
