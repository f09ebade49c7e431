/*
 * Writes a line to standard error with a single call, independent of any log.
 */
#include "startup/StandardError.h"

#include <cstdio>

void StandardError::writeLine(const QString& text)
{
    const QByteArray line = text.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}
