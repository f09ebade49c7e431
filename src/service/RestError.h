#pragma once

#include <QString>

// The outcome of one request of the REST client base. A failure is any of: a
// network error (4 when the client gave up waiting), an HTTP status outside
// 200 to 299, an error code of the service's API, or a client-side failure
// (1 the reply had the wrong content type, 2 its JSON could not be parsed).
struct RestError
{
    enum ApplicationError { NoApplicationError = 0, WrongContentType = 1, InvalidJson = 2 };

    int networkError = 0;
    int httpStatus = 0;
    int apiError = 0;
    int applicationError = 0;
    QString message;
    unsigned requestId = 0;

    bool isError() const;
    explicit operator bool() const { return isError(); }
    // Outside 200 to 299; a missing status (0) counts.
    bool isHttpError() const;
    bool isApiError() const { return apiError != 0; }
    bool isApplicationError() const { return applicationError != 0; }

    // "message; API error code: N, HTTP status: N, Network error: N", each
    // part only where it applies.
    QString toString() const;
};
