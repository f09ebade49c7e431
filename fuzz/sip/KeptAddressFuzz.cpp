/*
 * Turns the first two input lines into parties of a fixed service identity and, when both are
 * known to it, builds a kept request from their ids and the remaining header lines. The parties
 * are checked first, because the request's addresses are made from their ids. The request is then
 * checked for its sender, its headers and the answer it records.
 */
#include "FuzzTargets.h"

#include "sip/SipHeaderMap.h"
#include "sip/SipIncomingRequest.h"
#include "sip/SipServiceIdentity.h"

#include <QByteArray>
#include <QList>

#include <memory>

namespace kivo::fuzz {

// The input's first line is a kept item's sender, its second its recipient,
// each as the service recorded it; every later line is "Name: value", a
// header the item holds.
int keptAddresses(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QList<QByteArray> lines = input.split('\n');
    const SipServiceIdentity identity("sip:notifier@example.test", "sip:alice@example.test");
    const auto record = SipServiceIdentity::AddressOf::ServicesRecord;
    // value() gives an empty array past the end of the list, so an input with fewer than two lines
    // is read as having empty addresses.
    const SipServiceIdentity::Party from = identity.partyOf(lines.value(0), record);
    const SipServiceIdentity::Party to = identity.partyOf(lines.value(1), record);
    for (const SipServiceIdentity::Party& party : {from, to}) {
        // Both sides are booleans, so this holds in both directions: a foreign party has no id,
        // and a party with no id is foreign.
        require((party.kind == SipServiceIdentity::Party::Foreign) == party.kivoId.isEmpty(),
                "a party without an id, or a foreign one with an id");
        require(party.kind != SipServiceIdentity::Party::Service || party.kivoId == QLatin1String("notifier"),
                "the service under another name");
        require(party.kind != SipServiceIdentity::Party::User || party.kivoId == QLatin1String("alice"),
                "the user under another name");
    }
    // Another domain is never anybody of the service's.
    const QByteArray first = lines.value(0).toLower();
    if (first.contains("@evil.test") && !first.contains("example.test"))
        require(from.kind == SipServiceIdentity::Party::Foreign, "an address of another domain was taken");
    // A foreign party has an empty id, which would make the address below "sip:@example.test".
    if (from.kind == SipServiceIdentity::Party::Foreign || to.kind == SipServiceIdentity::Party::Foreign)
        return 0;

    SipIncomingRequest::Kept kept;
    kept.requestUri = "sip:alice@example.test";
    kept.fromUri = "sip:" + from.kivoId.toUtf8() + "@example.test";
    kept.toUri = "sip:" + to.kivoId.toUtf8() + "@example.test";
    kept.callId = "kept-fuzz";
    kept.contentType = "text/plain";
    kept.body = "body";
    for (int i = 2; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        // This drops a line without a colon (-1) and one with an empty name (0). Only the first
        // colon splits, so "X-a: 1: 2" gives the name "X-a" and the value "1: 2".
        if (colon > 0)
            kept.headers.append(qMakePair(lines.at(i).left(colon), lines.at(i).mid(colon + 1).trimmed()));
    }
    const std::unique_ptr<SipIncomingRequest> request = SipIncomingRequest::fromKept(kept);
    if (request) {
        require(request->method() == "MESSAGE", "a kept item is no MESSAGE");
        require(request->callId() == "kept-fuzz", "a kept item lost its Call-ID");
        // The id came from a service's record and is now read from an address as it stands on the
        // wire; both readings must name the same party.
        require(identity.partyOf(request->fromUri(), SipServiceIdentity::AddressOf::Wire).kivoId ==
                    from.kivoId,
                "a kept sender changed on the way");
        // The headers as every rule reads them: each name under one
        // spelling, only a header acted on refused for coming twice.
        const SipHeaderMap& map = request->headerMap();
        for (const QByteArray& name : map.repeated())
            require(SipHeaderMap::isActedOn(name), "a header nobody acts on refused for coming twice");
        const QVariantMap handedOn = map.toVariantMap();
        for (auto it = handedOn.cbegin(); it != handedOn.cend(); ++it) {
            require(!it.key().startsWith(QLatin1String("x-")), "a header handed on under another spelling");
            // The temporary array from toLatin1() lives until the end of the full expression, so
            // the pointer stays valid during the call.
            if (it.key().startsWith(QLatin1String("X-")))
                require(SipHeaderMap::value(handedOn, it.key().toLatin1().constData()) ==
                            it.value().toString(),
                        "a header handed on reads back otherwise");
        }
        request->respond(403);
        require(request->answerCode() == 403, "an answer to a kept item was not recorded");
    }
    return 0;
}

} // namespace kivo::fuzz
