// The size of the local store: the retention (MessageRetention), decrypted
// copies left by an earlier session, and the wipe of all chat data on an
// administrator's order.
#include "core/connect/RiruDodevar.h"

#include "core/connect/MessageRetention.h"
#include "core/connect/UnreadCounts.h"

#include "core/connect/store/DBHelperConversation.h"
#include "core/connect/RiruDodevarPrivate.h"

#include "dao/ConversationDao.h"
#include "dao/DaoTransaction.h"
#include "dao/EncryptedSipMessageDao.h"
#include "db/DebugSqlQuery.h"
#include "duvoz/duvoz/util/KxFilesystem.h"
#include "qslog/QsLog.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace core::connect {

void RiruDodevar::Private::startCountsAndRetention()
{
    UnreadCounts::Store countsStore;
    countsStore.database = [this] { return db(); };
    countsStore.usesDatabaseThread = [this] { return usesDatabaseThread(); };
    countsStore.ownKivoId = [this] { return myKivoId(); };
    counts = std::make_unique<UnreadCounts>(std::move(countsStore));
    QObject::connect(counts.get(), &UnreadCounts::unreadCountChanged, owner, &RiruDodevar::unreadCountChanged);
    QObject::connect(counts.get(), &UnreadCounts::urgentCountChanged, owner, &RiruDodevar::urgentCountChanged);

    MessageRetention::Store retentionStore;
    retentionStore.database = [this] { return db(); };
    retentionStore.usesDatabaseThread = [this] { return usesDatabaseThread(); };
    retentionStore.recount = counts->recounter();
    retention = new MessageRetention(std::move(retentionStore), owner);
    QObject::connect(retention, &MessageRetention::conversationDeleted, owner,
                     &RiruDodevar::conversationDeleted);
}

void RiruDodevar::Private::stopCountsAndRetention()
{
    retention->stop();
    counts->stop();
}

int RiruDodevar::messageRetentionPeriod() const
{
    return d->retention->period();
}

void RiruDodevar::setMessageRetentionPeriod(int seconds)
{
    d->retention->setPeriod(seconds);
}

void RiruDodevar::setVacuumDatabaseOnDeleteOldMessages(bool vacuum)
{
    d->retention->setVacuum(vacuum);
}

void RiruDodevar::setRetentionClock(std::function<QDateTime()> now)
{
    d->retention->setClock(std::move(now));
}

void RiruDodevar::deleteOldMessages(QSqlDatabase db)
{
    d->retention->run(db);
}

void RiruDodevar::removeDecryptedAttachmentsFromPreviousSession(QSqlDatabase db,
                                                                const QString& decryptedFolder)
{
    if (!db.isValid())
        db = DBHelperConversation::defaultConnection();
    std::vector<ChatMessageAttachment> attachments;
    DBHelperConversation::getAttachmentsWithDecryptedPath(&attachments, db);
    for (const ChatMessageAttachment& attachment : attachments) {
        const QFileInfo file(attachment.decryptedPath);
        if (!file.exists())
            continue;
        const bool unchanged = file.size() == static_cast<qint64>(attachment.decryptedSize) &&
                               file.lastModified().toSecsSinceEpoch() ==
                                   static_cast<qint64>(attachment.decryptedModificationDate);
        // The attachment's id, never its path: a file's name may be patient data.
        if (unchanged)
            QLOG_SUPPO() << "Removing stale decrypted copy of attachment" << attachment.id;
        else
            QLOG_SUPPO() << "Removing stale decrypted copy of attachment" << attachment.id
                         << "although it has been modified";
        if (!QFile::remove(attachment.decryptedPath))
            QLOG_WARN() << "Cannot delete the decrypted copy of attachment" << attachment.id;
        if (unchanged)
            continue;
        // A changed copy no longer matches what the row says of it: the
        // shared object of the row forgets it, so every holder does too.
        const ChatMessageAttachmentSharedPtr shared = DBHelperConversation::getAttachment(attachment.id, db);
        if (!shared)
            continue;
        shared->decryptedPath.clear();
        shared->decryptedSize = 0;
        shared->decryptedModificationDate = 0;
        DBHelperConversation::updateAttachment(shared, db);
    }
    // What no row knows: a decryption cut short by a crash leaves its copy
    // and the atomic writer's temporary file before the row is written.
    const int stray = kx::Filesystem::removeFilesIn(decryptedFolder.toStdString());
    if (stray > 0)
        QLOG_SUPPO() << "Removed" << stray << "files of decrypted attachments left by no row";
}

void RiruDodevar::wipeData()
{
    QLOG_SUPPO() << "Wiping chat data";
    const QSqlDatabase db = d->db();
    // Every file a row knows, decrypted copies the user changed included: a
    // wiped device keeps no patient data.
    QStringList files;
    std::vector<ChatMessageAttachment> decrypted;
    DBHelperConversation::getAttachmentsWithDecryptedPath(&decrypted, db);
    for (const ChatMessageAttachment& attachment : decrypted)
        files.append(attachment.decryptedPath);
    DebugSqlQuery query(db);
    if (query.exec(QStringLiteral("SELECT local_path FROM message_attachment WHERE local_path != ''"))) {
        while (query.next())
            files.append(query.value(0).toString());
    }
    MessageRetention::removeFiles(files);
    if (!d->attachmentManager)
        QLOG_WARN() << "Wipe: no attachment manager; only the files the attachment rows name were deleted";
    else if (!d->attachmentManager->wipeAttachmentFiles())
        QLOG_ERROR() << "Wipe: the attachment directory could not be emptied";

    // Received messages still waiting (for a look-up, or for a later try)
    // hold their decrypted text: they go with the rest, and a look-up that
    // answers later brings none of them back.
    d->dropWaitingIncoming();
    // Nothing of the wiped messages is on its way any more.
    d->messagesInFlight.clear();
    d->acksInFlight.clear();
    d->statusesInFlight.clear();
    d->failedStatusRecipients.clear();
    d->retries.clear();
    d->clearResendingMessageId();
    if (d->retryTimer)
        d->retryTimer->stop();

    {
        DaoTransaction transaction(db);
        const bool wiped = transaction.isActive() && DBHelperConversation::deleteAllAttachments(db) &&
                           DBHelperConversation::deleteAllMessages(db) && ConversationDao::deleteAll(db) &&
                           EncryptedSipMessageDao::deleteAll(db) && transaction.commit();
        if (!wiped)
            QLOG_ERROR() << "Wipe: the chat tables could not be emptied; nothing was deleted from them";
    }
    // The badge follows the tables: 0 after a wipe.
    refreshUnreadAndUrgentCounts();
}

} // namespace core::connect
