#pragma once

#include <QString>

#include <functional>

// How the SIP layer keeps its registration, with the service's values as
// defaults; tests shorten the times and point TLS and name lookups at their
// own server.
struct SipLayerOptions
{
    int registrationExpirySeconds = 600;
    int firstRetryIntervalMs = 10000;
    int retryIntervalMs = 30000;
    int keepAliveIntervalMs = 90000;
    // The registration watchdog and the keep-alive ping of the server.
    int verifyRegistrationIntervalMs = 300000;
    int pingIntervalMs = 300000;
    // The message dump: checked this often, ended with an error after this
    // long without activity.
    int messageDumpCheckIntervalMs = 5000;
    int messageDumpIdleMs = 60000;
    // How long stop() waits for the un-REGISTER and requests in flight.
    int shutdownTimeoutMs = 4000;
    // SIP timer T1; requests unanswered for 64 × T1 end with 408.
    int sipTimerT1Ms = 500;
    // Reports of received requests waiting for the GUI thread beyond which
    // MESSAGE and NOTIFY are answered 503 with Retry-After.
    int maxWaitingReports = 2000;
    // Group and multiparty messages parked until their key opens them: at
    // most this many, this many bytes and this old; the oldest go first.
    int maxParkedMessages = 500;
    qint64 maxParkedBytes = 8 * 1024 * 1024;
    qint64 maxParkedAgeSeconds = 7 * 24 * 3600;
    // A message the chat's key does not open asks the service for the key
    // again at most this often per chat.
    int parkedKeyLookupIntervalMs = 60000;

    // Trusted roots for TLS (file or folder); empty: the system's store.
    QString tlsRootCertificates;
    // A hosts file the stack reads before DNS; empty: DNS only.
    QString dnsHostsFile;
    // Local address the stack listens on; empty: toward the proxy only (over
    // TCP on the local address that leads to it; over UDP on a socket
    // connected to it).
    QString bindAddress;
    // This device's own copy of a MESSAGE it sent (forked back to it by the
    // proxy) is answered unopened and handed no further. Off only where one
    // layer stands in for all of the user's devices (the chat engine's
    // tests, whose second device shares the sender's layer).
    bool answerOwnCopiesUnopened = true;
    // User part of the service's own SIP identity at the server's host: the
    // only sender whose NOTIFYs are taken as the service's.
    QString serviceUser = QStringLiteral("notifier");

    // Milliseconds on a steady clock; null: the process's monotonic clock.
    std::function<qint64()> clock;
    // Milliseconds since 1970 (UTC); null: the system's clock. The minutes of
    // the duplicate table, the server time delta and message expiry read it.
    std::function<qint64()> wallClock;
};
