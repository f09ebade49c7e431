#include "core/connect/DeliveryRetries.h"

#include <algorithm>
#include <limits>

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

void DeliveryRetries::setDue(quint64 itemKey, Item* item, qint64 dueAtMs)
{
    if (item->ordered)
        m_dueOrder.erase({item->dueAtMs, itemKey});
    item->dueAtMs = dueAtMs;
    // 0 is "no pause" (endPause), which nextDueInMs never waits for.
    item->ordered = dueAtMs != 0;
    if (item->ordered)
        m_dueOrder.insert({dueAtMs, itemKey});
}

void DeliveryRetries::forget(Kind kind, int id)
{
    const quint64 itemKey = key(kind, id);
    const auto it = m_items.find(itemKey);
    if (it == m_items.end())
        return;
    setDue(itemKey, &it.value(), 0);
    m_items.erase(it);
}

void DeliveryRetries::clear()
{
    m_items.clear();
    m_dueOrder.clear();
}

void DeliveryRetries::endPauses()
{
    for (Item& item : m_items) {
        item.dueAtMs = 0;
        item.ordered = false;
    }
    m_dueOrder.clear();
}

void DeliveryRetries::endPause(Kind kind, int id)
{
    const quint64 itemKey = key(kind, id);
    const auto it = m_items.find(itemKey);
    if (it != m_items.end())
        setDue(itemKey, &it.value(), 0);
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

void DeliveryRetries::startPause(quint64 itemKey, Item* item, qint64 nowMs)
{
    qint64 pause = m_settings.firstPauseMs;
    for (int i = 1; i < item->tries && pause < m_settings.longestPauseMs; ++i)
        pause *= 2;
    setDue(itemKey, item, nowMs + std::min(pause, m_settings.longestPauseMs));
}

bool DeliveryRetries::failed(Kind kind, int id, bool passing, qint64 nowMs)
{
    const quint64 itemKey = key(kind, id);
    Item& item = m_items[itemKey];
    ++item.tries;
    // A message or acknowledgement that failed for good reason waits for the
    // loop's next run as it always did; one that failed with the outage, and
    // every status message, pauses, so no run takes it again at once.
    if (passing || kind >= OpenedStatus)
        startPause(itemKey, &item, nowMs);
    else
        setDue(itemKey, &item, 0);
    if (passing && item.countedCycle == m_cycle)
        return false;
    if (passing)
        item.countedCycle = m_cycle;
    ++item.failures;
    return true;
}

void DeliveryRetries::pause(Kind kind, int id, qint64 nowMs)
{
    const quint64 itemKey = key(kind, id);
    Item& item = m_items[itemKey];
    ++item.tries;
    startPause(itemKey, &item, nowMs);
}

bool DeliveryRetries::isDue(Kind kind, int id, qint64 nowMs) const
{
    const auto it = m_items.constFind(key(kind, id));
    return it == m_items.constEnd() || it->dueAtMs <= nowMs;
}

qint64 DeliveryRetries::nextDueInMs(qint64 nowMs) const
{
    // Items already due wait for the loop, not for a time.
    const auto next = m_dueOrder.upper_bound({nowMs, std::numeric_limits<quint64>::max()});
    return next == m_dueOrder.end() ? -1 : next->first - nowMs;
}

} // namespace core::connect
