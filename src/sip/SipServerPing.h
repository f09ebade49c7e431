#pragma once

#include "sip/SipTransport.h"

#include <QByteArray>
#include <QString>

// The keep-alive text "\r\n\r\n" sent to a SIP server outside any stack,
// to learn whether it can be reached: one datagram over UDP, a new
// connection over TCP, a new TLS connection over TLS, whose server
// certificate is verified against the trusted roots and the host. Every
// wait is bounded by the time given.
class SipServerPing
{
public:
    enum Result { Sent, Unresolved, Failed };

    // Sent: the 4 bytes went out. Otherwise the reason is in error: the host
    // cannot be resolved, or the server cannot be reached or, over TLS, not
    // be trusted.
    static Result send(const QByteArray& host, quint16 port, const SipTransport& transport,
                       const QString& tlsRootCertificates, int timeoutMs, QString* error);
};
