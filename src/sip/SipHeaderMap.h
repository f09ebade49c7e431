#pragma once

#include "sip/SipHeaderList.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

// What a received request says in its headers, read once. Every rule of the
// SIP layer and the chat engine read this map and nothing else, live or
// kept, so that none of them reads a header otherwise than another does:
// - a name is compared without letter case, and a compact form is its full
//   name ("i" is "Call-ID"); a name the program knows is spelled as the
//   program names it ("x-group-broadcast" is "X-group-broadcast"), any other
//   as it first came;
// - a value is read without the white space around it;
// - a header the layer, the chat engine or the SIP stack underneath acts on
//   (SipHeaderRules' "X-" headers, the addresses, "Call-ID", "CSeq",
//   "Content-Type", "Content-Length", "Content-Encoding", "Event")
//   comes once: a request that says one twice, in any letter case, says two
//   things, and is refused whole (repeated(), SipTrustBoundary) rather than
//   read one way by one reader and another way by the next.
//
// The map travels from the stack's worker to the layer and the chat engine
// as a QVariantMap (toVariantMap()), which is read through value(map, name).
class SipHeaderMap
{
public:
    SipHeaderMap() = default;
    // The headers in the order they arrived.
    explicit SipHeaderMap(const SipHeaderList& arrived);

    // The value of the header of that name; empty when there is none. Of a
    // header that came more than once, the first (the request is refused).
    QByteArray value(const char* name) const;
    bool contains(const char* name) const;
    // "Content-Type" without its parameters ("text/plain"); empty when none.
    QByteArray contentType() const;
    // The number of "CSeq" ("2 MESSAGE" is 2); 0 when there is none.
    int cseq() const;
    // Replaces (or adds) a header: the decryption hook's new Content-Type.
    void set(const char* name, const QByteArray& value);

    // Every header the layer or the engine acts on that came more than
    // once, as the map spells it; empty for a request that may be read.
    QList<QByteArray> repeated() const;

    // The form the map is handed on in: every "X-" header under its
    // spelling, "Call-ID", "Content-Type" (without parameters, when there is
    // one) and "CSeq" (its number, an integer).
    QVariantMap toVariantMap() const;
    // Reading that form (and the rows the layer stores it in): the value of
    // the header of that name, without the white space around it; empty
    // when there is none.
    static QString value(const QVariantMap& headers, const char* name);
    static QString value(const QVariantMap& headers, const QString& name);
    static bool contains(const QVariantMap& headers, const char* name);

    // The one spelling of a header name, for any letter case or compact form.
    static QByteArray spelling(const QByteArray& name);
    // Whether a header of that name is one the layer or the engine acts on.
    static bool isActedOn(const QByteArray& name);

    // The status a message of these headers (every one, in any spelling) is
    // refused with before its body is read, 0 when its body may be read: a
    // body the program never sends and the SIP stack would act on (an
    // encoded body, one of parts) is refused 415.
    static int bodyRefusal(const SipHeaderList& headers);
    // Why a peer's challenge (the value of a "WWW-Authenticate" or
    // "Proxy-Authenticate") may not be answered; empty when it may: Digest,
    // the account's realm (any, for an empty one), a nonce, MD5 or no algorithm, no quality of
    // protection or "auth". Anything else the proxy never sends, and the SIP
    // stack would read through null on some of it.
    static QByteArray challengeProblem(const QByteArray& value, const QByteArray& realm);

private:
    struct Entry
    {
        QByteArray name; // the spelling
        QByteArray value;
        int count = 0;
    };
    // By the lower-case spelling, and in the order they first came.
    QHash<QByteArray, Entry> m_entries;
    QList<QByteArray> m_order;
};
