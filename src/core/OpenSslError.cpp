/*
 * Passes the queued OpenSSL errors on as Qt strings, either to the log or back to the caller.
 * Reading the lines takes them off the queue, so each error is reported once.
 */
#include "core/OpenSslError.h"

#include "duvoz/duvoz/crypto/KxOpenSslError.h"
#include "qslog/QsLog.h"

#include <QStringList>

namespace core {

void OpenSslError::logAndClearError(const char* text)
{
    for (const std::string& line : kx::OpenSslError::takeLines(text))
        QLOG_ERROR().noquote() << QString::fromStdString(line);
}

QString OpenSslError::getAndClearError(const char* text)
{
    QStringList lines;
    for (const std::string& line : kx::OpenSslError::takeLines(text))
        lines << QString::fromStdString(line);
    // With nothing queued, "Cannot read key:" comes back as "Cannot read key".
    if (lines.isEmpty()) {
        // The failure still has to say what failed.
        QString alone = QString::fromUtf8(text);
        if (alone.endsWith(QLatin1Char(':')))
            alone.chop(1);
        return alone;
    }
    return lines.join(QLatin1Char('\n'));
}

void OpenSslError::clear()
{
    kx::OpenSslError::clear();
}

} // namespace core
