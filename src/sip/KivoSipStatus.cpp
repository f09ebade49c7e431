// KivoSip: the final status of every message handed to the stack, and the
// messages parked for a recipient's key. Each message ends with exactly one
// status reported to its sender.

#include "sip/KivoSip.h"
#include "sip/KivoSipPrivate.h"

#include "dao/SipContactDao.h"
#include "qslog/QsLog.h"
#include "sip/SipMessageStatusCallback.h"

#include <algorithm>

// Each delivery result is matched to its tracked message by sequence number, and the entry is
// removed before anything is reported. A report goes through reportStatus, which tells the
// message's callback first, then its status function, then the messageStatusChanged signal. A 493
// for a known contact takes a detour: the copy is parked under the contact's id until
// onPublicKeyReceived sends it again or onPublicKeyFailedToRetrieve ends it.
// notifyPendingStatusAndClearSentMessages empties both containers with StatusStopped. The methods
// that change them assert the GUI thread and take no lock.
void KivoSip::Private::reportStatus(const SipMessage& message, const QString& callId, const QString& text,
                                    int status)
{
    if (KivoSip::enableDebugSipLog())
        QLOG_SUPPO() << "Calling msg.callback";
    if (message.callback)
        message.callback->onSipMessageStatusChanged(&message, callId, status);
    if (KivoSip::enableDebugSipLog())
        QLOG_SUPPO() << "After msg.callback";
    if (message.statusFunction)
        message.statusFunction(message, status);
    emit q->messageStatusChanged(message.to, text, status, callId, message.userData);
}

// Only classifies the code. Of the three, onMessageStatusChanged itself resends on 493 alone; a
// 400 or 406 goes to the sender as a final status.
bool KivoSip::sipStatusCodeRequiresResending(int code)
{
    return code == 400 || code == 406 || code == 493;
}

void KivoSip::onMessageStatusChanged2(const QString& callId, const QString& to, const QString& message,
                                      int status, void* userData)
{
    onMessageStatusChanged(callId, to, message, status, QString(), userData);
}

void KivoSip::onMessageStatusChanged(const QString& callId, const QString& to, const QString& message,
                                     int status, const QString& reason, void* userData)
{
    Q_UNUSED(message)
    Q_UNUSED(reason)
    d->assertOnGuiThread();
    const bool trace = enableDebugSipLog();
    if (trace)
        QLOG_SUPPO() << "onMessageStatusChanged() begin";
    // The pointer is never dereferenced, as the sequence number itself travels in it: a userData
    // of 0x2A gives seq 42.
    const int seq = static_cast<int>(reinterpret_cast<quintptr>(userData));
    QLOG_DEBUG() << "onMessageStatusChanged " << status << " Call-ID: " << callId << " seq: " << seq;
    const auto found = d->sentMessagesBySeq.find(seq);
    // A number that was already answered or cleared ends here without a report, so a second result
    // for the same message does not reach the sender.
    if (found == d->sentMessagesBySeq.end()) {
        QLOG_ERROR() << "onMessageStatusChanged: Cannot find a SipMessage for seq number" << seq
                     << "call-id: " << callId;
        return;
    }
    // Copied because the erase destroys the entry. It is gone before any report, so a callback
    // that sends again or stops the client does not meet this message in the table.
    const SipMessage copy = found.value();
    d->sentMessagesBySeq.erase(found);
    const quint64 reRegistrationsAtSend = d->reRegistrationsAtSend.take(seq);

    if (status == 493) {
        QLOG_ERROR() << "The other party:" << to
                     << "cannot decrypt our message. Will download new public key and resend";
        // The id found here becomes the key of the parked list, so the download must be answered
        // with that same id. An unknown contact falls through, and the 493 is reported as final.
        const SipContact contact =
            SipContactDao::selectOneBy(SipContactDao::ContactKivoId, to, d->database());
        if (!contact.kivoId.isEmpty()) {
            // The copy keeps the key it was encrypted with: a new key sends
            // it again, the same key ends it.
            d->parkForKey(copy, contact.kivoId);
            return;
        }
        QLOG_ERROR() << "Cannot find sip contact for kivo id:" << to;
    } else if (status == 408) {
        // One re-registration serves a whole batch of time-outs. Say the counter is 3 and two
        // messages recorded with 3 time out: the first queues the handler and the second sees the
        // flag. Once the counter is 4, a late time-out recorded with 3 no longer matches and
        // queues nothing.
        if (d->messageTimeoutQueued) {
            QLOG_SUPPO() << "Message timeout, seq:" << seq << "; a re-registration is already scheduled";
        } else if (reRegistrationsAtSend != d->reRegistrations) {
            QLOG_SUPPO() << "Message timeout, seq:" << seq
                         << "; sent before the last re-registration, not registering again";
        } else {
            QLOG_SUPPO() << "Scheduling handling of message timeout";
            d->messageTimeoutQueued = true;
            // Queued, so the transport is replaced only after this status has been reported and
            // control is back in the event loop. The slot is looked up by name at run time:
            // renaming it means changing this string.
            QMetaObject::invokeMethod(this, "handleMessageTimeout", Qt::QueuedConnection);
        }
    }
    d->reportStatus(copy, callId, copy.plainTextBody, status);
    if (trace)
        QLOG_SUPPO() << "onMessageStatusChanged() end";
}

