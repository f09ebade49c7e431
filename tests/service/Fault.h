#pragma once

#include "HttpMessage.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace kivo::test {

// A scripted misbehaviour of the test service for one request of an
// operation, in place of the operation's own answer.
struct Fault
{
    // Shaped: the operation's own answer, delivered as `delivery` says.
    enum Kind { Response, Silence, Hold, Shaped };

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
    // The operation's own answer, `chunkBytes` of its body every `intervalMs`:
    // a slow download that a test can watch, cancel or let trickle.
    static Fault paced(int chunkBytes, int intervalMs);
    // The operation's own answer up to `bodyBytes` of its body, then nothing
    // more on a connection that stays open: a transfer that stalls.
    static Fault stallAfter(qint64 bodyBytes);
    // The same, but the connection is closed after those bytes: a transfer
    // cut short after a good status line.
    static Fault truncateAfter(qint64 bodyBytes);
    // The operation's own answer with its "Message"."Data" passed through
    // `change` first (on the service's thread): a reply with one member
    // changed, or one a test looks at.
    static Fault changedData(std::function<void(QVariantMap&)> change);

    // The answer; nothing for silence and hold.
    std::optional<HttpResponse> response() const;

    Kind kind = Response;
    HttpResponse answer;
    Delivery delivery; // of a Shaped fault
    std::function<void(QVariantMap&)> changeData; // of a Shaped fault
};

} // namespace kivo::test
