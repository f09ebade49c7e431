// The session's contacts as the web client keeps them.
#include "webclient/WebClient.h"

#include "dao/DaoTransaction.h"
#include "dao/InvitationDao.h"
#include "dao/KivoUserDao.h"
#include "db/DatabaseThread.h"
#include "qslog/QsLog.h"

#include <QPointer>

void WebClient::handleContactRemoved(const QString& kivoId, const QString& reason)
{
    QLOG_SUPPO() << "The user" << kivoId << "has been removed from our contacts";
    const QPointer<WebClient> self(this);
    DatabaseThread::staticPost(
        [self, kivoId, reason](QSqlDatabase db) {
            // The mark and the invitation's answer land together or not at all.
            DaoTransaction transaction(db);
            bool ok = transaction.isActive();
            KivoUser user = ok ? KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, db) : KivoUser();
            const bool marked = ok && !user.kivoId.isEmpty();
            if (marked) {
                user.lastUpdateReason = reason;
                user.accountStatus = KivoUser::Deleted;
                ok = KivoUserDao::update(user, db);
            }
            // An invitation still waiting for the person is answered by the removal.
            Invitation invitation;
            if (ok)
                invitation = InvitationDao::selectOneBy(InvitationDao::KivoId, kivoId, db);
            const bool rejected = ok && invitation.status == Invitation::SentPending;
            if (rejected) {
                invitation.status = Invitation::SentRejected;
                ok = InvitationDao::update(invitation, db);
            }
            if (!ok || !transaction.commit()) {
                QLOG_ERROR() << "Cannot mark the user" << kivoId << "deleted; the local copy stays as it was";
                return;
            }
            // Heard on the GUI thread, and never once the client is gone.
            const QString uuid = invitation.uuid;
            postToClient(self, [kivoId, marked, rejected, uuid](WebClient* client) {
                if (marked)
                    emit client->usersRemoved({kivoId});
                if (rejected)
                    emit client->invitationStatusChanged(uuid);
            });
        },
        this);
}
