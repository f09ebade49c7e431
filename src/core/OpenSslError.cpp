#include "core/OpenSslError.h"

#include "qslog/QsLog.h"

#include <openssl/err.h>

namespace core {

namespace {

// ERR_error_string without a buffer uses a static one shared by all threads.
QByteArray describe(unsigned long code)
{
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return QByteArray(buffer);
}

} // namespace

void OpenSslError::logAndClearError(const char* text)
{
    int position = 0;
    while (const unsigned long code = ERR_get_error()) {
        QLOG_ERROR() << text << code << describe(code).constData() << "level:" << position;
        ++position;
    }
}

QString OpenSslError::getAndClearError(const char* text)
{
    QString result;
    int position = 0;
    while (const unsigned long code = ERR_get_error()) {
        if (position > 0)
            result += QLatin1Char('\n');
        result += QStringLiteral("%1 %2 %3level: %4")
                      .arg(QLatin1String(text))
                      .arg(code)
                      .arg(QLatin1String(describe(code)))
                      .arg(position);
        ++position;
    }
    return result;
}

void OpenSslError::clear()
{
    ERR_clear_error();
}

} // namespace core
