#pragma once

#include "core/connect/RiruDodevar.h"
#include "core/connect/RiruDodevarPrivate.h"
#include "sip/SipMessage.h"

namespace core::connect {

// The engine's private steps that another slot routes to, for tests that
// drive one step on its own.
class RiruDodevarTestAccess
{
public:
    static void processInvitation(RiruDodevar& engine, const QString& from, const QVariantMap& data)
    {
        engine.d->processInvitation(from, data);
    }
    // Whether the resend loop's last run left something that may be owed.
    static bool resendMayBeOwed(const RiruDodevar& engine) { return engine.d->resendMayBeOwed; }
    // The SIP layer's final answer to the copy of a sent message now on the
    // wire, as its status callback hands it over.
    static void answerSentCopy(RiruDodevar& engine, const std::shared_ptr<ChatMessage>& record, int status)
    {
        engine.d->processMessageStatus(record, status, record->metadata.uuid, QString(), 0, 0, 0);
    }
    // The same answer as the SIP layer's status callback hands it over: with
    // the request's user data only, which names the record in flight.
    static void answerSentRequest(RiruDodevar& engine, const std::shared_ptr<ChatMessage>& record, int status)
    {
        SipMessage request;
        request.userData = record.get();
        engine.d->onSipMessageStatusChanged(&request, record->metadata.uuid, status);
    }
    // The SIP layer took the copy the engine handed it. A layer that is not
    // started refuses every copy; after this its answer reaches the engine
    // as a live copy's.
    static void handOver(RiruDodevar& engine, const std::shared_ptr<ChatMessage>& record)
    {
        engine.d->messagesInFlight.insert(record);
    }
};

} // namespace core::connect
