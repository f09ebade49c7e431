#pragma once

#include "sip/SipRequestHook.h"
#include "sip/SipServiceIdentity.h"

#include <QByteArray>
#include <QString>

#include <functional>

// Who may write to what, for every incoming MESSAGE, on the stack's worker
// thread, before the decryption hook (so it sees the body as it came):
// - a message to a group or multiparty chat whose members the user's
//   database knows is taken only from one of them; from anyone else it is
//   answered 403 "Not a member" (roles and on-call groups are written to by
//   others: only their encryption counts);
// - a user's message comes encrypted: a chat or an invitation (what the chat
//   engine acts on, by Command and Subject, whatever the Type says) and any
//   envelope of Type "u2u" (acknowledgements, events); in clear it is
//   answered 415 "Message must be encrypted". A plain broadcast
//   ("X-group-broadcast" yes: a sender's choice to send in clear) is taken
//   when it is for the user, or for a group from one of its known members.
// The user's own copies (From is the user: the proxy authenticated it) and
// the service's messages pass. A refusal is logged with the ids and the
// Call-ID, never the text.
class MembershipFilter : public SipRequestHook
{
public:
    static constexpr int Priority = 40;

    enum Membership {
        Unknown = 0, // not a group or chat the user knows, or its members are not stored
        Member,
        NotMember,
    };
    // Whether `from` is a member of `to` as the user's database knows it;
    // called on the worker thread.
    using Lookup = std::function<Membership(const QString& to, const QString& from)>;

    MembershipFilter(const QByteArray& accountUri, const SipServiceIdentity& service, Lookup lookup);

    void onIncomingRequest(SipIncomingRequest& request) override;

    // Whether a body in clear is one that must have come encrypted.
    static bool mustComeEncrypted(const QByteArray& body);

private:
    QByteArray m_accountUser;
    SipServiceIdentity m_service;
    Lookup m_lookup;
};
