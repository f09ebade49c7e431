/*
 * Reads a belle-sip request for the hooks and the bridge, and answers it at most once. Header
 * questions go through one map built on first use; URIs and body are read from the belle-sip
 * object at each call. An answer takes one of three ways: without a provider its code is just
 * recorded, with an answer table it is sent statelessly and remembered, and otherwise a server
 * transaction carries it. For a repeat to be recognised, answerAsBefore must run before respond,
 * which it calls to send the earlier answer again. fromKept builds a request without a provider,
 * so stored messages pass through the same getters.
 */
#include "sip/SipIncomingRequest.h"

#include "sip/SipIncomingRequestPrivate.h"

#include <atomic>
#include <cstring>

namespace sipstack {

QByteArray toText(const void* object)
{
    if (!object)
        return QByteArray();
    char* text = belle_sip_object_to_string(BELLE_SIP_OBJECT(object));
    // The string belle-sip returns belongs to the caller, so it is copied here before it is freed.
    QByteArray result(text);
    belle_sip_free(text);
    return result;
}

// Relaxed additions are enough for both counters: no other data is ordered by them.
std::atomic<quint64> printedMessages{0};
std::atomic<quint64> serverTransactionsMade{0};

QByteArray messageText(belle_sip_message_t* message)
{
    printedMessages.fetch_add(1, std::memory_order_relaxed);
    QByteArray text = toText(message);
    const char* body = belle_sip_message_get_body(message);
    const size_t size = belle_sip_message_get_body_size(message);
    // The body belongs right after the blank line that ends the headers, so it is appended only
    // where the printed text ends with one. The size bounds the copy, not a terminator, so a body
    // with zero bytes stays whole.
    if (body && size > 0 && text.endsWith("\r\n\r\n"))
        text.append(body, static_cast<int>(size));
    return text;
}

SipHeaderList headersOf(belle_sip_message_t* message)
{
    SipHeaderList result;
    belle_sip_list_t* all = belle_sip_message_get_all_headers(message);
    for (belle_sip_list_t* item = all; item; item = item->next) {
        belle_sip_header_t* header = BELLE_SIP_HEADER(item->data);
        const char* value = belle_sip_header_get_unparsed_value(header);
        result.append(qMakePair(QByteArray(belle_sip_header_get_name(header)), QByteArray(value ? value : "")));
    }
    // This frees the list's nodes; the headers still belong to the message.
    belle_sip_list_free(all);
    return result;
}

} // namespace sipstack

namespace {

QByteArray uriOf(belle_sip_header_address_t* address)
{
    return address ? sipstack::toText(belle_sip_header_address_get_uri(address)) : QByteArray();
}

QByteArray nameAddressOf(belle_sip_header_address_t* address)
{
    if (!address)
        return QByteArray();
    const QByteArray uri = uriOf(address);
    const char* display = belle_sip_header_address_get_displayname(address);
    if (!display || !*display)
        return "<" + uri + ">";
    return "\"" + QByteArray(display) + "\" <" + uri + ">";
}

} // namespace

SipIncomingRequest::SipIncomingRequest(std::unique_ptr<Private> data) : d(std::move(data)) {}

SipIncomingRequest::~SipIncomingRequest()
{
    // Pairs with the reference fromKept takes. A request that came from the stack has ownsRequest
    // false and is not released here.
    if (d && d->ownsRequest && d->request)
        belle_sip_object_unref(d->request);
}

