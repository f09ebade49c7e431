// The session's contacts as the web client keeps them.
#include "WebClient.h"

#include "dao/KivoUserDao.h"
#include "db/DatabaseThread.h"
#include "qslog/QsLog.h"

#include <QPointer>

void WebClient::handleContactRemoved(const QString& kivoId, const QString& reason)
{
    QLOG_SUPPO() << "The user" << kivoId << "has been removed from our contacts";
    const QPointer<WebClient> self(this);
    // The database work is posted rather than done here, so the lambda holds its own copies of the
    // texts.
    DatabaseThread::staticPost(
        [self, kivoId, reason](QSqlDatabase db) {
            // An empty kivoId means that no such user is stored, and nothing is announced.
            KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, db);
            if (user.kivoId.isEmpty())
                return;
            user.lastUpdateReason = reason;
            user.accountStatus = KivoUser::Deleted;
            // The row stays, marked as deleted; usersRemoved follows only a successful update.
            if (!KivoUserDao::update(user, db))
                return;
            if (self)
                emit self->usersRemoved({kivoId});
        },
        this);
}
