// The service's status events of sent messages, the server's clock and the
// message dump, from the NOTIFY handling (stack's worker) or the paged status
// download (its own thread), re-emitted as signals on the layer's thread.

#include "sip/KivoSip.h"
#include "sip/KivoSipPrivate.h"

#include "qslog/QsLog.h"
#include "sip/MessageStatusEvent.h"

namespace {

void trace(const char* milestone)
{
    if (KivoSip::enableDebugSipLog())
        QLOG_SUPPO() << milestone;
}

// A count or status code as the signals carry it; a value outside int is
// not a count the service sends, and reads as missing.
bool readInt(const MessageStatusEvent& event, const QString& key, int* value)
{
    qint64 number = 0;
    // The range is tested on the 64-bit number before it is narrowed: 2147483648 gives false and 0
    // instead of wrapping to a negative count. Since 0 is written on failure, a caller may ignore
    // the result where a missing field may read as 0.
    const bool ok = event.number(key, &number) && number >= INT_MIN && number <= INT_MAX;
    *value = ok ? static_cast<int>(number) : 0;
    return ok;
}

// A server time, present when it is a positive number of seconds.
bool readTime(const MessageStatusEvent& event, const QString& key, qint64* value)
{
    // Unlike readInt, this does not reset the output on failure, so callers must go by the result
    // and not by what is left in the variable.
    return event.number(key, value) && *value > 0;
}

} // namespace

// Finds the layer through instance(); an event that arrives while there is none is dropped.
void KivoSip::processEventValue(const QString& callId, const QString& value, int status, int cseq)
{
    if (KivoSip* sip = instance())
        sip->processEvent(callId, value, status, cseq);
}

qint64 KivoSip::Private::toLocalTime(qint64 serverTime) const
{
    // The delta is local minus server time in whole seconds. With a delta of 60, a server time of
    // 950 becomes 1010; until a reginfo event has set the delta it is 0 and times pass unchanged.
    return serverTime + serverTimeDelta.load();
}

