#pragma once

#include "sip/SipHeaderList.h"
#include "sip/SipHeaderMap.h"

#include <QByteArray>

#include <memory>

// A request that arrived outside any transaction the stack knows, as the
// request hooks and the stack's listener see it. It exists only during the
// call that hands it over, on the stack's worker thread.
class SipIncomingRequest
{
public:
    class Private;
    explicit SipIncomingRequest(std::unique_ptr<Private> d);

    // What the service kept for the user (the paged download of stored
    // traffic), made into a MESSAGE to the account so that the rules of the
    // live path judge it as they judge one from the stack. It counts as
    // having come through the proxy (the service recorded the sender the
    // proxy handed it) and its answers go nowhere. Null when an address does
    // not parse or does not read back as it was given.
    struct Kept
    {
        QByteArray requestUri;
        QByteArray fromUri;
        QByteArray toUri;
        QByteArray callId;
        // "type/subtype" as the service kept it; empty: none.
        QByteArray contentType;
        QByteArray body;
        SipHeaderList headers;
    };
    static std::unique_ptr<SipIncomingRequest> fromKept(const Kept& kept);
    ~SipIncomingRequest();

    SipIncomingRequest(const SipIncomingRequest&) = delete;
    SipIncomingRequest& operator=(const SipIncomingRequest&) = delete;

    QByteArray method() const;
    // Read from the header map.
    QByteArray callId() const;
    int cseq() const;
    QByteArray requestUri() const;
    // The URIs of From and To ("sip:alice@example.test"), and the same as a
    // name-address without parameters ("\"Alice\" <sip:alice@example.test>").
    QByteArray fromUri() const;
    QByteArray toUri() const;
    QByteArray fromAddress() const;
    QByteArray toAddress() const;

    // What the request says in its headers, read once when it is first
    // asked for: the only reading of a header for the hooks and the bridge.
    const SipHeaderMap& headerMap() const;
    // Every header in order, under the name it arrived with: what the map
    // is read from, and what the test peers record.
    SipHeaderList headers() const;

    // "type/subtype" without parameters; empty without a Content-Type.
    // Read from the header map.
    QByteArray contentType() const;
    QByteArray body() const;
    // Replaces the body (and its Content-Type, in the header map too) for
    // every hook and listener after the caller.
    void setBody(const QByteArray& body, const QByteArray& type, const QByteArray& subtype);

    // Where the request came from: the numeric address and port of the peer
    // of the connection or UDP socket it arrived on. No header counts.
    QByteArray sourceHost() const;
    int sourcePort() const;
    // The request reached us through the account's outbound proxy: it came
    // on the connection (or from the UDP peer) that carries our requests to
    // the proxy, or from the proxy's own address and port. Via "received"
    // and "rport" are the sender's words and play no part.
    bool cameThroughProxy() const;
    // A MESSAGE that came through the proxy from the account's own user with
    // the Call-ID of a MESSAGE this stack sent to that user and still waits
    // to hear the end of: this device's own copy, forked back to it.
    bool echoesOwnMessage() const;

    // Answers the request (once; later calls are ignored). The answer carries
    // the stack's User-Agent and the extra headers. A MESSAGE or NOTIFY from
    // the stack is answered without a server transaction; its answer is kept
    // for a retransmission of it.
    void respond(int statusCode, const QByteArray& reason = QByteArray(), const SipHeaderList& headers = {});
    bool isAnswered() const;
    int answerCode() const;
    // A MESSAGE or NOTIFY the stack answered less than a retransmission time
    // ago (the same request again): answered as then; true when it was.
    bool answerAsBefore();

private:
    std::unique_ptr<Private> d;
};
