/*
 * Stores and reads conversations, messages, attachments and message status entries. The template
 * specialisations at the top move records to and from statements by column name. The DAO methods
 * below write their own SQL where they need other columns, counts or a text search, and reuse the
 * specialisations where these fit. A database error is caught and logged with its SQL in the
 * method that ran it, and reaches the caller as an ordinary return value: 0, false, a record
 * without a new id, or the rows read so far.
 */
#include "duvoz/duvoz/dao/chat/KxChatMessageDao.h"

#include "duvoz/duvoz/dao/KxTableCatalogue.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/util/KxUuid.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdlib>
#include <ctime>

KX_DAO_TABLE_FROM_CATALOGUE(kx::Conversation, Conversation);
KX_DAO_TABLE_FROM_CATALOGUE(kx::ChatMessage, ChatMessage);
KX_DAO_TABLE_FROM_CATALOGUE(kx::ChatMessageAttachment, ChatMessageAttachment);
KX_DAO_TABLE_FROM_CATALOGUE(kx::MessageStatusLog::Entry, MessageStatusLog);

namespace {

using kx::dao::intColumn;
using kx::dao::textColumn;

// Flags are 1 exactly; the desktop stores 2 in ack_required for an
// acknowledgement it no longer asks for.
bool flagColumn(SQLite::Statement& query, const char* name)
{
    // A stored 2 reads as false here, while bind() writes false as 0: the difference between 0 and
    // 2 exists only in the table, not in the record.
    return intColumn(query, name) == 1;
}

// Index of the named result column, -1 when the statement has none.
int columnIndex(SQLite::Statement& query, const char* name)
{
    for (int i = 0; i < query.getColumnCount(); ++i) {
        if (std::string(query.getColumnName(i)) == name)
            return i;
    }
    return -1;
}

} // namespace

// C++ wants an explicit specialisation declared before the first use that would instantiate it, so
// these stay above the DAO methods that call bind() and fromQuery(). Only the template's columns
// are handled here; ConversationDao::insert() binds its further ones itself.
template <>
void KxBaseDao<kx::Conversation>::bind(SQLite::Statement& query, const kx::Conversation& record,
                                       bool skipPrimaryKey)
{
    // An insert that leaves the key to SQLite has no :id parameter, and SQLiteCpp throws when a
    // name the statement lacks is bound, so the flag must match the SQL.
    if (!skipPrimaryKey)
        query.bind(":id", record.id);
    query.bind(":conversation_uuid", record.uuid);
    query.bind(":subject", record.subject);
}

template <>
void KxBaseDao<kx::Conversation>::fillFromQuery(kx::Conversation* record, SQLite::Statement& query)
{
    record->id = intColumn(query, "id");
    record->uuid = textColumn(query, "conversation_uuid");
    record->subject = textColumn(query, "subject");
}

template <>
void KxBaseDao<kx::ChatMessage>::bind(SQLite::Statement& query, const kx::ChatMessage& record,
                                      bool skipPrimaryKey)
{
    if (!skipPrimaryKey)
        query.bind(":id", record.id);
    query.bind(":conversation_id", record.conversationId);
    query.bind(":uuid", record.uuid);
    query.bind(":timestamp", static_cast<int>(record.timestamp));
    query.bind(":from_user_id", record.fromUserId);
    query.bind(":to_user_id", record.toUserId);
    query.bind(":message", record.text);
    query.bind(":ack_required", record.ackRequired ? 1 : 0);
    query.bind(":priority", static_cast<int>(record.priority));
    query.bind(":type", static_cast<int>(record.type));
    query.bind(":delivery_status", record.deliveryStatus);
    query.bind(":self_delivery_status", record.selfDeliveryStatus);
    query.bind(":status_text", record.statusText);
    query.bind(":has_attachment", record.hasAttachment ? 1 : 0);
}

