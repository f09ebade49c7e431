#pragma once

#include <QString>

// The outcome of a desktop web call, handed to callbacks. `status` is the HTTP
// status when positive and a negated network error when negative; a server
// error is status 200 with its error code in `jsonError`. A call starts from
// status 200, no JSON error and no message: success.
struct KivoWebError
{
    KivoWebError() = default;
    explicit KivoWebError(int status) : status(status) {}
    KivoWebError(int jsonError, const QString& message) : jsonError(jsonError), message(message) {}

    int status = 200;
    int jsonError = 0;
    QString message;
};
