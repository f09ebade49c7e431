#pragma once

#include "HttpMessage.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kivo::test {

// A scripted misbehaviour of the test service for one request of an
// operation, in place of the operation's own answer.
struct Fault
{
    enum Kind { Response, Silence, Hold };

    // An error status with the service's error envelope as the body.
    static Fault httpStatus(int status);
    // A 200 reply whose envelope carries {"error_code", "error_msg"}.
    static Fault jsonError(int code, const QString& message);
    // No answer at all: the connection stays open until the service stops.
    static Fault silence();
    // No answer until TestService::releaseHeld, which sends the operation's
    // own answer then: a reply that arrives late, exactly when a test wants it.
    static Fault hold();
    // A redirect; `location` may be relative ("/echo/next?b=2") or absolute.
    static Fault redirect(int status, const QString& location);
    // An HTML page with status 200, as a captive portal or a proxy sends it.
    static Fault html(const QByteArray& page = "<html><body>Service unavailable</body></html>");
    static Fault invalidJson(const QByteArray& body = "{\"Message\": {\"Data\": ");
    static Fault raw(int status, const QByteArray& contentType, const QByteArray& body);

    // The answer; nothing for silence and hold.
    std::optional<HttpResponse> response() const;

    Kind kind = Response;
    HttpResponse answer;
};

} // namespace kivo::test
