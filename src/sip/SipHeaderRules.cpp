#include "sip/SipHeaderRules.h"

#include "dao/KivoGroupDao.h"
#include "qslog/QsLog.h"
#include "sip/SipHeaderMap.h"

#include <algorithm>

const std::vector<SipHeaderRules::Rule>& SipHeaderRules::allowList()
{
    static const std::vector<Rule> rules = {
        {"X-sender", WriterRule, "the writer of a message the service relays"},
        {"X-redirect", WriterRule, "where replies of a new conversation go"},
        {"X-sourceuser", RoleHolders, "the role a message is carried through; makes it the user's own"},
        {"X-conversation-muted", Service | OwnCopy, "the conversation is muted"},
        {"X-opened", Service | OwnCopy, "read on another of the user's devices"},
        {"X-acked", Service | OwnCopy, "acknowledged on another of the user's devices"},
        {"X-received", Service | OwnCopy, "received by another of the user's devices"},
        {"X-sent", Service | OwnCopy, "when the service sent it"},
        {"X-pushnotifies-sent-at", Service | OwnCopy, "when the service sent push notifications"},
        {"X-nosound", Service | OwnCopy, "no sound for this message"},
        {"X-sender-sync", Nobody, "the engine's mark on its own copy of a message the user sent"},
        {"X-created", AnySender, "when the writer created it; its lifetime starts then"},
        {"X-msg-control", AnySender, "the writer's lifetime for it"},
        {"X-conversation-uuid", AnySender, "the conversation it belongs to"},
        {"X-group-broadcast", AnySender, "a broadcast, sent in clear by the writer's choice"},
        {"X-groupmessage", AnySender, "it went to a group"},
        {"X-multiparty", AnySender, "it went to a multiparty chat"},
        {"X-server-context", AnySender, "handed back with its statuses"},
        {"X-status", AnySender, "a status message (opened, acked, deleted)"},
        {"X-checksum", AnySender, "the MD5 of the body as sent"},
        {"X-Event", Service, "a status NOTIFY's event"},
    };
    return rules;
}

const QStringList& SipHeaderRules::sentOnly()
{
    static const QStringList names{
        QStringLiteral("X-sendername"),      QStringLiteral("X-offline"),         QStringLiteral("X-pager-info"),
        QStringLiteral("X-priority"),        QStringLiteral("X-pushnotify"),      QStringLiteral("X-also-notify"),
        QStringLiteral("X-send-pager"),      QStringLiteral("X-send-to-sender"),  QStringLiteral("X-to-role"),
        QStringLiteral("X-keypair-kivo-id"), QStringLiteral("X-recipient-scope"), QStringLiteral("X-instance"),
        QStringLiteral("X-hash"),            QStringLiteral("X-original-to"),     QStringLiteral("X-bulk-cn-supported"),
    };
    return names;
}

bool SipHeaderRules::holdsRole(const QString& role, const QString& holder, QSqlDatabase db)
{
    // The holders of a role are its group's members: the user's own
    // configuration names the roles she holds, and the group's download
    // names the others.
    const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, role, db);
    return group.groupType == KivoGroup::RoleGroup && KivoGroupDao::containsUser(group, holder, db);
}

const SipHeaderRules::Rule* SipHeaderRules::ruleFor(const QString& name)
{
    for (const Rule& rule : allowList())
        if (name == QLatin1String(rule.name))
            return &rule;
    return nullptr;
}

bool SipHeaderRules::keepAllowed(QVariantMap* headers, const Writer& writer,
                                 const RoleHolderLookup& holdsRole, QVariantMap* dropped)
{
    const QString senderName = QStringLiteral("X-sender");
    const QString redirectName = QStringLiteral("X-redirect");
    QString author = writer.from;
    const QString sender = SipHeaderMap::value(*headers, "X-sender");
    if (!sender.isEmpty()) {
        if (writer.fromService && sender == writer.from)
            return false;
        if (writer.fromService || (writer.ownCopy && sender == writer.from))
            author = sender;
        else
            dropped->insert(senderName, headers->take(senderName));
    } else if (SipHeaderMap::contains(*headers, "X-sender")) {
        headers->remove(senderName);
    }
    const QString redirect = SipHeaderMap::value(*headers, "X-redirect");
    if (!redirect.isEmpty() && redirect != author)
        dropped->insert(redirectName, headers->take(redirectName));

    const bool servicesOwn = writer.fromService && author == writer.from;
    const bool own = !writer.me.isEmpty() && author == writer.me && (writer.ownCopy || writer.fromService);
    for (auto it = headers->begin(); it != headers->end();) {
        const QString& name = it.key();
        if (!name.startsWith(QLatin1String("X-"))) {
            ++it;
            continue;
        }
        const Rule* rule = ruleFor(name);
        bool allowed = false;
        if (rule) {
            const int setters = rule->setters;
            allowed = (setters & WriterRule) || (setters & 4) || ((setters & Service) && servicesOwn) ||
                      ((setters & OwnCopy) && own);
            // The role's holders share its conversation: a holder's copy to
            // the role names that role. Anyone else writing to the role is
            // one who needs its holders, whatever he names.
            if (!allowed && (setters & 16) && writer.to != writer.me &&
                it.value().toString().trimmed() == writer.to && holdsRole && holdsRole(writer.to, author))
                allowed = true;
        }
        if (allowed) {
            ++it;
            continue;
        }
        dropped->insert(name, it.value());
        it = headers->erase(it);
    }
    return true;
}

void SipHeaderRules::logDropped(const QVariantMap& dropped, const QString& from, const QString& callId,
                                const char* way)
{
    QStringList names;
    for (auto it = dropped.cbegin(); it != dropped.cend(); ++it) {
        // What our own clients write on every message is no news; names
        // are compared without case, as SIP compares them.
        const bool ours = std::any_of(sentOnly().cbegin(), sentOnly().cend(), [&](const QString& name) {
            return it.key().compare(name, Qt::CaseInsensitive) == 0;
        });
        if (ours)
            continue;
        // The identity headers hold ids; any other value may be text.
        if (it.key() == QLatin1String("X-sender") || it.key() == QLatin1String("X-redirect"))
            names << it.key() + QLatin1Char('=') + it.value().toString();
        else
            names << it.key();
    }
    if (names.isEmpty())
        return;
    QLOG_SUPPO() << "Dropping headers its writer may not set," << names.join(QLatin1Char(' ')) << "of" << way
                 << "from" << from << "Call-ID:" << callId;
}