void KivoSip::onPublicKeyReceived(const QString& userId, const QString& publicKey)
{
    d->assertOnGuiThread();
    QLOG_SUPPO() << "Downloaded public key for user or group" << userId;
    if (publicKey.isEmpty()) {
        // Never a reason to ask again: that could go on for ever.
        QLOG_ERROR() << "The downloaded public key of" << userId << "is empty";
        // The failure path also drops the request mark and the parked list, so nothing is left
        // waiting for this user.
        onPublicKeyFailedToRetrieve(userId, StatusKeyUnusable);
        return;
    }
    // Mark and list are both removed before the loop, because a report or a send in it may park a
    // message or request a key anew. Those land in fresh entries, not in the list being walked.
    d->keyRequests.remove(userId);
    const QList<SipMessage> parked = d->messagesWaitingForPublicKey.take(userId);
    for (const SipMessage& message : parked) {
        if (publicKey == message.publicKey) {
            QLOG_ERROR() << "Updated public key is the same as the old one. I won't resend the message ("
                         << userId << ")";
            d->reportStatus(message, message.callId, message.body, StatusSameKey);
            continue;
        }
        // With the key that came, not the table's: a key that did not reach
        // the table must not park the message for another download. One
        // final status per message: a refusal of the stack's is reported
        // where it happens, a failure before the stack here.
        bool stackRefused = false;
        if (sendEncrypted(message, publicKey, &stackRefused) < 0 && !stackRefused)
            d->reportStatus(message, message.callId, message.plainTextBody, StatusStackRefused);
    }
}

// extraStatus is what each parked sender is told, for example StatusKeyUnusable after an empty
// key. With nothing parked under userId, only the request mark goes.
void KivoSip::onPublicKeyFailedToRetrieve(const QString& userId, int extraStatus)
{
    d->assertOnGuiThread();
    QLOG_SUPPO() << "Cannot download public key for user or group" << userId;
    d->keyRequests.remove(userId);
    // Reported once and gone: a key that comes later must not send a message
    // whose sender has been told it failed.
    const QList<SipMessage> parked = d->messagesWaitingForPublicKey.take(userId);
    for (const SipMessage& message : parked)
        d->reportStatus(message, message.callId, message.plainTextBody, extraStatus);
}

// Messages hold the callback as a raw pointer, so call this before the callback object is
// destroyed. The messages themselves stay in place and still report through their status function
// and the signal.
void KivoSip::unregisterMessageStatusCallback(SipMessageStatusCallback* callback)
{
    d->assertOnGuiThread();
    for (SipMessage& message : d->sentMessagesBySeq) {
        if (message.callback == callback)
            message.callback = nullptr;
    }
    for (QList<SipMessage>& list : d->messagesWaitingForPublicKey) {
        for (SipMessage& message : list) {
            if (message.callback == callback)
                message.callback = nullptr;
        }
    }
}

void KivoSip::notifyPendingStatusAndClearSentMessages()
{
    d->assertOnGuiThread();
    // Taken out first: a callback may send again meanwhile.
    QHash<int, SipMessage> tracked;
    tracked.swap(d->sentMessagesBySeq);
    d->reRegistrationsAtSend.clear();
    QMap<QString, QList<SipMessage>> parked;
    parked.swap(d->messagesWaitingForPublicKey);
    d->keyRequests.clear();

    QLOG_SUPPO() << "There are" << tracked.size() << "sent messages to fake status for";
    QList<int> sequence = tracked.keys();
    // A QHash gives its keys in arbitrary order. Sorted, the numbers 7, 3 and 5 are reported as 3,
    // 5, 7.
    std::sort(sequence.begin(), sequence.end());
    for (const int seq : sequence) {
        const SipMessage& message = tracked[seq];
        QLOG_SUPPO() << "Faking status " << StatusStopped << "for message " << message.callId
                     << "seq: " << seq;
        d->reportStatus(message, message.callId, message.plainTextBody, StatusStopped);
    }
    int count = 0;
    for (const QList<SipMessage>& list : parked)
        count += list.size();
    QLOG_SUPPO() << "messages to resend to fake status for" << count;
    for (const QList<SipMessage>& list : parked) {
        for (const SipMessage& message : list) {
            QLOG_SUPPO() << "Faking status " << StatusStopped << "for message " << message.callId
                         << "seq: " << message.seq;
            d->reportStatus(message, message.callId, message.plainTextBody, StatusStopped);
        }
    }
}

// A message that onMessageStatusChanged parks has left this table first, and counts in
// parkedMessageCount instead.
int KivoSip::trackedMessageCount() const
{
    return d->sentMessagesBySeq.size();
}

int KivoSip::parkedMessageCount() const
{
    // The map's own size would count recipients. Two messages parked for one user and one for
    // another give 3.
    int count = 0;
    for (const QList<SipMessage>& list : d->messagesWaitingForPublicKey)
        count += list.size();
    return count;
}
