#pragma once

#include "service/BaseRestClient.h"
#include "webclient/WebClient.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>

namespace kivo::test {

// Times a web client's requests out when the test says so, never because an
// answer was slow on a loaded machine: the client's time-out watch reads a
// clock that moves only in expire(). Timed-out replies are counted as the
// client aborts them, within the same turn of the event loop in which it
// sends any retry, so a test can move the clock exactly as long as the request
// it wants timed out is still open and leave the retry's clock alone. Serves
// the desktop web client and the REST client base alike.
class RequestTimeouts
{
public:
    explicit RequestTimeouts(WebClient& client, int checkIntervalMs = 20)
    {
        client.setRequestTimeout(LimitMs, checkIntervalMs);
        client.setActivityClock(clock());
        watch(client.findChild<QNetworkAccessManager*>(QString(), Qt::FindDirectChildrenOnly));
    }
    explicit RequestTimeouts(BaseRestClient& client, int checkIntervalMs = 20)
    {
        client.setRequestTimeout(LimitMs, checkIntervalMs);
        client.setActivityClock(clock());
        watch(client.networkAccessManager());
    }
    RequestTimeouts(const RequestTimeouts&) = delete;
    RequestTimeouts& operator=(const RequestTimeouts&) = delete;

    // Every open request passes the limit at the client's next check. Called
    // again while a request that must time out is still open (its upload
    // progress may have counted as activity after the last move), it moves
    // the clock again.
    void expire() { advance(LimitMs + 1); }
    // Moves the clock by `ms`; a request with any activity since (for the
    // REST client base: sent since) stays alive as long as `ms` is within the limit.
    void advance(int ms) { *m_now += ms; }

    // Requests the client has aborted as timed out so far.
    int timedOut() const { return m_timedOut; }

    // The limit the client is given; only expire() and advance() bring a request near it.
    static constexpr int LimitMs = 1000;

private:
    BaseRestClient::ActivityClock clock() const
    {
        const std::shared_ptr<std::atomic<std::int64_t>> now = m_now;
        return [now] { return now->load(); };
    }

    void watch(QNetworkAccessManager* manager)
    {
        if (!manager) {
            ADD_FAILURE() << "the web client has no access manager to watch";
            return;
        }
        QObject::connect(manager, &QNetworkAccessManager::finished, &m_context, [this](QNetworkReply* reply) {
            if (reply->property(BaseRestClient::TimedOutProperty).toBool())
                ++m_timedOut;
        });
    }

    std::shared_ptr<std::atomic<std::int64_t>> m_now = std::make_shared<std::atomic<std::int64_t>>(0);
    QObject m_context; // ends the connection with the helper
    int m_timedOut = 0;
};

} // namespace kivo::test
