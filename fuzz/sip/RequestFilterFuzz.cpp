#include "FuzzTargets.h"

#include "sip/RequestFilter.h"
#include "sip/SipIncomingRequest.h"
#include "sip/SipIncomingRequestPrivate.h"

#include <belle-sip/belle-sip.h>

#include <QByteArray>
#include <QList>

#include <memory>

namespace kivo::fuzz {

namespace {

// The server's clock while the filter judges a message.
constexpr qint64 serverNow = 1700000000;

// A MESSAGE to the account's own user, as it arrives through the proxy; only
// the two lifetime headers come from the input, so the filter's reading of
// them is what runs, not the stack's parser.
belle_sip_request_t* messageTemplate()
{
    static belle_sip_request_t* request = [] {
        belle_sip_message_t* parsed = belle_sip_message_parse(
            "MESSAGE sip:bob@example.test SIP/2.0\r\n"
            "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-fuzz\r\n"
            "From: <sip:alice@example.test>;tag=fuzz\r\n"
            "To: <sip:bob@example.test>\r\n"
            "Call-ID: 2f0c9a6e-fuzz\r\n"
            "CSeq: 1 MESSAGE\r\n"
            "Max-Forwards: 70\r\n"
            "Content-Length: 0\r\n\r\n");
        require(parsed && BELLE_SIP_OBJECT_IS_INSTANCE_OF(parsed, belle_sip_request_t),
                "the MESSAGE template does not parse");
        belle_sip_object_ref(parsed);
        return BELLE_SIP_REQUEST(parsed);
    }();
    return request;
}

} // namespace

// The input's first line is the "X-msg-control" value, its second the
// "X-created" value; a header the input does not reach is absent.
int requestFilterHeaders(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QList<QByteArray> lines = input.split('\n');
    // A NUL ends a C string: the headers hold what comes before it.
    const QByteArray control = lines.value(0).split('\0').value(0);
    const bool hasCreated = lines.size() > 1;
    const QByteArray created = lines.value(1).split('\0').value(0);

    auto* request = BELLE_SIP_REQUEST(belle_sip_object_clone(BELLE_SIP_OBJECT(messageTemplate())));
    belle_sip_object_ref(request);
    belle_sip_message_t* message = BELLE_SIP_MESSAGE(request);
    belle_sip_message_add_header(message, belle_sip_header_create("X-msg-control", control.constData()));
    if (hasCreated)
        belle_sip_message_add_header(message, belle_sip_header_create("X-created", created.constData()));

    auto state = std::make_unique<SipIncomingRequest::Private>();
    state->request = request;
    state->throughProxy = true;
    SipIncomingRequest incoming(std::move(state));
    RequestFilter filter("sip:bob@example.test", [] { return serverNow; });
    filter.onIncomingRequest(incoming);

    // The only answer to a MESSAGE for this account is the expiry's, and only
    // a message that says when it was created can have expired.
    require(!incoming.isAnswered() || incoming.answerCode() == 410, "a MESSAGE for the account was refused");
    if (incoming.answerCode() == 410)
        require(hasCreated && created.contains("at="), "expired without a creation time");
    belle_sip_object_unref(request);
    return 0;
}

} // namespace kivo::fuzz
