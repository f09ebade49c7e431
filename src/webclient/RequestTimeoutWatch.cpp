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

void RequestTimeoutWatch::watch(QNetworkReply* reply)
{
    m_lastActivity.insert(reply, now());
}

void RequestTimeoutWatch::touch(QNetworkReply* reply)
{
    const auto entry = m_lastActivity.find(reply);
    if (entry != m_lastActivity.end())
        *entry = now();
}

void RequestTimeoutWatch::forget(QNetworkReply* reply)
{
    m_lastActivity.remove(reply);
}

void RequestTimeoutWatch::forgetAll()
{
    m_lastActivity.clear();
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
    const QHash<QNetworkReply*, std::int64_t> lastActivity = m_lastActivity;
    const std::int64_t at = now();
    const QPointer<RequestTimeoutWatch> self(this);
    for (auto it = lastActivity.constBegin(); it != lastActivity.constEnd(); ++it) {
        if (!self)
            return; // a handler of an aborted reply ended the session
        QNetworkReply* reply = it.key();
        if (at - it.value() <= m_limitMs || !m_lastActivity.contains(reply))
            continue;
        QLOG_ERROR() << "Request timed out:" << reply->url().path();
        reply->setProperty(BaseRestClient::TimedOutProperty, true);
        m_expire(reply);
    }
}