std::unique_ptr<SipIncomingRequest> SipIncomingRequest::fromKept(const Kept& kept)
{
    // The values are passed on as C strings, where a NUL would end them early, and a line break
    // could begin a header of its own once the request is printed.
    const auto oneLine = [](const QByteArray& text) {
        return !text.contains('\0') && !text.contains('\r') && !text.contains('\n');
    };
    if (!oneLine(kept.requestUri) || !oneLine(kept.fromUri) || !oneLine(kept.toUri) || !oneLine(kept.callId))
        return nullptr;
    // The objects belle-sip makes unowned go with this pool: no main loop
    // of belle-sip runs on this thread to release them.
    belle_sip_object_pool_t* pool = belle_sip_object_pool_push();
    // A shared_ptr runs its deleter even for a null pointer, which a unique_ptr would not. It is
    // declared before the request, so on each early return the request drops its reference first
    // and the pool goes last.
    const std::shared_ptr<void> popPool(nullptr, [pool](void*) { belle_sip_object_unref(pool); });
    // A fixed frame; every kept value goes in through belle-sip's own
    // constructors, so none of it is read as SIP text around it.
    belle_sip_message_t* parsed =
        belle_sip_message_parse("MESSAGE sip:kept@invalid SIP/2.0\r\n"
                                "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-kept\r\n"
                                "From: <sip:kept@invalid>;tag=kept\r\n"
                                "To: <sip:kept@invalid>\r\n"
                                "Call-ID: kept\r\n"
                                "CSeq: 1 MESSAGE\r\n"
                                "Max-Forwards: 70\r\n"
                                "Content-Length: 0\r\n\r\n");
    if (!parsed || !BELLE_SIP_OBJECT_IS_INSTANCE_OF(parsed, belle_sip_request_t))
        return nullptr;
    // The parsed message is unowned and would go with the pool. This reference keeps it alive
    // after the return, and ownsRequest makes the destructor drop it, also on the early returns
    // below.
    belle_sip_object_ref(parsed);
    auto data = std::make_unique<Private>();
    data->request = BELLE_SIP_REQUEST(parsed);
    data->ownsRequest = true;
    data->throughProxy = true;
    auto request = std::make_unique<SipIncomingRequest>(std::move(data));

    belle_sip_uri_t* uri = belle_sip_uri_parse(kept.requestUri.constData());
    belle_sip_uri_t* fromUri = belle_sip_uri_parse(kept.fromUri.constData());
    belle_sip_uri_t* toUri = belle_sip_uri_parse(kept.toUri.constData());
    if (!uri || !fromUri || !toUri)
        return nullptr;
    belle_sip_message_t* message = BELLE_SIP_MESSAGE(parsed);
    belle_sip_request_set_uri(BELLE_SIP_REQUEST(parsed), uri);
    // Setting a header replaces the one in the frame, so the request ends with one From, one To
    // and one Call-ID. From gets the fixed tag "kept" and To gets none.
    belle_sip_message_set_header(message, BELLE_SIP_HEADER(belle_sip_header_from_create(
                                              belle_sip_header_address_create(nullptr, fromUri), "kept")));
    belle_sip_message_set_header(message, BELLE_SIP_HEADER(belle_sip_header_to_create(
                                              belle_sip_header_address_create(nullptr, toUri), nullptr)));
    belle_sip_header_call_id_t* callId = belle_sip_header_call_id_new();
    belle_sip_header_call_id_set_call_id(callId, kept.callId.constData());
    belle_sip_message_set_header(message, BELLE_SIP_HEADER(callId));
    for (const auto& header : kept.headers) {
        // Every "X-" header as it was kept, in any letter case: the header
        // map reads them as it reads a request's from the stack.
        if (!header.first.toLower().startsWith("x-") || !oneLine(header.first) ||
            header.second.contains('\0'))
            continue;
        // Added and not set, so a name kept twice stays twice. A header that fails the test above
        // is left out alone; the rest of the message is still taken.
        belle_sip_message_add_header(
            message, belle_sip_header_create(header.first.constData(), header.second.constData()));
    }
    // What the rules will read must be what was kept: an address that does
    // not read back the same (escapes, parameters) is not taken.
    if (request->requestUri() != kept.requestUri || request->fromUri() != kept.fromUri ||
        request->toUri() != kept.toUri)
        return nullptr;
    // The header map has not been read yet, because the address checks above ask the message
    // itself. Whatever is set here is therefore in the map when it is first built.
    if (!kept.contentType.isEmpty()) {
        const int slash = kept.contentType.indexOf('/');
        // "text/html" has its slash at 4 and gives "text" and "html"; "text" alone has none and
        // gives "text" and "plain".
        const QByteArray type = slash > 0 ? kept.contentType.left(slash) : kept.contentType;
        const QByteArray subtype = slash > 0 ? kept.contentType.mid(slash + 1) : QByteArray("plain");
        request->setBody(kept.body, type, subtype);
    } else if (!kept.body.isEmpty()) {
        // Without a kept type the body is set directly, because setBody would also write a
        // Content-Type header.
        belle_sip_message_set_body(message, kept.body.constData(), static_cast<size_t>(kept.body.size()));
    }
    return request;
}

