/*
 * Each factory starts from a default Fault, whose kind is Response, so those that only fill in
 * `answer` leave the kind alone while the others have to set it. response() then hands out the
 * answer for that one kind.
 */
#include "Fault.h"

namespace kivo::test {

Fault Fault::httpStatus(int status)
{
    Fault fault;
    // The status doubles as the error code: httpStatus(503) sends status 503 with an "error_code"
    // of "503" in the body.
    fault.answer = HttpResponse::error(status, QStringLiteral("Scripted HTTP status %1").arg(status), status);
    return fault;
}

Fault Fault::jsonError(int code, const QString& message)
{
    Fault fault;
    // The status stays at error()'s default of 200, so the failure shows only in the envelope.
    fault.answer = HttpResponse::error(code, message);
    return fault;
}

Fault Fault::silence()
{
    Fault fault;
    fault.kind = Silence;
    return fault;
}

Fault Fault::redirect(int status, const QString& location)
{
    Fault fault;
    fault.answer = HttpResponse::raw(status, "text/plain", "redirected");
    fault.answer.headers.append(qMakePair(QByteArray("Location"), location.toUtf8()));
    return fault;
}

Fault Fault::html(const QByteArray& page)
{
    return raw(200, "text/html; charset=UTF-8", page);
}

Fault Fault::invalidJson(const QByteArray& body)
{
    return raw(200, "application/json", body);
}

Fault Fault::raw(int status, const QByteArray& contentType, const QByteArray& body)
{
    Fault fault;
    fault.answer = HttpResponse::raw(status, contentType, body);
    return fault;
}

Fault Fault::hold()
{
    Fault fault;
    fault.kind = Hold;
    return fault;
}

Fault Fault::changedData(std::function<void(QVariantMap&)> change)
{
    Fault fault;
    fault.kind = Shaped;
    fault.changeData = std::move(change);
    return fault;
}

Fault Fault::paced(int chunkBytes, int intervalMs)
{
    Fault fault;
    fault.kind = Shaped;
    fault.delivery.chunkBytes = chunkBytes;
    fault.delivery.intervalMs = intervalMs;
    return fault;
}

Fault Fault::stallAfter(qint64 bodyBytes)
{
    Fault fault;
    fault.kind = Shaped;
    fault.delivery.cutAfterBodyBytes = bodyBytes;
    return fault;
}

Fault Fault::truncateAfter(qint64 bodyBytes)
{
    // Takes the kind Shaped and the cut position from stallAfter; only what happens after the cut
    // differs.
    Fault fault = stallAfter(bodyBytes);
    fault.delivery.closeAfterCut = true;
    return fault;
}

std::optional<HttpResponse> Fault::response() const
{
    // A Shaped fault gives nothing here either, as its factories leave `answer` unfilled.
    if (kind != Response)
        return std::nullopt;
    return answer;
}

} // namespace kivo::test
