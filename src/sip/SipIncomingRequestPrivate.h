#pragma once

#include "sip/SipAnsweredRequests.h"
#include "sip/SipStackConfig.h"

#include <atomic>

#include "sip/SipIncomingRequest.h"

#include <belle-sip/belle-sip.h>

#include <functional>

// The stack's side of an incoming request; worker thread only.
class SipIncomingRequest::Private
{
public:
    // Null for a request made outside the stack: answers are only recorded.
    belle_sip_provider_t* provider = nullptr;
    belle_sip_request_t* request = nullptr;
    // The stack's User-Agent, cloned into each answer; may be null.
    belle_sip_header_t* userAgentHeader = nullptr;
    // The peer of the channel the request came on, as the socket saw it.
    QByteArray sourceHost;
    int sourcePort = 0;
    bool throughProxy = false;
    bool echoesOwnMessage = false;
    // The request was made here (SipIncomingRequest::fromKept) and goes with
    // this object.
    bool ownsRequest = false;
    int answerCode = 0;
    // The header map, read on the first question for it.
    mutable SipHeaderMap headerMap;
    mutable bool headerMapRead = false;
    // The stack's traffic observer; may be empty.
    const SipStackConfig::TrafficObserver* trafficObserver = nullptr;
    // Set for MESSAGE and NOTIFY: answered without a server transaction,
    // the answer kept here under answerKey for a retransmission. Null: a
    // server transaction answers.
    SipAnsweredRequests* answered = nullptr;
    QByteArray answerKey;
    qint64 nowMs = 0;
    // What a retransmission shares with its first copy, and where it came
    // from; read from the header map.
    QByteArray retransmissionKey(const SipIncomingRequest& request) const;
};

namespace sipstack {

// The printed form of any belle-sip object; empty for null.
QByteArray toText(const void* object);
// A request or response as it goes on the wire: the printed start line and
// headers, then the body (which belle-sip does not print).
QByteArray messageText(belle_sip_message_t* message);
// Every header of a message as it came: its name (belle-sip spells a
// compact form it knows in full) and its value, in order.
SipHeaderList headersOf(belle_sip_message_t* message);
// Calls of messageText, process-wide.
extern std::atomic<quint64> printedMessages;
// Server transactions made to answer a request, process-wide.
extern std::atomic<quint64> serverTransactionsMade;

} // namespace sipstack
