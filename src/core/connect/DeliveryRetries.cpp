#include "core/connect/DeliveryRetries.h"

#include <algorithm>

namespace core::connect {

void DeliveryRetries::registered(qint64 nowMs)
{
    m_lastRegistrationMs = nowMs;
    // A clock that went back (another clock set) starts a cycle too.
    const qint64 cycleAge = nowMs - m_cycleStartMs;
    if (!m_lost && cycleAge >= 0 && cycleAge < m_settings.minCycleMs)
        return;
    m_lost = false;
    ++m_cycle;
    m_cycleStartMs = nowMs;
    endPauses();
}

void DeliveryRetries::endPauses()
{
    for (Item& item : m_items)
        item.dueAtMs = 0;
}

void DeliveryRetries::endPause(Kind kind, int id)
{
    const auto it = m_items.find(key(kind, id));
    if (it != m_items.end())
        it->dueAtMs = 0;
}

void DeliveryRetries::clockChanged(qint64 nowMs)
{
    m_cycleStartMs = nowMs;
    if (m_lastRegistrationMs >= 0)
        m_lastRegistrationMs = nowMs;
    endPauses();
}

void DeliveryRetries::registrationLost()
{
    m_lost = true;
}

bool DeliveryRetries::isPassing(int status, qint64 nowMs) const
{
    // -1: the stack refused the request (no transport). A proxy hands on a
    // recipient's 5xx as 500 (RFC 3261 16.7), its own unreachable or
    // overloaded next hop as 502 to 504: every 5xx is of the moment.
    if (status == 408 || (status >= 500 && status <= 599) || status == -1)
        return true;
    const qint64 sinceRegistration = nowMs - m_lastRegistrationMs;
    return status == 404 && m_lastRegistrationMs >= 0 && sinceRegistration >= 0 &&
           sinceRegistration < m_settings.notFoundAfterRegistrationMs;
}

void DeliveryRetries::startPause(Item* item, qint64 nowMs) const
{
    qint64 pause = m_settings.firstPauseMs;
    for (int i = 1; i < item->tries && pause < m_settings.longestPauseMs; ++i)
        pause *= 2;
    item->dueAtMs = nowMs + std::min(pause, m_settings.longestPauseMs);
}

bool DeliveryRetries::failed(Kind kind, int id, bool passing, qint64 nowMs)
{
    Item& item = m_items[key(kind, id)];
    ++item.tries;
    // A message or acknowledgement that failed for good reason waits for the
    // loop's next run as it always did; one that failed with the outage, and
    // every status message, pauses, so no run takes it again at once.
    if (passing || kind >= OpenedStatus)
        startPause(&item, nowMs);
    else
        item.dueAtMs = 0;
    if (passing && item.countedCycle == m_cycle)
        return false;
    if (passing)
        item.countedCycle = m_cycle;
    ++item.failures;
    return true;
}

void DeliveryRetries::pause(Kind kind, int id, qint64 nowMs)
{
    Item& item = m_items[key(kind, id)];
    ++item.tries;
    startPause(&item, nowMs);
}

bool DeliveryRetries::isDue(Kind kind, int id, qint64 nowMs) const
{
    const auto it = m_items.constFind(key(kind, id));
    return it == m_items.constEnd() || it->dueAtMs <= nowMs;
}

qint64 DeliveryRetries::nextDueInMs(qint64 nowMs) const
{
    qint64 next = -1;
    for (const Item& item : m_items) {
        if (item.dueAtMs <= nowMs)
            continue;
        const qint64 in = item.dueAtMs - nowMs;
        if (next < 0 || in < next)
            next = in;
    }
    return next;
}

} // namespace core::connect
