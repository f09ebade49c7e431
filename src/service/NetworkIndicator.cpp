/*
 * Tells whether the program has network traffic, from pending web requests and the time of the
 * last SIP activity. Requests are entered with their start time and removed on response, while SIP
 * reports only refresh one time stamp. One mutex guards both, as reports can come from another
 * thread than the queries.
 */
#include "service/NetworkIndicator.h"

#include <chrono>

NetworkIndicator* NetworkIndicator::instance()
{
    // A function-local static: its creation is safe when first calls race.
    static NetworkIndicator indicator;
    return &indicator;
}

NetworkIndicator::NetworkIndicator(Clock clock) : m_clock(std::move(clock))
{
    // Done in the body, once the members are initialised, since a report may arrive from the SIP
    // thread at once.
    kx::SipLogModule::addActivityListener(this);
}

NetworkIndicator::~NetworkIndicator()
{
    // Waits for a call in progress on the SIP thread.
    kx::SipLogModule::removeActivityListener(this);
}

std::int64_t NetworkIndicator::now() const
{
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void NetworkIndicator::registerWebRequest(int id)
{
    // The clock is read before locking, so a supplied clock never runs under the mutex.
    const std::int64_t at = now();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_webRequests.insert(id, at);
}

void NetworkIndicator::registerWebResponse(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_webRequests.remove(id);
}

void NetworkIndicator::reportActivity()
{
    const std::int64_t at = now();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastSipActivity = at;
}

void NetworkIndicator::onSipActivity()
{
    reportActivity();
}

// The caller must hold m_mutex, which is not recursive. A request aged exactly lostReplyMs is
// already dropped.
void NetworkIndicator::forgetLostRequests(std::int64_t now) const
{
    for (auto it = m_webRequests.begin(); it != m_webRequests.end();) {
        if (now - it.value() >= lostReplyMs)
            it = m_webRequests.erase(it);
        else
            ++it;
    }
}

bool NetworkIndicator::isActive() const
{
    const std::int64_t at = now();
    std::lock_guard<std::mutex> lock(m_mutex);
    forgetLostRequests(at);
    if (!m_webRequests.isEmpty())
        return true;
    // -1 means no SIP activity yet; without the first test, a clock reading 0 would give an age of
    // 1 ms and could pass for recent.
    return m_lastSipActivity >= 0 && at - m_lastSipActivity < sipActivityMs;
}

void NetworkIndicator::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_webRequests.clear();
    m_lastSipActivity = -1;
}

// Unlike isActive, this and the two queries below drop no overdue requests, so they may still
// count a lost one.
bool NetworkIndicator::hasWebRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_webRequests.isEmpty();
}

int NetworkIndicator::webRequestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_webRequests.size();
}

bool NetworkIndicator::isWebRequestPending(int id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_webRequests.contains(id);
}