QByteArray SipIncomingRequest::method() const
{
    return QByteArray(belle_sip_request_get_method(d->request));
}

QByteArray SipIncomingRequest::callId() const
{
    return headerMap().value("Call-ID");
}

int SipIncomingRequest::cseq() const
{
    return headerMap().cseq();
}

QByteArray SipIncomingRequest::requestUri() const
{
    return sipstack::toText(belle_sip_request_get_uri(d->request));
}

// Prints the parsed URI without the header's display name or tag; a missing From gives an empty
// result. fromKept compares this text with the kept one, so a change to its form would make it
// refuse kept messages.
QByteArray SipIncomingRequest::fromUri() const
{
    return uriOf(BELLE_SIP_HEADER_ADDRESS(
        belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(d->request), belle_sip_header_from_t)));
}

QByteArray SipIncomingRequest::toUri() const
{
    return uriOf(BELLE_SIP_HEADER_ADDRESS(
        belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(d->request), belle_sip_header_to_t)));
}

QByteArray SipIncomingRequest::fromAddress() const
{
    return nameAddressOf(BELLE_SIP_HEADER_ADDRESS(
        belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(d->request), belle_sip_header_from_t)));
}

QByteArray SipIncomingRequest::toAddress() const
{
    return nameAddressOf(BELLE_SIP_HEADER_ADDRESS(
        belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(d->request), belle_sip_header_to_t)));
}

const SipHeaderMap& SipIncomingRequest::headerMap() const
{
    // Once read, the map no longer follows the belle-sip message: code that changes a header
    // afterwards must change the map too, as setBody does. There is no lock, since the object
    // stays on one thread.
    if (!d->headerMapRead) {
        d->headerMap = SipHeaderMap(headers());
        d->headerMapRead = true;
    }
    return d->headerMap;
}

SipHeaderList SipIncomingRequest::headers() const
{
    return sipstack::headersOf(BELLE_SIP_MESSAGE(d->request));
}

QByteArray SipIncomingRequest::contentType() const
{
    return headerMap().contentType();
}

QByteArray SipIncomingRequest::body() const
{
    const size_t size = belle_sip_message_get_body_size(BELLE_SIP_MESSAGE(d->request));
    const char* data = belle_sip_message_get_body(BELLE_SIP_MESSAGE(d->request));
    if (!data || size == 0)
        return QByteArray();
    return QByteArray(data, static_cast<int>(size));
}

void SipIncomingRequest::setBody(const QByteArray& body, const QByteArray& type, const QByteArray& subtype)
{
    belle_sip_message_t* message = BELLE_SIP_MESSAGE(d->request);
    belle_sip_message_set_body(message, body.constData(), static_cast<size_t>(body.size()));
    belle_sip_message_set_header(message, BELLE_SIP_HEADER(belle_sip_header_content_type_create(
                                              type.constData(), subtype.constData())));
    belle_sip_message_set_header(
        message, BELLE_SIP_HEADER(belle_sip_header_content_length_create(static_cast<size_t>(body.size()))));
    // A map already read would go on giving the former type. One not yet read picks the new type
    // up from the message.
    if (d->headerMapRead)
        d->headerMap.set("Content-Type", type + '/' + subtype);
}

QByteArray SipIncomingRequest::sourceHost() const
{
    return d->sourceHost;
}

int SipIncomingRequest::sourcePort() const
{
    return d->sourcePort;
}

bool SipIncomingRequest::cameThroughProxy() const
{
    return d->throughProxy;
}

bool SipIncomingRequest::echoesOwnMessage() const
{
    return d->echoesOwnMessage;
}

