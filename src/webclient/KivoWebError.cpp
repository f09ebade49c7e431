/*
 * Turns the outcome of a web call into codes and readable text. fromMap takes the code and message
 * from a server's error object and leaves the status at 200, which is why isSuccess, errorCode and
 * toString weigh jsonError as well as the status.
 */
#include "webclient/KivoWebError.h"

KivoWebError KivoWebError::fromMap(const QVariantMap& map)
{
    const QString errorKey = QStringLiteral("Error");
    const QVariantMap object = map.contains(errorKey) ? map.value(errorKey).toMap() : map;
    KivoWebError error;
    const QString codeKey = QStringLiteral("error_code");
    const QString messageKey = QStringLiteral("error_msg");
    if (!object.contains(codeKey) && !object.contains(messageKey))
        return error;
    bool isNumber = false;
    const int code = object.value(codeKey).toInt(&isNumber);
    // A code of 17 is kept; "abc", 0 or an absent code becomes -1, so the result cannot pass for
    // success.
    error.jsonError = isNumber && code != 0 ? code : UnnumberedServerError;
    error.message = object.value(messageKey).toString();
    return error;
}

int KivoWebError::networkError() const
{
    return status <= 0 && status != InvalidReplyStatus && status != LocalStoreFailedStatus ? status : 0;
}

int KivoWebError::httpStatus() const
{
    return status >= 0 ? status : 0;
}

int KivoWebError::errorCode() const
{
    if (jsonError != 0)
        return jsonError;
    // 204 is returned as 204 although isSuccess() accepts it, so a non-zero result alone does not
    // mean failure.
    if (status != 0 && status != 200)
        return status;
    return 0;
}

bool KivoWebError::isSuccess() const
{
    return jsonError == 0 && (status == 0 || (status >= 200 && status <= 299));
}

QString KivoWebError::toString() const
{
    // A message is never hidden behind "Success": whoever set one reports a failure.
    if (isSuccess() && message.isEmpty())
        return QStringLiteral("Success");
    if (jsonError != 0)
        return (message.isEmpty() ? QStringLiteral("JSON error") : message) +
               QStringLiteral(" (code %1)").arg(jsonError);
    if (!message.isEmpty())
        return message;
    // Tested before the range check below, which -1000 would also meet and print as network error
    // 0.
    if (status == InvalidReplyStatus)
        return QStringLiteral("Webserver error. Invalid message (validation failed)");
    if (status <= 0)
        return QStringLiteral("Network error: %1").arg(networkError());
    return QStringLiteral("HTTP error: %1").arg(httpStatus());
}
