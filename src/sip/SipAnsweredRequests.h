#pragma once

#include "sip/SipHeaderList.h"

#include <QByteArray>
#include <QHash>

#include <deque>
#include <utility>

// The answers the stack gave to MESSAGE and NOTIFY requests, kept for as
// long as the sender may retransmit one: those requests are answered without
// a belle-sip server transaction (which over UDP would be kept 32 s in a list
// every new request walks), so a retransmission reaches the stack again and
// gets this answer, not another run of the hooks. Kept by the request's
// identity (method, Call-ID, CSeq, From tag, top Via branch) and where it
// came from; the oldest go first, at most `capacity`. Times are milliseconds
// of a steady clock. Worker thread only.
class SipAnsweredRequests
{
public:
    struct Answer
    {
        int statusCode = 0;
        QByteArray reason;
        SipHeaderList headers;
    };

    // 64 times T1 (500 ms): the longest a UDP sender retransmits a
    // non-INVITE request, and how long a server transaction would keep it.
    static constexpr qint64 keepMs = 32000;
    static constexpr int capacity = 50000;

    void remember(const QByteArray& key, const Answer& answer, qint64 nowMs);
    // The answer given to that request, when it was given less than keepMs ago.
    const Answer* find(const QByteArray& key, qint64 nowMs);
    int size() const { return m_answers.size(); }
    void clear();

private:
    void forgetExpired(qint64 nowMs);

    QHash<QByteArray, Answer> m_answers;
    // (time given, key), oldest first.
    std::deque<std::pair<qint64, QByteArray>> m_order;
};