void SipIncomingRequest::respond(int statusCode, const QByteArray& reason, const SipHeaderList& headers)
{
    // The first answer wins, and 0 stands for none yet. SIP allows no answer to an ACK, so for one
    // the code stays 0 and isAnswered stays false.
    if (d->answerCode != 0 || std::strcmp(belle_sip_request_get_method(d->request), "ACK") == 0)
        return;
    d->answerCode = statusCode;
    // A request made from text outside the stack (the fuzz programs) has no
    // provider: its answer is recorded and goes nowhere.
    if (!d->provider)
        return;
    belle_sip_response_t* response = belle_sip_response_create_from_request(d->request, statusCode);
    // A null reason keeps the standard text; an empty one is sent empty.
    if (!reason.isNull())
        belle_sip_response_set_reason_phrase(response, reason.constData());
    belle_sip_message_t* message = BELLE_SIP_MESSAGE(response);
    // The header is shared by the stack's answers, so each response gets a clone of its own.
    if (d->userAgentHeader)
        belle_sip_message_add_header(
            message, BELLE_SIP_HEADER(belle_sip_object_clone(BELLE_SIP_OBJECT(d->userAgentHeader))));
    for (const auto& header : headers)
        belle_sip_message_add_header(
            message, belle_sip_header_create(header.first.constData(), header.second.constData()));
    // The text is handed over as a function, so the answer is printed only if the observer calls
    // it. The function holds a bare pointer to the response, not a reference.
    if (d->trafficObserver && *d->trafficObserver)
        (*d->trafficObserver)(true, false,
                              [response] { return sipstack::messageText(BELLE_SIP_MESSAGE(response)); });
    if (d->answered) {
        // Stateless: the To tag belle-sip adds is a hash of the request, so
        // the answer to a retransmission carries the same one.
        if (d->answerKey.isEmpty())
            d->answerKey = d->retransmissionKey(*this);
        // What is kept is the code, the reason and the extra headers, not the response: a repeat
        // gets a new response built from its own request.
        d->answered->remember(d->answerKey, {statusCode, reason, headers}, d->nowMs);
        belle_sip_provider_send_response(d->provider, response);
        return;
    }
    sipstack::serverTransactionsMade.fetch_add(1, std::memory_order_relaxed);
    belle_sip_server_transaction_t* transaction =
        belle_sip_provider_create_server_transaction(d->provider, d->request);
    belle_sip_server_transaction_send_response(transaction, response);
}

// RFC 3261 17.2.3: the top Via's branch with the method; with the Call-ID,
// CSeq and From (its tag) for senders whose branch is not unique, and the
// hop it came from, which an answer goes back to.
QByteArray SipIncomingRequest::Private::retransmissionKey(const SipIncomingRequest& request) const
{
    // Only the part before the first comma counts: "SIP/2.0/UDP a;branch=1, SIP/2.0/UDP
    // b;branch=2" is cut to "SIP/2.0/UDP a;branch=1".
    QByteArray via = request.headerMap().value("Via");
    const int comma = via.indexOf(',');
    if (comma >= 0)
        via.truncate(comma);
    const QByteArray callId = request.headerMap().value("Call-ID");
    const QByteArray from = request.headerMap().value("From");
    const int cseq = request.headerMap().cseq();
    // The line feeds keep neighbouring fields apart, so that "12" and "3" cannot make the same key
    // as "1" and "23".
    return request.method() + '\n' + via + '\n' + callId + '\n' + QByteArray::number(cseq) + '\n' + from +
           '\n' + sourceHost + ':' + QByteArray::number(sourcePort);
}

bool SipIncomingRequest::answerAsBefore()
{
    if (!d->answered || d->answerCode != 0)
        return false;
    // Stored even when nothing is found, so that respond later files the new answer under this key
    // without working it out again.
    d->answerKey = d->retransmissionKey(*this);
    const SipAnsweredRequests::Answer* earlier = d->answered->find(d->answerKey, d->nowMs);
    if (!earlier)
        return false;
    // A copy, because respond writes to the same table while it still reads the reason and
    // headers.
    const SipAnsweredRequests::Answer answer = *earlier;
    respond(answer.statusCode, answer.reason, answer.headers);
    return true;
}

bool SipIncomingRequest::isAnswered() const
{
    return d->answerCode != 0;
}

int SipIncomingRequest::answerCode() const
{
    // Also set for a request without a provider, whose answer was never sent.
    return d->answerCode;
}
