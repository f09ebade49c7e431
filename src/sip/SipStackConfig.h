#pragma once

#include "sip/SipTransport.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

// What a SIP stack is made with: its transport and the texts it puts on
// every message it writes.
struct SipStackConfig
{
    SipTransport transport;
    // Local address to listen on; empty: toward the proxy only (see
    // SipStack::localPort()).
    QString bindAddress;
    QByteArray userAgent;
    // Methods named in the Allow header of registrations and OPTIONS answers.
    QList<QByteArray> allowedMethods{"MESSAGE", "NOTIFY", "OPTIONS"};
    // TLS: file or folder of trusted root certificates; empty: the system's
    // store. The server's certificate is always checked against them and
    // against the proxy's host name.
    QString tlsRootCertificates;
    // A hosts file consulted before DNS; empty: the system's resolver only.
    QString dnsHostsFile;
    // SIP timer T1 (RFC 3261): the first retransmission over UDP; a request
    // unanswered for 64 × T1 ends with 408.
    int timerT1Ms = 500;
    // The largest body kept of a received message (headers come on top); a
    // larger one is read past, and a request with it answered 413. Ten times
    // the largest chat message (20000 characters, encrypted in RSA blocks
    // and in Base64, about 100 KB), room for the service's bulk
    // notifications.
    qint64 maxBodyBytes = 1024 * 1024;
    // TCP: connections others open to the stack. Only the proxy's hosts get
    // one, and no more than this many at once; the proxy answers over the
    // connection the stack opened, so a few are room enough.
    int maxInboundConnections = 4;
    // TCP: time an incoming connection has to deliver its first whole
    // message (keep-alives do not count) before it is closed.
    int firstMessageDeadlineMs = 1000;
    // Stack log lines below this level are not written: 0 debug, 1 messages
    // (every SIP message in full), 2 warnings, 3 errors, 4 nothing but fatal.
    int logLevel = 3;
    // Receives the stack's log lines, on the worker thread.
    std::function<void(int level, const QByteArray& text)> logSink;
    // Sees every request and response the stack receives (before any hook)
    // or sends, on the worker thread. It must not block. `text` prints the
    // message as the stack does: printing is a good part of a message's
    // cost, so only an observer that keeps the text calls it.
    using TrafficText = std::function<QByteArray()>;
    using TrafficObserver = std::function<void(bool sent, bool isRequest, const TrafficText& text)>;
    TrafficObserver trafficObserver;
};
