#pragma once

#include "service/BaseRestClient.h"

#include <QHash>
#include <QObject>

#include <cstdint>
#include <functional>

class QNetworkReply;
class QTimer;

// The time-out watch over a client's requests: a request without a byte in
// either direction for longer than the limit, or running longer than its own
// whole-request limit however it trickles, is marked timed out
// (BaseRestClient::TimedOutProperty) and handed to `expire` at the next
// check, which aborts it. Lives on the client's thread.
class RequestTimeoutWatch : public QObject
{
    Q_OBJECT

public:
    using Expire = std::function<void(QNetworkReply* reply)>;

    // Checks every 10 seconds for requests quiet for 120 seconds.
    explicit RequestTimeoutWatch(Expire expire, QObject* parent = nullptr);

    // The reply is watched from now on; with `maxTotalMs` > 0 it may last that
    // long in all.
    void watch(QNetworkReply* reply, int maxTotalMs = 0);
    // The reply moved a byte; a reply not watched stays so.
    void touch(QNetworkReply* reply);
    void forget(QNetworkReply* reply);
    void forgetAll();

    void setLimit(int limitMs, int checkIntervalMs);
    // The clock request ages are measured on, read as BaseRestClient's watch
    // reads its own; an empty one is the steady clock.
    void setClock(BaseRestClient::ActivityClock clock) { m_clock = std::move(clock); }

    // One check; the timer's.
    void check();

private:
    std::int64_t now() const;

    Expire m_expire;
    BaseRestClient::ActivityClock m_clock;
    struct Watched
    {
        std::int64_t lastActivity = 0; // when it last moved a byte, on m_clock's scale
        std::int64_t started = 0;
        int maxTotalMs = 0; // 0: no whole-request limit
    };
    QHash<QNetworkReply*, Watched> m_watched;
    QTimer* m_timer;
    int m_limitMs = 120000;
};
