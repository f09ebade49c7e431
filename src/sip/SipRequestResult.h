#pragma once

#include <QByteArray>

// The final status of a request sent with SipStack::sendRequest: the
// response code, 408 when no answer came in time, 503 when the transport
// failed, notSent when nothing went out (the reason says why; the Call-ID is
// the one asked for). A 401 or 407 challenge is answered once with the
// account's credentials; only a second one is final.
struct SipRequestResult
{
    static constexpr int notSent = -1;

    QByteArray method;
    QByteArray callId;
    QByteArray targetUri;
    int statusCode = 0;
    QByteArray reason;
    // The body the request was sent with.
    QByteArray body;
    void* userData = nullptr;
};
