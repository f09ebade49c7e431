#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <vector>

// The "X-" headers of a received MESSAGE that the SIP layer or the chat
// engine act on, each named once with who may set it; every other "X-"
// header a peer wrote is dropped before anything reads the header map. Both
// ways a message comes in apply it: the stack's bridge (PjCallback) and the
// paged download of kept traffic (KivoSip::onKeptMessageReceived).
//
// Who wrote a message is what the transport proves (SipServiceIdentity):
// - the service's own word: From is the service, through the proxy (or the
//   service's own record of a kept item), with no "X-sender";
// - the user's own copy: the writer is the user (From is the user, or the
//   service relays a message whose "X-sender" names the user);
// - any sender: everyone else, a colleague, or the service relaying for one
//   (a relay carries its writer's headers, so they are the writer's words).
class SipHeaderRules
{
public:
    enum Setter {
        Nobody = 0, // the engine's own mark on its copy of the headers
        Service = 1,
        OwnCopy = 2,
        AnySender = 4 | Service | OwnCopy,
        // Judged by SipServiceIdentity's rules for writer and replies.
        WriterRule = 8,
        // The user's own copy, or the copy a known holder of a role sent to
        // that role group, naming it.
        RoleHolders = 16 | OwnCopy,
    };

    struct Rule
    {
        const char* name;
        int setters;
        const char* use; // what the engine does with it
    };
    // Every "X-" header acted on, once.
    static const std::vector<Rule>& allowList();
    static const Rule* ruleFor(const QString& name);
    // Headers this program writes on what it sends and never acts on when
    // they arrive: dropped like any other, without a line in the log (every
    // message of a colleague's client carries some).
    static const QStringList& sentOnly();

    // What the layer knows of a message's writer.
    struct Writer
    {
        QString from;     // the proven SIP sender's kivo id
        QString to;       // the kivo id it was sent to
        QString me;       // the account's kivo id
        bool fromService; // From is the service (see above)
        bool ownCopy;     // From is the user
    };
    // Whether `role` is a role group whose holders the user's database knows
    // `holder` among.
    using RoleHolderLookup = std::function<bool(const QString& role, const QString& holder)>;
    // The lookup over the user's database: the one reading of who may name
    // a role as a message's source, for this rule and the chat engine.
    static bool holdsRole(const QString& role, const QString& holder, QSqlDatabase db);

    // Keeps in `headers` (a SipHeaderMap, handed on) what its writer may
    // set and moves the rest to `dropped`. "X-sender" is believed only from
    // the service, or on the user's own copy naming the user; "X-redirect"
    // only where it names the writer so proven; "X-sourceuser" naming a
    // role only from a holder of it the database knows (holdsRole), or not
    // at all. False: the message must be refused whole (a relay naming the
    // service as its own writer: the service never relays for itself).
    // Names other than "X-..." (Call-ID, CSeq, Content-Type) stay.
    static bool keepAllowed(QVariantMap* headers, const Writer& writer, const RoleHolderLookup& holdsRole,
                            QVariantMap* dropped);

    // One log line for what keepAllowed dropped (names, and the value of the
    // two identity headers, which are ids), none when nothing was.
    static void logDropped(const QVariantMap& dropped, const QString& from, const QString& callId,
                           const char* way);
};
