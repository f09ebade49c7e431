#include "core/OpenSslError.h"

#include "duvoz/duvoz/crypto/KxOpenSslError.h"
#include "qslog/QsLog.h"

namespace core {

void OpenSslError::logAndClearError(const char* text)
{
    kx::OpenSslError::drain([text](unsigned long code, const std::string& description, int position) {
        QLOG_ERROR() << text << code << description.c_str() << "level:" << position;
    });
}

QString OpenSslError::getAndClearError(const char* text)
{
    QString result;
    kx::OpenSslError::drain([&](unsigned long code, const std::string& description, int position) {
        if (position > 0)
            result += QLatin1Char('\n');
        result += QStringLiteral("%1 %2 %3level: %4")
                      .arg(QLatin1String(text))
                      .arg(code)
                      .arg(QString::fromStdString(description))
                      .arg(position);
    });
    return result;
}

void OpenSslError::clear()
{
    kx::OpenSslError::clear();
}

} // namespace core
