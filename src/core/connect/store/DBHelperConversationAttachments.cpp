// The attachment rows of DBHelperConversation: each row's object is shared
// through AttachmentCache, so every holder of an attachment sees the stored one.
#include "core/connect/store/DBHelperConversation.h"

#include "core/connect/store/AttachmentCache.h"
#include "core/connect/store/MessageRows.h"
#include "dao/DaoUtil.h"
#include "db/DebugSqlQuery.h"
#include "qslog/QsLog.h"

namespace core::connect {

namespace {

// The attachment columns in the order the readers select and the insert writes
// them (the key first, left out of the insert).
const char attachmentSelect[] =
    "SELECT id, uuid, url, mime, enc_key, enc_method, thumbnail, file_name, file_size, local_path, "
    "original_path, status, decrypted_path, decrypted_size, decrypted_modification_date, checksum, "
    "media_file_status FROM message_attachment WHERE ";

// Columns are read by position, so the indexes 0 to 16 must follow the order in attachmentSelect;
// a column inserted there in the middle would shift every later field without any error. A NULL
// text column reads as an empty string and a NULL number as 0. The result is a plain record of its
// own, which sharedAttachments then passes through the cache.
ChatMessageAttachment attachmentFromRow(const DebugSqlQuery& query)
{
    // Read through 64 bits because the upper half of the unsigned range does not fit a signed int:
    // a size of 3,000,000,000 is above 2,147,483,647 but comes through this cast unchanged.
    const auto unsignedValue = [&query](int column) {
        return static_cast<unsigned int>(query.value(column).toLongLong());
    };
    ChatMessageAttachment attachment;
    attachment.id = unsignedValue(0);
    attachment.uuid = query.value(1).toString();
    attachment.url = query.value(2).toString();
    attachment.mime = query.value(3).toString();
    attachment.encryptionKey = query.value(4).toString();
    attachment.encryptionMethod = query.value(5).toInt();
    attachment.thumbnail = query.value(6).toString();
    attachment.fileName = query.value(7).toString();
    attachment.fileSize = unsignedValue(8);
    attachment.localPath = query.value(9).toString();
    attachment.originalPath = query.value(10).toString();
    attachment.status = query.value(11).toInt();
    attachment.decryptedPath = query.value(12).toString();
    attachment.decryptedSize = unsignedValue(13);
    attachment.decryptedModificationDate = unsignedValue(14);
    attachment.checksum = query.value(15).toString();
    attachment.mediaFileStatus = query.value(16).toInt();
    return attachment;
}

// Every stored field but the key, in column order.
QVariantList attachmentValues(const ChatMessageAttachment& attachment)
{
    // The counterpart of the reader's conversion: the value is bound as a signed 64-bit number, so
    // one above the signed int range is stored as a positive number.
    const auto unsignedValue = [](unsigned int value) { return static_cast<qlonglong>(value); };
    // Sixteen values that fill the placeholders by position, for the insert and the update alike.
    // A new stored field needs its place here, in both statements, in attachmentSelect and in
    // attachmentFromRow, all in the same order.
    return {attachment.uuid,
            attachment.url,
            attachment.mime,
            attachment.encryptionKey,
            attachment.encryptionMethod,
            attachment.thumbnail,
            attachment.fileName,
            unsignedValue(attachment.fileSize),
            attachment.localPath,
            attachment.originalPath,
            attachment.status,
            attachment.decryptedPath,
            unsignedValue(attachment.decryptedSize),
            unsignedValue(attachment.decryptedModificationDate),
            attachment.checksum,
            attachment.mediaFileStatus};
}

// The shared objects of the rows matching the condition, appended in id order.
int sharedAttachments(QSqlDatabase db, const char* function, const QString& condition, const QVariant& value,
                      ChatMessageAttachmentList* attachments)
{
    // Emptied before the first check, so a list used for an earlier read holds nothing old when
    // this one fails, and the returned 0 matches its size.
    attachments->clear();
    if (!DaoUtil::usable(db, function))
        return 0;
    DebugSqlQuery query(db);
    // The condition becomes part of the SQL text and must hold exactly one placeholder, since one
    // value is bound. Callers pass fixed text there and hand over the changing part as the value.
    if (!MessageRows::exec(
            &query, QLatin1String(attachmentSelect) + condition + QStringLiteral(" ORDER BY id"), {value}))
        return 0;
    // Row ids are unique only within one database, so the cache is told which one each row came
    // from.
    const QString database = AttachmentCache::databaseOf(db);
    // The record made from the row is only a candidate: share() decides which object stands for
    // the row, so the list may hold an object that others already use, with newer state than the
    // row.
    while (query.next())
        attachments->push_back(AttachmentCache::share(database, attachmentFromRow(query)));
    return static_cast<int>(attachments->size());
}

} // namespace

bool DBHelperConversation::insertAttachment(const ChatMessageAttachmentSharedPtr& attachment, QSqlDatabase db)
{
    if (!attachment || !DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    // The record's present id is not among the values; the database assigns the key.
    const bool inserted = MessageRows::exec(
        &query,
        QStringLiteral(
            "INSERT INTO message_attachment (uuid, url, mime, enc_key, enc_method, thumbnail, "
            "file_name, file_size, local_path, original_path, status, decrypted_path, decrypted_size, "
            "decrypted_modification_date, checksum, media_file_status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, ?, ?, ?, ?, ?, ?)"),
        attachmentValues(*attachment));
    // The id has to be set before the object is remembered, because the cache must know it as the
    // object of the new row. After a failed statement it is 0, and nothing is shared.
    attachment->id = inserted ? query.lastInsertId().toUInt() : 0;
    if (inserted)
        AttachmentCache::remember(AttachmentCache::databaseOf(db), attachment);
    return inserted;
}

bool DBHelperConversation::updateAttachment(const ChatMessageAttachmentSharedPtr& attachment, QSqlDatabase db)
{
    if (!attachment || !DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    QVariantList values = attachmentValues(*attachment);
    // The key goes last because the placeholder of the WHERE clause comes after the sixteen of the
    // SET list, which makes it the seventeenth value.
    values << attachment->id;
    DebugSqlQuery query(db);
    if (!MessageRows::exec(
            &query,
            QStringLiteral("UPDATE message_attachment SET uuid = ?, url = ?, mime = ?, enc_key = ?, "
                           "enc_method = ?, thumbnail = ?, file_name = ?, file_size = ?, "
                           "local_path = ?, original_path = ?, status = ?, decrypted_path = ?, "
                           "decrypted_size = ?, decrypted_modification_date = ?, checksum = ?, "
                           "media_file_status = ? WHERE id = ?"),
            values))
        return false;
    // An UPDATE that matches no row still counts as a successful statement, so the number of
    // affected rows is what tells a stored change from a missing row.
    if (query.numRowsAffected() != 1) {
        // Deleted meanwhile: nothing was stored, and the object must not
        // come back as that row's.
        QLOG_WARN() << "Attachment" << attachment->id << "was not updated: it has no row";
        return false;
    }
    // Done only after the row is written, so an object whose write failed does not take the place
    // of the one shared so far.
    AttachmentCache::remember(AttachmentCache::databaseOf(db), attachment);
    return true;
}

ChatMessageAttachmentSharedPtr DBHelperConversation::getAttachment(unsigned int id, QSqlDatabase db)
{
    ChatMessageAttachmentList attachments;
    // The row is read also when its object lives, so an object whose row was
    // deleted by any path is not handed out.
    if (sharedAttachments(db, Q_FUNC_INFO, QStringLiteral("id = ?"), static_cast<qlonglong>(id),
                          &attachments) == 0)
        return nullptr;
    // The id is the key, so the list holds one entry here; the empty case has already returned.
    return attachments.front();
}

int DBHelperConversation::getAttachmentsWithUuid(const QString& messageUuid,
                                                 ChatMessageAttachmentList* attachments, QSqlDatabase db)
{
    // An attachment row carries the uuid of its message, so several rows can match.
    return sharedAttachments(db, Q_FUNC_INFO, QStringLiteral("uuid = ?"), messageUuid, attachments);
}

int DBHelperConversation::getAttachmentsWithMessageId(int messageId, ChatMessageAttachmentList* attachments,
                                                      QSqlDatabase db)
{
    // Attachments are tied to messages by uuid, not by id, so the subquery translates first. With
    // no message of that id it yields NULL, the comparison is never true, and the list stays
    // empty.
    return sharedAttachments(db, Q_FUNC_INFO,
                             QStringLiteral("uuid = (SELECT uuid FROM message WHERE id = ?)"), messageId,
                             attachments);
}

int DBHelperConversation::getAttachmentsWithDecryptedPath(std::vector<ChatMessageAttachment>* attachments,
                                                          QSqlDatabase db)
{
    attachments->clear();
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return 0;
    DebugSqlQuery query(db);
    if (!query.exec(QLatin1String(attachmentSelect) +
                    QStringLiteral("decrypted_path IS NOT NULL AND decrypted_path != '' ORDER BY id")))
        return 0;
    // These records bypass the cache: they show what the row stores even while a shared object has
    // other values in memory, and changing one does not reach the holders of that object.
    while (query.next())
        attachments->push_back(attachmentFromRow(query));
    return static_cast<int>(attachments->size());
}

QString DBHelperConversation::getAttachmentFileName(const QString& messageUuid, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return QString();
    DebugSqlQuery query(db);
    // The lowest id counts as the first attachment. The name comes from the row, so one changed
    // only in a shared object is not seen. next() is called only after the statement ran, and a
    // failure gives the same empty string as a message without attachment.
    if (!MessageRows::exec(
            &query,
            QStringLiteral("SELECT file_name FROM message_attachment WHERE uuid = ? ORDER BY id "
                           "LIMIT 1"),
            {messageUuid}) ||
        !query.next())
        return QString();
    return query.value(0).toString();
}

bool DBHelperConversation::deleteAttachment(unsigned int id, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    // Deleting an id that has no row also succeeds, so the result tells that the statement ran,
    // not that a row existed.
    if (!MessageRows::exec(&query, QStringLiteral("DELETE FROM message_attachment WHERE id = ?"),
                           {static_cast<qlonglong>(id)}))
        return false;
    // Forgotten only after the delete succeeded; otherwise the row would remain while its next
    // reader got a second object beside the one still held.
    AttachmentCache::forget(AttachmentCache::databaseOf(db), {id});
    return true;
}

bool DBHelperConversation::deleteAllAttachments(QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    if (!query.exec(QStringLiteral("DELETE FROM message_attachment")))
        return false;
    // The whole table is gone, so the sharing ends for this database in one step, again only after
    // the statement succeeded.
    AttachmentCache::clear(AttachmentCache::databaseOf(db));
    return true;
}

} // namespace core::connect