template <> void KxBaseDao<kx::ChatMessage>::fillFromQuery(kx::ChatMessage* record, SQLite::Statement& query)
{
    record->id = intColumn(query, "id");
    record->conversationId = intColumn(query, "conversation_id");
    record->uuid = textColumn(query, "uuid");
    record->timestamp = intColumn(query, "timestamp");
    record->fromUserId = textColumn(query, "from_user_id");
    record->toUserId = textColumn(query, "to_user_id");
    record->text = textColumn(query, "message");
    record->ackRequired = flagColumn(query, "ack_required");
    // The cast takes whatever number is stored. A value outside the enumeration isn't rejected
    // here, so a switch on the field may meet one.
    record->priority = static_cast<kx::ChatMessage::Priority>(intColumn(query, "priority"));
    record->type = static_cast<kx::ChatMessage::Type>(intColumn(query, "type"));
    record->deliveryStatus = intColumn(query, "delivery_status");
    record->selfDeliveryStatus = intColumn(query, "self_delivery_status");
    record->statusText = textColumn(query, "status_text");
    record->hasAttachment = flagColumn(query, "has_attachment");
}

template <>
void KxBaseDao<kx::ChatMessageAttachment>::bind(SQLite::Statement& query,
                                                const kx::ChatMessageAttachment& record, bool skipPrimaryKey)
{
    if (!skipPrimaryKey)
        query.bind(":id", record.id);
    query.bind(":uuid", record.uuid);
    query.bind(":url", record.url);
    query.bind(":mime", record.mime);
    query.bind(":file_name", record.fileName);
    query.bind(":thumbnail", record.thumbnail);
    query.bind(":enc_key", record.encryptionKey);
    query.bind(":enc_method", record.encryptionMethod);
    query.bind(":file_size", record.fileSize);
    query.bind(":status", record.status);
    query.bind(":media_file_status", record.mediaFileStatus);
    query.bind(":checksum", record.checksum);
}

template <>
void KxBaseDao<kx::ChatMessageAttachment>::fillFromQuery(kx::ChatMessageAttachment* record,
                                                         SQLite::Statement& query)
{
    record->id = intColumn(query, "id");
    record->uuid = textColumn(query, "uuid");
    record->url = textColumn(query, "url");
    record->mime = textColumn(query, "mime");
    record->fileName = textColumn(query, "file_name");
    record->thumbnail = textColumn(query, "thumbnail");
    record->encryptionKey = textColumn(query, "enc_key");
    record->encryptionMethod = intColumn(query, "enc_method");
    record->fileSize = intColumn(query, "file_size");
    record->status = intColumn(query, "status");
    record->mediaFileStatus = intColumn(query, "media_file_status");
    record->checksum = textColumn(query, "checksum");
}

// Entry keeps its key in rowid, not in an id field like the other three records here, so it has
// key functions of its own.
template <>
std::string KxBaseDao<kx::MessageStatusLog::Entry>::primaryKey(const kx::MessageStatusLog::Entry& record)
{
    return std::to_string(record.rowid);
}

template <>
void KxBaseDao<kx::MessageStatusLog::Entry>::setPrimaryKey(kx::MessageStatusLog::Entry* record,
                                                           const std::string& key)
{
    // strtol() stops at the first character that can't belong to the number and reports nothing:
    // "42" gives 42, "42x" also gives 42, and "abc" gives 0.
    record->rowid = static_cast<int>(std::strtol(key.c_str(), nullptr, 10));
}

template <>
void KxBaseDao<kx::MessageStatusLog::Entry>::bind(SQLite::Statement& query,
                                                  const kx::MessageStatusLog::Entry& record,
                                                  bool skipPrimaryKey)
{
    // The key is bound only where a statement names it (an update by key);
    // inserts leave it to SQLite.
    if (!skipPrimaryKey)
        query.bind(":rowid", record.rowid);
    query.bind(":message_id", record.messageId);
    query.bind(":timestamp", record.timestamp);
    query.bind(":status", record.status);
    query.bind(":kivo_id", record.kivoId);
    query.bind(":status_text", record.statusText);
}

template <>
void KxBaseDao<kx::MessageStatusLog::Entry>::fillFromQuery(kx::MessageStatusLog::Entry* record,
                                                           SQLite::Statement& query)
{
    // The table's INTEGER PRIMARY KEY "id" is its row id: "SELECT *" names it
    // "id", a select of "rowid" names it so.
    int key = columnIndex(query, "rowid");
    // 0 is a valid column position, so a missing name is -1 and the tests look for a negative
    // number. With neither name in the result the entry is still filled, with 0 as its key.
    if (key < 0)
        key = columnIndex(query, "id");
    record->rowid = key < 0 ? 0 : query.getColumn(key).getInt();
    record->messageId = intColumn(query, "message_id");
    record->timestamp = intColumn(query, "timestamp");
    record->status = intColumn(query, "status");
    record->kivoId = textColumn(query, "kivo_id");
    record->statusText = textColumn(query, "status_text");
}

