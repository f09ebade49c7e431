// The size of the local store over time: the daily deletion of messages past
// the retention period.
#include "core/connect/MessageRetention.h"

#include "core/connect/store/DBHelperConversation.h"

#include "dao/ConversationDao.h"
#include "dao/DaoTransaction.h"
#include "dao/EncryptedSipMessageDao.h"
#include "db/DatabaseThread.h"
#include "db/DebugSqlQuery.h"
#include "qslog/QsLog.h"

#include <QFile>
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

} // namespace

void MessageRetention::removeFiles(const QStringList& files)
{
    for (const QString& path : files) {
        if (QFile::exists(path) && !QFile::remove(path))
            QLOG_WARN() << "Cannot delete attachment file" << path;
    }
}

MessageRetention::MessageRetention(Store store, QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_guard(std::make_shared<Guard>())
{
    m_guard->retention = this;
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("retentionTimer"));
    m_timer->setInterval(retentionIntervalMs);
    m_timer->setSingleShot(false);
    connect(m_timer, &QTimer::timeout, this, [this] { run(); });
    m_timer->start();
}

MessageRetention::~MessageRetention()
{
    stop();
}

void MessageRetention::stop()
{
    const std::lock_guard<std::mutex> lock(m_guard->mutex);
    m_guard->retention = nullptr;
}

void MessageRetention::setPeriod(int seconds)
{
    m_keptForGood = seconds == 0;
    if (seconds < secondsPerDay) {
        // The service sends 0 for an organisation that keeps messages for
        // ever: nothing is wrong then, and every login would say otherwise.
        if (m_keptForGood)
            QLOG_DEBUG() << "Message retention period is not set";
        else
            QLOG_ERROR() << "Message retention period of" << seconds << "s is less than 1 day. Ignoring it";
        m_period = 0;
        return;
    }
    m_period = seconds;
}

// The clean-up runs on the database thread when the store is the main
// connection (its statements and file deletions take seconds on a large
// store), otherwise on the calling thread with the connection it works on.
void MessageRetention::run(QSqlDatabase db)
{
    if (m_period <= 0) {
        if (m_keptForGood)
            QLOG_DEBUG() << "Message retention period is not set";
        else
            QLOG_WARN() << "Message retention period is not set";
        return;
    }
    Run run;
    run.period = m_period;
    run.now = m_clock ? m_clock() : QDateTime::currentDateTime();
    run.vacuum = m_vacuum;
    if (!db.isValid() && m_store.usesDatabaseThread()) {
        // Dropped when the retention goes before it starts; once running it
        // reaches the retention only through the guard.
        DatabaseThread::staticPost(
            [run, guard = m_guard, recount = m_store.recount](QSqlDatabase threadDb) {
                QList<int> deleted;
                if (!cleanUp(run, threadDb, &deleted))
                    return;
                {
                    const std::lock_guard<std::mutex> lock(guard->mutex);
                    if (MessageRetention* retention = guard->retention) {
                        QMetaObject::invokeMethod(
                            retention,
                            [retention, deleted] {
                                for (const int id : deleted)
                                    emit retention->conversationDeleted(id);
                            },
                            Qt::QueuedConnection);
                    }
                }
                // Deleted and hidden messages no longer count as unread or urgent.
                recount(threadDb);
            },
            this);
        return;
    }
    if (!db.isValid())
        db = m_store.database();
    QList<int> deleted;
    if (!cleanUp(run, db, &deleted))
        return;
    for (const int id : deleted)
        emit conversationDeleted(id);
    m_store.recount(db);
}

// The clean-up itself, in one transaction: on any failure nothing is deleted;
// files go only after the commit. False when it failed; the conversations it
// deleted go to `deleted`.
bool MessageRetention::cleanUp(const Run& run, QSqlDatabase db, QList<int>* deleted)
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
    // Every step above saw what the earlier ones changed: nothing is owed.
    if (!ConversationDao::clearSweepOwed(db))
        return failed("the list of conversations owed a sweep");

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

} // namespace core::connect
