// Incoming content that is not chat text: the sentence of a participants-
// changed event, and invitations to connect.
#include "core/connect/RiruDodevar.h"

#include "core/connect/store/DBHelperConversation.h"
#include "core/connect/RiruDodevarPrivate.h"

#include "dao/InvitationDao.h"
#include "dao/KivoUserDao.h"
#include "models/Invitation.h"
#include "qslog/QsLog.h"
#include "sip/GetAnySipContactOrPrivateKeyHelper.h"
#include "webclient/WebClient.h"
#include "json/qt-json/Json.h"

#include <QDateTime>
#include <QPointer>

namespace core::connect {

namespace {

// The stored user of the id, or an empty user; an unknown id is asked of the
// resolver so that the next rendering finds it (this one keeps the
// placeholder).
KivoUser knownUser(const QString& kivoId, GetAnySipContactOrPrivateKeyHelper* resolver, const char* what,
                   QSqlDatabase db)
{
    KivoUser found = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, db);
    if (found.kivoId.isEmpty() && resolver) {
        QLOG_ERROR() << what << kivoId << "calling get_contact_info";
        resolver->getContact(kivoId, GetAnySipContactOrPrivateKeyHelper::User, QVariantMap());
    }
    return found;
}

// Names are joined with commas, so a comma inside one would split it.
QString withoutCommas(QString name)
{
    return name.remove(QLatin1Char(','));
}

} // namespace

QString kivoIdListToNameString(const QList<QVariant>& kivoIds, const KivoUser& user,
                               GetAnySipContactOrPrivateKeyHelper* resolver)
{
    return kivoIdListToNameString(kivoIds, user, resolver, DBHelperConversation::defaultConnection());
}

QString kivoIdListToNameString(const QList<QVariant>& kivoIds, const KivoUser& user,
                               GetAnySipContactOrPrivateKeyHelper* resolver, QSqlDatabase db)
{
    QString joined;
    for (int i = 0; i < kivoIds.size(); ++i) {
        const QString kivoId = kivoIds.at(i).toString();
        QString name;
        if (kivoId == user.kivoId) {
            name = QStringLiteral("you");
        } else {
            const KivoUser found = knownUser(kivoId, resolver, "Unknown kivo id participant", db);
            name = found.kivoId.isEmpty() ? QStringLiteral("unknown (") + kivoId + QLatin1Char(')')
                                          : found.displayNameFirstLast();
        }
        if (i > 0)
            joined += i == kivoIds.size() - 1 ? QStringLiteral(" and ") : QStringLiteral(", ");
        joined += withoutCommas(name);
    }
    return joined;
}

QString RiruDodevar::chatEventToStringStatic(const QString& json, const QString& originator,
                                             const KivoUser& user,
                                             GetAnySipContactOrPrivateKeyHelper* resolver)
{
    return chatEventToStringStatic(json, originator, user, resolver,
                                   DBHelperConversation::defaultConnection());
}

// Who changed the participants is who sent the event: the message's sender
// as the SIP layer proved it. The lists are the sender's own account of
// what he changed, and read as his.
QString RiruDodevar::chatEventToStringStatic(const QString& json, const QString& originator,
                                             const KivoUser& user,
                                             GetAnySipContactOrPrivateKeyHelper* resolver, QSqlDatabase db)
{
    const QVariantMap event = Json::parse(json).toMap();
    if (event.isEmpty())
        return QString();

    QString sentence;
    if (originator == user.kivoId) {
        sentence = QStringLiteral("You have");
    } else {
        const KivoUser found = knownUser(originator, resolver, "Unknown chat event originator", db);
        const QString name = found.kivoId.isEmpty()
                                 ? QStringLiteral("Unknown (") + originator + QLatin1Char(')')
                                 : found.displayNameFirstLast();
        sentence = withoutCommas(name) + QStringLiteral(" has");
    }

    const QVariantList added = event.value(QStringLiteral("added")).toList();
    const QVariantList removed = event.value(QStringLiteral("removed")).toList();
    if (!added.isEmpty()) {
        sentence += QStringLiteral(" added ") + kivoIdListToNameString(added, user, resolver, db);
        if (removed.isEmpty())
            return sentence + QStringLiteral(" to the conversation.");
        sentence += QStringLiteral(" and");
    }
    if (!removed.isEmpty())
        sentence += QStringLiteral(" removed ") + kivoIdListToNameString(removed, user, resolver, db) +
                    QStringLiteral(" from the conversation.");
    return sentence;
}

// The same invitation may arrive twice (a resent MESSAGE, the server's dump
// after a reconnect): it is stored once and announced once, and only once
// it is stored.
//
// The inviter is the proven sender, and what the user is shown of him (name,
// e-mail, phone, picture) comes from the directory: the body's "sender_info"
// is the writer's word on who he is, and could name anyone and any picture
// address. An inviter the directory does not hold yet is stored by his id and
// looked up; his record fills the invitation once the look-up stored it.
void RiruDodevar::Private::processInvitation(const QString& from, const QVariantMap& data)
{
    Invitation invitation;
    invitation.uuid = data.value(QStringLiteral("invitation_uuid")).toString();
    invitation.url = data.value(QStringLiteral("invitation_url")).toString();
    invitation.invitedAt = QDateTime::currentDateTime();
    invitation.status = Invitation::ReceivedPending;

    if (invitation.uuid.isEmpty()) {
        QLOG_ERROR() << "Received invitation without invitation_uuid ignored";
        return;
    }
    if (from.isEmpty() || from == myKivoId()) {
        QLOG_ERROR() << "Received invitation from" << (from.isEmpty() ? QStringLiteral("nobody") : from)
                     << "ignored, uuid:" << invitation.uuid;
        return;
    }
    const QSqlDatabase db = this->db();
    if (!InvitationDao::selectOneBy(InvitationDao::Uuid, invitation.uuid, db).uuid.isEmpty()) {
        QLOG_SUPPO() << "Received invitation already stored, uuid:" << invitation.uuid;
        return;
    }
    invitation.contact = KivoUserDao::selectOneBy(KivoUserDao::KivoId, from, db);
    const bool known = !invitation.contact.kivoId.isEmpty();
    invitation.contact.kivoId = from;
    if (!InvitationDao::insert(invitation, db)) {
        QLOG_ERROR() << "Cannot store received invitation, uuid:" << invitation.uuid;
        return;
    }
    emit owner->invitationReceived(invitation.uuid, invitation.contact);
    if (known || !contactHelper)
        return;
    QLOG_SUPPO() << "Looking up the sender of invitation" << invitation.uuid << ":" << from;
    QPointer<RiruDodevar> guard(owner);
    const QString uuid = invitation.uuid;
    const quint64 generation = incomingGeneration;
    contactHelper->getContact(
        from, GetAnySipContactOrPrivateKeyHelper::User,
        [this, guard, uuid, generation](const QString& id, int code) {
            if (!guard || generation != incomingGeneration || code != 0)
                return;
            const QSqlDatabase db = this->db();
            Invitation stored = InvitationDao::selectOneBy(InvitationDao::Uuid, uuid, db);
            const KivoUser inviter = KivoUserDao::selectOneBy(KivoUserDao::KivoId, id, db);
            if (stored.uuid.isEmpty() || inviter.kivoId.isEmpty() || stored.contact.kivoId != id)
                return;
            stored.contact = inviter;
            if (!InvitationDao::update(stored, db)) {
                QLOG_ERROR() << "Cannot store the inviter of invitation" << uuid;
                return;
            }
            if (webClient)
                webClient->emitInvitationStatusChanged(uuid);
        });
}

} // namespace core::connect
