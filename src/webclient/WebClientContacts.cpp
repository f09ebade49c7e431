// The session's contacts as the web client keeps them.
#include "webclient/WebClient.h"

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
            KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, db);
            if (!user.kivoId.isEmpty()) {
                user.lastUpdateReason = reason;
                user.accountStatus = KivoUser::Deleted;
                if (KivoUserDao::update(user, db) && self)
                    emit self->usersRemoved({kivoId});
            }
            // An invitation still waiting for the person is answered by the removal.
            Invitation invitation = InvitationDao::selectOneBy(InvitationDao::KivoId, kivoId, db);
            if (invitation.status == Invitation::SentPending) {
                invitation.status = Invitation::SentRejected;
                if (InvitationDao::update(invitation, db) && self)
                    emit self->invitationStatusChanged(invitation.uuid);
            }
        },
        this);
}
