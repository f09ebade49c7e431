#include "sip/SipAnsweredRequests.h"

void SipAnsweredRequests::remember(const QByteArray& key, const Answer& answer, qint64 nowMs)
{
    forgetExpired(nowMs);
    if (m_answers.contains(key))
        return; // the first answer is the one a retransmission gets
    while (m_answers.size() >= capacity && !m_order.empty()) {
        m_answers.remove(m_order.front().second);
        m_order.pop_front();
    }
    m_answers.insert(key, answer);
    m_order.emplace_back(nowMs, key);
}

const SipAnsweredRequests::Answer* SipAnsweredRequests::find(const QByteArray& key, qint64 nowMs)
{
    forgetExpired(nowMs);
    const auto it = m_answers.constFind(key);
    return it == m_answers.constEnd() ? nullptr : &it.value();
}

void SipAnsweredRequests::clear()
{
    m_answers.clear();
    m_order.clear();
}

void SipAnsweredRequests::forgetExpired(qint64 nowMs)
{
    // A clock that went back leaves the entries for their own time.
    while (!m_order.empty() && nowMs - m_order.front().first >= keepMs) {
        m_answers.remove(m_order.front().second);
        m_order.pop_front();
    }
}
