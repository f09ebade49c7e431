#include "service/NetworkIndicator.h"

NetworkIndicator* NetworkIndicator::instance()
{
    static NetworkIndicator indicator;
    return &indicator;
}

void NetworkIndicator::registerWebRequest(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_webRequests.insert(id);
}

void NetworkIndicator::registerWebResponse(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_webRequests.remove(id);
}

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
