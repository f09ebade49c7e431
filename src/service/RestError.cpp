/*
 * Combines the network, HTTP, API and client-side codes of one outcome into a failure test and a
 * one-line text.
 */
#include "service/RestError.h"

namespace {

bool isSuccessStatus(int status)
{
    return status >= 200 && status <= 299;
}

void append(QString* text, const QString& separator, const QString& part)
{
    if (!text->isEmpty())
        *text += separator;
    *text += part;
}

} // namespace

bool RestError::isError() const
{
    // A status of 0 is no failure here, although isHttpError() counts it: with all codes 0 this
    // returns false, yet toString() adds "HTTP status: 0".
    return networkError != 0 || (httpStatus != 0 && !isSuccessStatus(httpStatus)) || apiError != 0 ||
           applicationError != 0;
}

bool RestError::isHttpError() const
{
    return !isSuccessStatus(httpStatus);
}

QString RestError::toString() const
{
    QString text = message;
    if (apiError != 0)
        append(&text, QStringLiteral("; "), QStringLiteral("API error code: %1").arg(apiError));
    if (isHttpError())
        append(&text, QStringLiteral(", "), QStringLiteral("HTTP status: %1").arg(httpStatus));
    if (networkError != 0)
        append(&text, QStringLiteral(", "), QStringLiteral("Network error: %1").arg(networkError));
    return text;
}
