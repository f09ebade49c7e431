/*
 * Writes one line to standard error as UTF-8, adding the newline itself.
 */
#include "qslog/QsDebugOutput.h"

#include <cstdio>

void QsDebugOutput::output(const QString& message)
{
    const QByteArray text = message.toUtf8();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fputc('\n', stderr);
}