namespace kx {

namespace {

// Runs a query whose first column is a count. A failure gives 0, the same as a true count of none,
// so the result can't show that the query failed.
int countOf(const std::string& sql, SQLite::Database& database)
{
    try {
        KxStatement query(database, sql);
        if (!query.executeStep())
            return 0;
        return query.getColumn(0).getInt();
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
        return 0;
    }
}

// COUNT(read_at) skips NULLs, and NOT read_at is itself NULL for a NULL, so only a stored 0 counts
// as unread: read_at values of 0, 0, 1700000000 and NULL give 2. The subselect yields the
// conversations whose uuid is also an encounter's, ignoring the case of ASCII letters.
std::string unreadCountQuery(bool careChannels)
{
    // One word separates the two forms: blanks leave IN, for messages in care channels, and NOT
    // makes it NOT IN, for the others. Sharing the subselect keeps both counts on one definition
    // of a care channel.
    return std::string(
               "SELECT COUNT(read_at) FROM message WHERE NOT read_at AND deleted = 0 AND conversation_id ") +
           (careChannels ? "   " : "NOT") +
           " IN (SELECT conversation.id FROM conversation JOIN fhir_encounter ON "
           "conversation.conversation_uuid = fhir_encounter.uuid COLLATE NOCASE)";
}

int withDefaultConnection(int (*count)(SQLite::Database&))
{
    // The local holds the connection handle until the count is done. With a null handle the answer
    // is 0 and count isn't called.
    const KxDatabase::Connection connection = KxDatabase::database();
    return connection ? count(*connection) : 0;
}

} // namespace

int ChatMessageDao::unreadConversationMessageCount(SQLite::Database& database)
{
    return countOf(unreadCountQuery(false), database);
}

int ChatMessageDao::unreadCareChannelMessageCount(SQLite::Database& database)
{
    return countOf(unreadCountQuery(true), database);
}

int ChatMessageDao::unreadConversationMessageCount()
{
    // The name is overloaded. The parameter type of withDefaultConnection() selects the overload
    // that takes a database, so this doesn't call itself.
    return withDefaultConnection(&ChatMessageDao::unreadConversationMessageCount);
}

int ChatMessageDao::unreadCareChannelMessageCount()
{
    return withDefaultConnection(&ChatMessageDao::unreadCareChannelMessageCount);
}

std::string ChatMessageDao::fullTextSearchQuery(int limit, int offset)
{
    // fullTextSearch() reads the six result columns by position, so their order must not change
    // alone. snippet() cuts at most ten tokens from the index's first column, with matches between
    // the b tags. FTS5's rank is smaller for better matches, so ascending order puts the best
    // first and, among equals, the higher message id. The inner joins drop a hit whose message or
    // conversation row is gone.
    std::string sql =
        "SELECT message.id, message.conversation_id, message.from_user_id, message.timestamp, "
        "conversation.subject, snippet(chat_message_fts, 0, '<b>', '</b>', '...', 10) FROM "
        "chat_message_fts JOIN message ON (message.id = chat_message_fts.rowid) JOIN conversation "
        "ON (conversation.id = message.conversation_id) WHERE chat_message_fts MATCH :pattern "
        "ORDER BY chat_message_fts.rank, message.id DESC";
    // SQLite takes OFFSET only after a LIMIT; -1 is its "no limit".
    if (limit > 0)
        sql += " LIMIT " + std::to_string(limit);
    else if (offset > 0)
        sql += " LIMIT -1";
    // Limit 20 with offset 40 ends in "LIMIT 20 OFFSET 40", limit 0 with offset 40 in "LIMIT -1
    // OFFSET 40", and 0 with 0 adds nothing. Negative arguments act like 0.
    if (offset > 0)
        sql += " OFFSET " + std::to_string(offset);
    return sql;
}

std::vector<ChatMessageDao::Result> ChatMessageDao::fullTextSearch(const std::string& pattern, int limit,
                                                                   int offset, SQLite::Database& database)
{
    std::vector<Result> results;
    const std::string sql = fullTextSearchQuery(limit, offset);
    // Even as a bound value the pattern is read in FTS5's query syntax, so an unbalanced quote,
    // for instance, makes the search throw. Rows collected before an error are still returned, and
    // a search that fails at once looks like one without hits.
    try {
        KxStatement query(database, sql);
        query.bind(":pattern", pattern);
        while (query.executeStep()) {
            Result result;
            result.messageId = query.getColumn(0).getInt();
            result.conversationId = query.getColumn(1).getInt();
            result.fromUserId = query.getColumn(2).isNull() ? std::string() : query.getColumn(2).getString();
            result.timestamp = query.getColumn(3).getInt();
            result.subject = query.getColumn(4).isNull() ? std::string() : query.getColumn(4).getString();
            // The excerpt with its b tags, not the whole message.
            result.text = query.getColumn(5).isNull() ? std::string() : query.getColumn(5).getString();
            results.push_back(std::move(result));
        }
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
    }
    return results;
}

bool ChatMessageDao::setWaitingForRecipient(int id, const std::string& callId, SQLite::Database& database)
{
    // One UPDATE, so these columns change together or not at all. received_at is copied from the
    // row's own timestamp, not taken from the clock.
    const std::string sql =
        "UPDATE message SET delivery_status = 202, self_delivery_status = 202, "
        "received_at = timestamp, call_id = :call_id, total_recipient_count = 1 WHERE id = :id";
    try {
        KxStatement query(database, sql);
        query.bind(":call_id", callId);
        query.bind(":id", id);
        // exec() gives the number of rows changed, so an id that matches no row returns false,
        // just as an error does.
        return query.exec() > 0;
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
        return false;
    }
}

Conversation ConversationDao::insert(const std::string& contactKivoId, const std::string& subject,
                                     Conversation::BroadcastType broadcastType, const std::string& uuid,
                                     SQLite::Database& database)
{
    // The record is filled before the insert and returned whatever happens. Its id is assigned
    // only after a row was written, so the id is what tells success from failure. One clock
    // reading serves both times, which makes them equal in a new conversation.
    Conversation conversation;
    conversation.contactKivoId = contactKivoId;
    conversation.subject = subject;
    conversation.createdAt = static_cast<long>(std::time(nullptr));
    conversation.lastUpdated = conversation.createdAt;
    conversation.uuid = uuid.empty() ? Uuid::generate() : uuid;
    conversation.broadcastType = broadcastType;

    // The table's created_at, last_updated and contact_kivo_id are NOT NULL,
    // so the row is written with them (times in seconds, as the desktop
    // stores them) and the broadcast type, beside the template's columns.
    using Dao = KxBaseDao<Conversation>;
    // Each listed column name is used twice, bare and with ":" as its parameter, which gives the
    // ":conversation_uuid" and ":subject" that Dao::bind() fills. The four names after them are
    // bound by hand below.
    const std::string sql = std::string("INSERT INTO ") + Dao::tableName + " (" +
                            Dao::columnNames[ConversationUuid] + ", " + Dao::columnNames[Subject] +
                            ", created_at, last_updated, contact_kivo_id, is_broadcast) VALUES (:" +
                            Dao::columnNames[ConversationUuid] + ", :" + Dao::columnNames[Subject] +
                            ", :created_at, :last_updated, :contact_kivo_id, :is_broadcast)";
    try {
        KxStatement query(database, sql);
        Dao::bind(query, conversation, true);
        query.bind(":created_at", static_cast<int64_t>(conversation.createdAt));
        query.bind(":last_updated", static_cast<int64_t>(conversation.lastUpdated));
        query.bind(":contact_kivo_id", contactKivoId);
        query.bind(":is_broadcast", static_cast<int>(broadcastType));
        // The last row id belongs to the connection, not to the statement, so it is read directly
        // after the insert, before later code can insert on the same connection.
        if (query.exec() > 0)
            conversation.id = static_cast<int>(database.getLastInsertRowid());
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
    }
    return conversation;
}

Conversation ConversationDao::select(int id, SQLite::Database& database)
{
    using Dao = KxBaseDao<Conversation>;
    // The loop leaves a comma after each name, so the two extra columns must follow it. They are
    // read separately below because the template's fillFromQuery() doesn't handle them. The times
    // and the contact id aren't selected, so the returned record doesn't carry the stored ones.
    std::string sql = "SELECT ";
    for (const std::string& column : Dao::columnNames)
        sql += column + ", ";
    sql += std::string("is_broadcast, redirect_kivo_id FROM ") + Dao::tableName + " WHERE " +
           Dao::columnNames[Id] + " = :id LIMIT 1";
    try {
        KxStatement query(database, sql);
        query.bind(":id", id);
        if (!query.executeStep())
            return Conversation();
        Conversation conversation = Dao::fromQuery(query);
        conversation.broadcastType = static_cast<Conversation::BroadcastType>(intColumn(query, "is_broadcast"));
        conversation.redirectKivoId = textColumn(query, "redirect_kivo_id");
        return conversation;
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
        return Conversation();
    }
}

int ChatMessageDao::insert(ChatMessage* message, SQLite::Database& database)
{
    using Dao = KxBaseDao<ChatMessage>;
    // Bound by hand rather than through Dao::bind(), which would also bind :status_text, a
    // parameter this statement doesn't have. That column is left to the table's default.
    const std::string sql =
        std::string("INSERT INTO ") + Dao::tableName +
        " (conversation_id, uuid, timestamp, from_user_id, to_user_id, message, ack_required, priority, type, "
        "delivery_status, self_delivery_status, has_attachment) VALUES (:conversation_id, :uuid, :timestamp, "
        ":from_user_id, :to_user_id, :message, :ack_required, :priority, :type, :delivery_status, "
        ":self_delivery_status, :has_attachment)";
    // Cleared first, so an id left from earlier use can't pass for a new row when the insert
    // fails. 0 then means failure both in the record and as the return value.
    message->id = 0;
    try {
        KxStatement query(database, sql);
        query.bind(":conversation_id", message->conversationId);
        query.bind(":uuid", message->uuid);
        query.bind(":timestamp", static_cast<int64_t>(message->timestamp));
        query.bind(":from_user_id", message->fromUserId);
        query.bind(":to_user_id", message->toUserId);
        query.bind(":message", message->text);
        query.bind(":ack_required", message->ackRequired ? 1 : 0);
        query.bind(":priority", static_cast<int>(message->priority));
        query.bind(":type", static_cast<int>(message->type));
        query.bind(":delivery_status", message->deliveryStatus);
        query.bind(":self_delivery_status", message->selfDeliveryStatus);
        query.bind(":has_attachment", message->hasAttachment ? 1 : 0);
        if (query.exec() > 0)
            message->id = static_cast<int>(database.getLastInsertRowid());
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
    }
    return message->id;
}

bool ChatMessageAttachmentDao::setMediaFileStatusDeleted(const std::string& uuid, SQLite::Database& database)
{
    using Dao = KxBaseDao<ChatMessageAttachment>;
    // Marks the attachment rows with this uuid and touches no file. The status is a constant of
    // the program and goes into the text as a number, while the caller's uuid is bound.
    const std::string sql = std::string("UPDATE ") + Dao::tableName + " SET " +
                            Dao::columnNames[MediaFileStatus] + " = " +
                            std::to_string(ChatMessageAttachment::MediaFileDeleted) + " WHERE " +
                            Dao::columnNames[Uuid] + " = :uuid";
    try {
        KxStatement query(database, sql);
        query.bind(":uuid", uuid);
        return query.exec() > 0;
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
        return false;
    }
}

MessageStatusLog MessageStatusLogDao::select(int messageId, SQLite::Database& database)
{
    using Dao = KxBaseDao<MessageStatusLog::Entry>;
    MessageStatusLog log(messageId);
    // rowid is asked for by name because "*" leaves it out unless the table declares such a
    // column. Ordering by it lists the entries by ascending key, which for keys SQLite assigns is
    // normally the order they were added in.
    const std::string sql = std::string("SELECT rowid, * FROM ") + Dao::tableName + " WHERE " +
                            Dao::columnNames[MessageId] + " = :message_id ORDER BY rowid";
    try {
        KxStatement query(database, sql);
        query.bind(":message_id", messageId);
        while (query.executeStep())
            log.entries.push_back(Dao::fromQuery(query));
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
    }
    return log;
}

} // namespace kx
