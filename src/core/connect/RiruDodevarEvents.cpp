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
#include "json/qt-json/Json.h"

#include <QDateTime>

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

QString RiruDodevar::chatEventToStringStatic(const QString& json, const KivoUser& user,
                                             GetAnySipContactOrPrivateKeyHelper* resolver)
{
    return chatEventToStringStatic(json, user, resolver, DBHelperConversation::defaultConnection());
}

QString RiruDodevar::chatEventToStringStatic(const QString& json, const KivoUser& user,
                                             GetAnySipContactOrPrivateKeyHelper* resolver, QSqlDatabase db)
{
    const QVariantMap event = Json::parse(json).toMap();
    if (event.isEmpty())
        return QString();

    QString sentence;
    const QString originator = event.value(QStringLiteral("originatorKivoId")).toString();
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
void RiruDodevar::Private::processInvitation(const QString& from, const QVariantMap& data)
{
    Q_UNUSED(from)
    Invitation invitation;
    invitation.uuid = data.value(QStringLiteral("invitation_uuid")).toString();
    invitation.url = data.value(QStringLiteral("invitation_url")).toString();
    invitation.invitedAt = QDateTime::currentDateTime();
    invitation.status = Invitation::ReceivedPending;
    invitation.contact = KivoUser::fromMap(data.value(QStringLiteral("sender_info")).toMap());

    if (invitation.uuid.isEmpty()) {
        QLOG_ERROR() << "Received invitation without invitation_uuid ignored";
        return;
    }
    const QSqlDatabase db = this->db();
    if (!InvitationDao::selectOneBy(InvitationDao::Uuid, invitation.uuid, db).uuid.isEmpty()) {
        QLOG_SUPPO() << "Received invitation already stored, uuid:" << invitation.uuid;
        return;
    }
    if (!InvitationDao::insert(invitation, db)) {
        QLOG_ERROR() << "Cannot store received invitation, uuid:" << invitation.uuid;
        return;
    }
    emit owner->invitationReceived(invitation.uuid, invitation.contact);
}

} // namespace core::connect