// Runs on the caller's thread: it parses the value, drops repeats, then takes one branch by kind.
// Signals are not emitted here but posted to the layer's thread with copies of the values. The
// reginfo and message-end branches return early; the other kinds fall through to the count at the
// end.
void KivoSip::processEvent(const QString& callId, const QString& value, int status, int cseq)
{
    const MessageStatusEvent event(value);
    // A status of 0 means the caller has no code, so the one in the value itself is used. Only the
    // m-status branch reads it.
    if (status == 0)
        status = event.bareStatusCode();
    const QString kind = event.kind();
    if (kind.isEmpty())
        return;
    trace("notify_mod_on_rx_request() have id:");

    // Retransmissions of a NOTIFY are answered each time but acted on once.
    const QString key = callId + QLatin1Char('-') + value + QStringLiteral("-NOTIFY");
    // The check and the insertion happen under one lock, so two threads bringing the same event
    // cannot both pass. The value is part of the key because one Call-ID can have several
    // different events, such as reports for two recipients.
    if (isRecentDuplicate(key, CheckAndAdd)) {
        QLOG_WARN() << "Dropping duplicate: " << key;
        trace("notify_mod_on_rx_request() incrementing");
        increaseReceivedMessagesAndNotifiesCountFromSipThread();
        return;
    }

    if (kind == QLatin1String("reginfo")) {
        qint64 tse = 0;
        // A wall clock of 1000500 ms and a tse of 940 store 1000 - 940 = 60. A missing or
        // non-positive tse keeps the earlier delta.
        if (readTime(event, QStringLiteral("tse"), &tse))
            d->serverTimeDelta.store(static_cast<int>(d->wallNowMs() / 1000 - tse));
        // A failed readInt leaves 0 here, so the else branch restores -1: the log can then tell a
        // missing count from a real 0, and the stored count is left alone.
        int pending = -1;
        if (readInt(event, QStringLiteral("pending-messages"), &pending) && pending >= 0)
            setPendingMessagesCountFromSipThread(pending);
        else
            pending = -1;
        QLOG_SUPPO() << "Received reginfo NOTIFY Call-ID:" << callId << "CSeq:" << cseq
                     << "pending-messages:" << pending;
        // Read now and captured by value, so the posted handler gets the count as it stood at this
        // event, even if another thread changes it before the handler runs.
        const int stored = d->pendingMessagesAndNotifiesCount.load();
        d->postFromAnyThread([this, stored] { onRegInfoNotify(stored); });
        return;
    }
    if (kind == QLatin1String("message-end")) {
        trace("notify_mod_on_rx_request() have message-end");
        QLOG_SUPPO() << "Received message-end NOTIFY Call-ID:" << callId << "CSeq:" << cseq;
        onMessageDumpFinishedFromSipThread(false);
        return;
    }

    if (kind == QLatin1String("m-status")) {
        trace("notify_mod_on_rx_request() have m-status");
        const QString deliveredTo = event.text(QStringLiteral("delivered-to"));
        int rcount = 0;
        int dcount = 0;
        qint64 deliveredAt = 0;
        const bool complete = event.has(QStringLiteral("delivered-to")) &&
                              readInt(event, QStringLiteral("rcount"), &rcount) &&
                              readInt(event, QStringLiteral("dcount"), &dcount);
        const bool hasTime = readTime(event, QStringLiteral("delivered-at"), &deliveredAt);
        bool accepted = complete && !callId.isEmpty() && !deliveredTo.isEmpty();
        // A 2xx report needs positive counts and a delivery time. Any other positive status needs
        // the count fields only to be present: 408 with a dcount of 0 and no time is accepted, 200
        // with the same fields is not.
        if (status >= 200 && status <= 299)
            accepted = accepted && dcount > 0 && rcount > 0 && hasTime;
        else
            accepted = accepted && status > 0;
        if (!accepted) {
            QLOG_ERROR() << "Invalid NOTIFY received:" << value;
        } else {
            QLOG_DEBUG() << "Received" << kind << "NOTIFY Call-ID:" << callId << "CSeq:" << cseq
                         << "status:" << status;
            // 0 tells the receiver that there is no time. It must bypass toLocalTime, which would
            // turn it into the bare delta, such as 60.
            const qint64 at = hasTime ? d->toLocalTime(deliveredAt) : 0;
            d->postFromAnyThread([this, callId, status, deliveredTo, dcount, rcount, at] {
                emit pendingMessageStatusChanged(callId, status, deliveredTo, dcount, rcount, at);
            });
        }
    } else if (kind == QLatin1String("recipient-status")) {
        const QString recipientId = event.text(QStringLiteral("recipient-id"));
        const QString statusText = event.text(QStringLiteral("status"));
        if (recipientId.isEmpty()) {
            QLOG_ERROR() << "Invalid NOTIFY received, 'recipient-id' is missing:" << value;
        } else if (statusText.isEmpty()) {
            QLOG_ERROR() << "Invalid NOTIFY received, 'status' is missing:" << value;
        } else {
            int statusCode = 0;
            int rcount = 0;
            qint64 at = 0;
            // Both results are ignored on purpose: only the recipient and the status text are
            // required in this branch, and a missing number goes out as 0.
            readInt(event, QStringLiteral("status-code"), &statusCode);
            readInt(event, QStringLiteral("rcount"), &rcount);
            const qint64 sentAt = readTime(event, QStringLiteral("at"), &at) ? d->toLocalTime(at) : 0;
            QLOG_DEBUG() << "Received" << kind << "NOTIFY Call-ID:" << callId << "CSeq:" << cseq
                         << "recipient-id:" << recipientId << "status-code:" << statusCode;
            d->postFromAnyThread([this, callId, recipientId, statusCode, statusText, sentAt, rcount] {
                emit messageRecipientStatusChanged(callId, recipientId, statusCode, statusText, sentAt,
                                                   rcount);
            });
        }
    } else if (kind == QLatin1String("opened") || kind == QLatin1String("acked")) {
        const QString by = event.text(QStringLiteral("by"));
        int rcount = 0;
        int count = 0;
        qint64 at = 0;
        const bool complete = event.has(QStringLiteral("by")) &&
                              readInt(event, QStringLiteral("rcount"), &rcount) &&
                              readInt(event, QStringLiteral("count"), &count);
        // The time is read last, once the other tests have passed; a failure there also rejects
        // the event, so the conversion below only sees a positive time.
        if (!complete || callId.isEmpty() || by.isEmpty() || count <= 0 || rcount <= 0 ||
            !readTime(event, QStringLiteral("at"), &at)) {
            QLOG_ERROR() << "Invalid NOTIFY received:" << value;
        } else {
            QLOG_DEBUG() << "Received" << kind << "NOTIFY Call-ID:" << callId << "CSeq:" << cseq
                         << "by:" << by;
            const qint64 local = d->toLocalTime(at);
            const bool opened = kind == QLatin1String("opened");
            d->postFromAnyThread([this, opened, callId, by, count, rcount, local] {
                if (opened)
                    emit messageOpened(callId, by, count, rcount, local);
                else
                    emit messageAcked(callId, by, count, rcount, local);
            });
        }
    } else if (kind == QLatin1String("deleted")) {
        const QString reason = event.text(QStringLiteral("reason"));
        // Only a recall reports who did it and when, so only it needs those fields. Other reasons
        // end in messageDeleted, which carries just the Call-ID.
        if (reason == QLatin1String("recall")) {
            const QString by = event.text(QStringLiteral("by"));
            qint64 at = 0;
            if (callId.isEmpty() || !event.has(QStringLiteral("by")) ||
                !readTime(event, QStringLiteral("at"), &at)) {
                QLOG_ERROR() << "Invalid NOTIFY received:" << value;
            } else {
                QLOG_SUPPO() << "Received" << kind << "reason:" << reason << "NOTIFY Call-ID:" << callId
                             << "CSeq:" << cseq << "by:" << by;
                const qint64 local = d->toLocalTime(at);
                d->postFromAnyThread([this, callId, by, local] { emit messageRecalled(callId, by, local); });
            }
        } else {
            QLOG_SUPPO() << "Received" << kind << "reason:" << reason << "NOTIFY Call-ID:" << callId
                         << "CSeq:" << cseq;
            d->postFromAnyThread([this, callId] { emit messageDeleted(callId); });
        }
    } else {
        QLOG_WARN() << "Unknown NOTIFY event kind:" << kind << "Call-ID:" << callId;
    }
    // Every status event, accepted or not, is one item of the message dump.
    trace("notify_mod_on_rx_request() incrementing");
    // Reached after the branch has posted its signal, so an item's signal is queued before the
    // count includes it.
    increaseReceivedMessagesAndNotifiesCountFromSipThread();
}
