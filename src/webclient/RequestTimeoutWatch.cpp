#include "webclient/RequestTimeoutWatch.h"

#include "qslog/QsLog.h"

#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

RequestTimeoutWatch::RequestTimeoutWatch(Expire expire, QObject* parent)
    : QObject(parent), m_expire(std::move(expire)), m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &RequestTimeoutWatch::check);
    m_timer->start(10000);
}

void RequestTimeoutWatch::watch(QNetworkReply* reply, int maxTotalMs)
{
    const std::int64_t at = now();
    m_watched.insert(reply, Watched{at, at, maxTotalMs});
}

void RequestTimeoutWatch::touch(QNetworkReply* reply)
{
    const auto entry = m_watched.find(reply);
    if (entry != m_watched.end())
        entry->lastActivity = now();
}

void RequestTimeoutWatch::forget(QNetworkReply* reply)
{
    m_watched.remove(reply);
}

void RequestTimeoutWatch::forgetAll()
{
    m_watched.clear();
}

void RequestTimeoutWatch::setLimit(int limitMs, int checkIntervalMs)
{
    m_limitMs = limitMs;
    m_timer->start(checkIntervalMs);
}

std::int64_t RequestTimeoutWatch::now() const
{
    return BaseRestClient::activityNow(m_clock);
}

void RequestTimeoutWatch::check()
{
    // A copy: aborting a reply finishes it at once and changes the entries.
    const QHash<QNetworkReply*, Watched> watched = m_watched;
    const std::int64_t at = now();
    const QPointer<RequestTimeoutWatch> self(this);
    for (auto it = watched.constBegin(); it != watched.constEnd(); ++it) {
        if (!self)
            return; // a handler of an aborted reply ended the session
        QNetworkReply* reply = it.key();
        const Watched& entry = it.value();
        const bool quiet = at - entry.lastActivity > m_limitMs;
        // A reply that trickles a byte now and then is never quiet, and would
        // hold one of the few connections to its server for as long as it likes.
        const bool tooLong = entry.maxTotalMs > 0 && at - entry.started > entry.maxTotalMs;
        if ((!quiet && !tooLong) || !m_watched.contains(reply))
            continue;
        QLOG_ERROR() << "Request timed out:" << reply->url().path()
                     << (tooLong ? "(it ran longer than it may in all)" : "(it went quiet)");
        reply->setProperty(BaseRestClient::TimedOutProperty, true);
        m_expire(reply);
    }
}
