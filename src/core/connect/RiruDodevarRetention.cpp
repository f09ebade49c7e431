// The size of the local store: the daily deletion of messages past the
// retention period, decrypted copies left by an earlier session, and the wipe
// of all chat data on an administrator's order.
#include "core/connect/RiruDodevar.h"

#include "core/connect/store/DBHelperConversation.h"
#include "core/connect/RiruDodevarPrivate.h"

#include "dao/ConversationDao.h"
#include "dao/DaoTransaction.h"
#include "dao/EncryptedSipMessageDao.h"
#include "db/DatabaseThread.h"
#include "db/DebugSqlQuery.h"
#include "duvoz/duvoz/util/KxFilesystem.h"
#include "qslog/QsLog.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>

namespace core::connect {

namespace {

constexpr int secondsPerDay = 86400;
constexpr int retentionIntervalMs = 86400000;

// Both files of each attachment, to be deleted once the rows are gone for good.
void collectFiles(const ChatMessageAttachmentList& attachments, QStringList* files)
{
    for (const ChatMessageAttachmentSharedPtr& attachment : attachments) {
        for (const QString& path : {attachment->localPath, attachment->decryptedPath}) {
            if (!path.isEmpty())
                files->append(path);
        }
    }
}

// A file that cannot be deleted is left; the next clean-up does not find it
// again, since its row is gone.
void removeFiles(const QStringList& files)
{
    for (const QString& path : files) {
        if (QFile::exists(path) && !QFile::remove(path))
            QLOG_WARN() << "Cannot delete attachment file" << path;
    }
}

} // namespace

void RiruDodevar::Private::startCountsAndRetention()
{
    countsGuard->engine = owner;
    countsGuard->mailbox = QtPromisePrivate::currentThreadMailbox();
    retentionTimer = new QTimer(owner);
    retentionTimer->setObjectName(QStringLiteral("retentionTimer"));
    retentionTimer->setInterval(retentionIntervalMs);
    retentionTimer->setSingleShot(false);
    RiruDodevar* engine = owner;
    QObject::connect(retentionTimer, &QTimer::timeout, retentionTimer,
                     [engine] { engine->deleteOldMessages(); });
    retentionTimer->start();
}

void RiruDodevar::Private::stopCountsAndRetention()
{
    const std::lock_guard<std::mutex> lock(countsGuard->mutex);
    countsGuard->engine = nullptr;
}

int RiruDodevar::messageRetentionPeriod() const
{
    return d->messageRetentionPeriod;
}

void RiruDodevar::setMessageRetentionPeriod(int seconds)
{
    if (seconds < secondsPerDay) {
        // The service sends 0 for an organisation that keeps messages for
        // ever: nothing is wrong then, and every login would say otherwise.
        if (seconds == 0)
            QLOG_DEBUG() << "Message retention period is not set";
        else
            QLOG_ERROR() << "Message retention period of" << seconds << "s is less than 1 day. Ignoring it";
        d->messageRetentionPeriod = 0;
        return;
    }
    d->messageRetentionPeriod = seconds;
}

void RiruDodevar::setVacuumDatabaseOnDeleteOldMessages(bool vacuum)
{
    d->vacuumDatabaseOnDeleteOldMessages = vacuum;
}

void RiruDodevar::setRetentionClock(std::function<QDateTime()> now)
{
    d->retentionClock = std::move(now);
}

// The clean-up runs on the database thread when the engine works on the main
// connection (its statements and file deletions take seconds on a large
// store), otherwise on the calling thread with the connection it works on.
void RiruDodevar::deleteOldMessages(QSqlDatabase db)
{
    const int period = d->messageRetentionPeriod;
    if (period <= 0) {
        QLOG_WARN() << "Message retention period is not set";
        return;
    }
    Private::RetentionRun run;
    run.period = period;
    run.now = d->retentionClock ? d->retentionClock() : QDateTime::currentDateTime();
    run.vacuum = d->vacuumDatabaseOnDeleteOldMessages;
    if (!db.isValid() && d->usesDatabaseThread()) {
        // Dropped when the engine goes before it starts; once running it
        // reaches the engine only through the guard.
        DatabaseThread::staticPost(
            [run, guard = d->countsGuard](QSqlDatabase threadDb) {
                QList<int> deleted;
                if (!Private::cleanUp(run, threadDb, &deleted))
                    return;
                {
                    const std::lock_guard<std::mutex> lock(guard->mutex);
                    if (RiruDodevar* engine = guard->engine) {
                        QMetaObject::invokeMethod(
                            engine,
                            [engine, deleted] {
                                for (const int id : deleted)
                                    emit engine->conversationDeleted(id);
                            },
                            Qt::QueuedConnection);
                    }
                }
                // Deleted and hidden messages no longer count as unread or urgent.
                Private::recountAndPublish(guard, threadDb);
            },
            this);
        return;
    }
    if (!db.isValid())
        db = d->db();
    QList<int> deleted;
    if (!Private::cleanUp(run, db, &deleted))
        return;
    for (const int id : deleted)
        emit conversationDeleted(id);
    refreshUnreadAndUrgentCountsOnCurrentThread(db);
}

// The clean-up itself, in one transaction: on any failure nothing is deleted;
// files go only after the commit. False when it failed; the conversations it
// deleted go to `deleted`.
bool RiruDodevar::Private::cleanUp(const RetentionRun& run, QSqlDatabase db, QList<int>* deleted)
{
    QLOG_SUPPO() << "Deleting old messages started (retention period" << run.period / secondsPerDay
                 << "days)";
    const QDateTime cutOff = run.now.addSecs(-run.period);
    // A period reaching back before 1970 keeps everything; the stored times
    // are unsigned, and a negative cut-off would wrap to one far in the future.
    const qint64 cutOffSeconds = cutOff.toSecsSinceEpoch();
    const unsigned int threshold = cutOffSeconds > 0 ? static_cast<unsigned int>(cutOffSeconds) : 0;

    DaoTransaction transaction(db);
    if (!transaction.isActive()) {
        QLOG_ERROR() << "Deleting old messages failed: no transaction could begin; nothing was deleted";
        return false;
    }
    // Every step's failure rolls back the whole clean-up (the destructor of
    // the transaction), so files and signals wait for the commit.
    auto failed = [](const char* step) {
        QLOG_ERROR() << "Deleting old messages failed at" << step << "; nothing was deleted";
        return false;
    };

    const int encrypted = EncryptedSipMessageDao::deleteOlderThen(cutOff, db);
    if (encrypted < 0)
        return failed("the still encrypted SIP messages");
    QLOG_SUPPO() << "Deleted" << encrypted << "still encrypted SIP messages";

    const int withoutAttachment =
        DBHelperConversation::deleteOlderThenWithoutAttachmentAndNotDirtyIncludingStatusLogAndKivoStorStatus(
            threshold, db);
    if (withoutAttachment < 0)
        return failed("the messages without attachment");

    const QList<int> withAttachment = DBHelperConversation::getMessageIdsOlderThenAndNotDirty(threshold, db);
    QLOG_SUPPO() << "Found" << withAttachment.size() << "messages with attachments to delete individually";
    QStringList files;
    for (const int id : withAttachment) {
        ChatMessageAttachmentList attachments;
        DBHelperConversation::getAttachmentsWithMessageId(id, &attachments, db);
        collectFiles(attachments, &files);
        // The message goes with its history, archive status and attachment rows.
        if (!DBHelperConversation::deleteMessage(id, db))
            return failed("a message with attachments");
    }
    QLOG_SUPPO() << "Deleted" << withoutAttachment + withAttachment.size()
                 << "(total) old and pushed to kivoStor messages";

    QList<int> deletedConversations;
    const QList<Conversation> empty = ConversationDao::conversationsWithoutMessages(db);
    for (const Conversation& conversation : empty) {
        if (!ConversationDao::delete_(conversation.id, db))
            return failed("an empty conversation");
        deletedConversations.append(conversation.id);
    }
    QLOG_SUPPO() << "Deleted" << empty.size() << "now empty conversations";

    const int hidden = DBHelperConversation::markAsDeletedMessagesOlderThenAndDirty(threshold, db);
    if (hidden < 0)
        return failed("the unpushed messages");
    QLOG_SUPPO() << "Marked deleted" << hidden << "old and unpushed to kivoStor messages";

    const QList<Conversation> onlyDeleted = ConversationDao::conversationsWithOnlyDeletedMessages(db);
    for (const Conversation& conversation : onlyDeleted) {
        if (!ConversationDao::setStatus(conversation.id, Conversation::Deleted, db))
            return failed("a conversation of deleted messages");
        deletedConversations.append(conversation.id);
    }
    QLOG_SUPPO() << "Marked deleted" << onlyDeleted.size() << "old and unpushed to kivoStor conversations";

    const int orphans = DBHelperConversation::deleteMessagesWithoutConversation(db);
    if (orphans < 0)
        return failed("the messages without conversation");
    QLOG_SUPPO() << "Deleted" << orphans << "messages without conversation";

    if (!transaction.commit())
        return failed("the commit");

    removeFiles(files);
    if (run.vacuum) {
        QLOG_SUPPO() << "Transaction commited";
        DebugSqlQuery vacuum(db);
        if (vacuum.exec(QStringLiteral("VACUUM")))
            QLOG_SUPPO() << "Vacummed the database";
    }
    QLOG_SUPPO() << "Done deleting old messages";
    *deleted = deletedConversations;
    return true;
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
    removeFiles(files);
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
