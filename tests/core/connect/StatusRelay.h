#pragma once

#include "EngineFixture.h"

#include <QDateTime>

namespace kivo::test {

// Of an opened or acknowledged report: how many recipients did it, of how many.
struct RelayCounts
{
    int count = 1;
    int recipients = 1;
};

// The server's part in a status message between clients. Kamailio relays a
// status MESSAGE ("X-status") to its addressee as it is; the messaging
// server instead tells the addressee's devices of it with a NOTIFY under the
// same Call-ID. The relay waits until the status MESSAGE has really reached
// the addressee's SIP layer, then has the test service's SIP side send that
// NOTIFY through the Kamailio, and waits for its answer.
class StatusRelay
{
public:
    explicit StatusRelay(testservice::ServiceSip* service) : m_service(service) {}

    // The status MESSAGE with this Call-ID that reached `to`, after `skip`
    // earlier ones; an empty text when none came within the wait.
    static QString statusReceived(const Party& to, const QString& callId, size_t skip = 0)
    {
        QString status;
        processEventsUntil(
            [&] {
                size_t seen = 0;
                for (const ReceivedIm& im : to.received) {
                    if (im.headers.value(QStringLiteral("Call-ID")).toString() != callId)
                        continue;
                    const QString word = im.headers.value(QStringLiteral("X-status")).toString();
                    if (!word.isEmpty() && seen++ == skip) {
                        status = word;
                        return true;
                    }
                }
                return false;
            },
            10000);
        return status;
    }

    // The NOTIFY text the server makes of a status word from `by`.
    static QByteArray eventOf(const QString& status, const QString& by, qint64 at, RelayCounts counts)
    {
        const QByteArray who = by.toUtf8();
        const QByteArray time = QByteArray::number(at);
        const QByteArray tally = "; rcount=" + QByteArray::number(counts.recipients) +
                                 "; count=" + QByteArray::number(counts.count);
        if (status == QLatin1String("opened"))
            return "id=opened; by=" + who + tally + "; at=" + time;
        if (status == QLatin1String("acked"))
            return "id=acked; by=" + who + tally + "; at=" + time;
        if (status == QLatin1String("deleted; reason=recall"))
            return "id=deleted; reason=recall; by=" + who + "; at=" + time;
        if (status == QLatin1String("deleted; reason=user"))
            return "id=deleted; reason=user";
        return QByteArray();
    }

    // Waits for the status MESSAGE `by` sent to `to` under the Call-ID and
    // tells `to` of it; false when it never came or the NOTIFY failed.
    bool relay(const Party& to, const QString& by, const QString& callId, RelayCounts counts = RelayCounts(),
               size_t skip = 0, qint64 at = QDateTime::currentSecsSinceEpoch())
    {
        const QString status = statusReceived(to, callId, skip);
        const QByteArray event = eventOf(status, by, at, counts);
        if (event.isEmpty())
            return false;
        return notify(to.kivoId, event, callId);
    }

    // A NOTIFY of the server's own (recipient statuses, reports of other
    // devices), answered before this returns.
    bool notify(const QString& user, const QByteArray& event, const QString& callId)
    {
        const int before = m_service->notifies().size();
        if (!m_service->sendNotify(user.toUtf8(), event, 0, callId.toUtf8()))
            return false;
        // Registrations interleave reginfo NOTIFYs: this one is found by its text.
        return m_service->waitFor([&] {
            const auto sent = m_service->notifies();
            for (int i = before; i < sent.size(); ++i)
                if (sent[i].xEvent == event && sent[i].status >= 200)
                    return true;
            return false;
        });
    }

private:
    testservice::ServiceSip* m_service;
};

} // namespace kivo::test
