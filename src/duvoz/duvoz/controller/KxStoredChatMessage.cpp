/*
 * Loads single rows of the chat tables into plain records, builds the JSON a message is sent as,
 * and writes back new rows, statuses and status texts. The three loaders share one select helper,
 * which takes table and column names from the catalogue and binds the key. A caller loads the
 * message and its conversation, fetches the attachment separately and adds it to the message, then
 * calls toJson(). Database exceptions while a statement runs are logged and turned into an empty
 * record, false or id 0, so callers check the result instead of catching.
 */
#include "duvoz/duvoz/controller/KxStoredChatMessage.h"

#include "duvoz/duvoz/dao/KxBaseDao.h"
#include "duvoz/duvoz/dao/KxTableCatalogue.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/util/KxUuid.h"
#include "duvoz/duvoz/util/TimeUtil.h"

#include <SQLiteCpp/Database.h>

#include <ctime>

namespace kx {

namespace {

using dao::intColumn;
using dao::Table;
using dao::TableCatalogue;
using dao::textColumn;

// "SELECT <the catalogue's columns and the extra ones> FROM <table> WHERE
// <column> = :value LIMIT 1".
std::string selectOneText(Table table, unsigned whereColumn, const std::vector<std::string>& extraColumns)
{
    // `whereColumn` is a position in the catalogue's column list, not a name: 0 is the key used
    // for messages and conversations, 1 the one for attachments. at() throws when the position is
    // beyond the list.
    const dao::TableDescription& description = TableCatalogue::table(table);
    // A copy, because the extra columns are appended to it and the catalogue's own description
    // must stay as it is.
    std::vector<std::string> columns = description.columnNames;
    columns.insert(columns.end(), extraColumns.begin(), extraColumns.end());
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < columns.size(); ++i)
        sql += (i ? ", " : "") + columns[i];
    return sql + " FROM " + description.tableName + " WHERE " + description.columnNames.at(whereColumn) +
           " = :value LIMIT 1";
}

// Runs the select and hands its row to `read`; false when there is no row or
// the statement fails.
template <typename Read>
bool readOne(Table table, unsigned whereColumn, const std::string& value, SQLite::Database& database,
             Read read, const std::vector<std::string>& extraColumns = {})
{
    const std::string sql = selectOneText(table, whereColumn, extraColumns);
    try {
        KxStatement query(database, sql);
        // The key is bound as text even when it is a number, so one helper serves ids and uuids.
        // SQLite converts the text for the comparison when the column has integer affinity, so
        // "12" finds id 12.
        query.bind(":value", value);
        // Finding no row is an ordinary result and is not logged; only an exception is.
        if (!query.executeStep())
            return false;
        read(query);
        return true;
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
        return false;
    }
}

Json attachmentJson(const StoredChatAttachment& attachment)
{
    Json object{
        {"mime", attachment.mime},
        {"key", attachment.encryptionKey},
        {"fileName", attachment.fileName},
        {"url", attachment.url},
        {"encryptionMethod", attachment.encryptionMethod},
        {"size", attachment.fileSize},
    };
    // An empty thumbnail or checksum leaves its key out altogether, while the keys above are
    // present even with empty values.
    if (!attachment.thumbnail.empty())
        object["thumbnail"] = attachment.thumbnail;
    if (!attachment.checksum.empty())
        object["checksum"] = attachment.checksum;
    return object;
}

// Null for a type without a word of its own; toJson() then leaves "recipientType" out.
const char* recipientTypeWord(SipContact::Type type)
{
    switch (type) {
    case SipContact::UserType:
        return "user";
    case SipContact::GroupType:
        return "group";
    case SipContact::MultipartyType:
        return "mp";
    case SipContact::RoleType:
        return "role";
    default:
        return nullptr;
    }
}

} // namespace

std::string StoredChatMessage::priorityToString(int priority)
{
    switch (priority) {
    case 0:
        return "normal";
    case 1:
        return "fyi";
    case 2:
        return "asap";
    case 3:
        return "urgent";
    // -1 is a known value meaning no priority, so it gives the same empty text as an unknown
    // number but without the log line.
    case -1:
        return std::string();
    default:
        KXLOG_PRINTF(6, "Uknown ChatMessage::Priority: %d", priority);
        return std::string();
    }
}

std::string StoredChatMessage::typeToString(int type)
{
    if (type == 1)
        return "event";
    // 0 and -1 are known types without a word, so only other values are logged before the empty
    // text is returned.
    if (type != 0 && type != -1)
        KXLOG_PRINTF(6, "Uknown ChatMessage::Type: %d", type);
    return std::string();
}

Json StoredChatMessage::toJson(const StoredConversation& conversation, const SipContact& recipient) const
{
    // A conversation carried through a role keeps its recipient.
    const bool redirected = !conversation.redirectKivoId.empty() && conversation.broadcastType != 4;
    // The redirect replaces only the "toUserId" written here; the record keeps its own. With
    // redirectKivoId "r" and broadcastType 0 the JSON names "r", with broadcastType 4 it names the
    // message's toUserId.
    Json data{
        {"text", text},
        {"requiresAcknowledgement", ackRequired},
        {"conversationSubject", conversation.subject},
        {"messageId", uuid},
        {"createdAt", TimeUtil::toIsoString(timestamp)},
        {"toUserId", redirected ? conversation.redirectKivoId : toUserId},
    };
    if (const char* word = recipientTypeWord(recipient.type))
        data["recipientType"] = word;
    if (!conversation.uuid.empty())
        data["conversationUuid"] = conversation.uuid;
    // The default priority is expressed by leaving the key out, so "normal" is not written here: 0
    // gives no key, 2 gives "asap", and -1 gives the key with an empty text.
    if (priority != 0)
        data["priority"] = priorityToString(priority);
    // Works like the priority: 0 gives no key, 1 gives "event", and -1 gives the key with an empty
    // text.
    if (type != 0)
        data["type"] = typeToString(type);
    // The flag decides, not the list. A message flagged as having an attachment whose list was not
    // filled is sent with an empty "attachments" array, so the caller must load the attachments
    // first.
    if (hasAttachment) {
        Json list = Json::array();
        for (const StoredChatAttachment& attachment : attachments)
            list.push_back(attachmentJson(attachment));
        data["attachments"] = std::move(list);
    }
    return data;
}

// Fills the columns of the message row only. The attachments list stays empty even when
// hasAttachment is set; attachment() loads such a record and the caller adds it.
StoredChatMessage StoredChatTables::message(int id, SQLite::Database& database)
{
    StoredChatMessage message;
    readOne(Table::ChatMessage, 0, std::to_string(id), database, [&message](SQLite::Statement& row) {
        message.id = intColumn(row, "id");
        message.conversationId = intColumn(row, "conversation_id");
        message.uuid = textColumn(row, "uuid");
        message.timestamp = intColumn(row, "timestamp");
        message.fromUserId = textColumn(row, "from_user_id");
        message.toUserId = textColumn(row, "to_user_id");
        message.text = textColumn(row, "message");
        // Only a stored 1 counts as true, here and for has_attachment below; insertMessage()
        // writes these flags as 1 or 0.
        message.ackRequired = intColumn(row, "ack_required") == 1;
        message.priority = intColumn(row, "priority");
        message.type = intColumn(row, "type");
        message.hasAttachment = intColumn(row, "has_attachment") == 1;
        message.deliveryStatus = intColumn(row, "delivery_status");
        message.selfDeliveryStatus = intColumn(row, "self_delivery_status");
    });
    return message;
}

StoredConversation StoredChatTables::conversation(int id, SQLite::Database& database)
{
    StoredConversation conversation;
    // The two extra columns at the end of this call put is_broadcast and redirect_kivo_id into the
    // select beside the catalogue's columns. The reader looks columns up by name, so their
    // position in the select does not matter.
    readOne(Table::Conversation, 0, std::to_string(id), database,
            [&conversation](SQLite::Statement& row) {
                conversation.id = intColumn(row, "id");
                conversation.uuid = textColumn(row, "conversation_uuid");
                conversation.subject = textColumn(row, "subject");
                conversation.broadcastType = intColumn(row, "is_broadcast");
                conversation.redirectKivoId = textColumn(row, "redirect_kivo_id");
            },
            {"is_broadcast", "redirect_kivo_id"});
    return conversation;
}

StoredChatAttachment StoredChatTables::attachment(const std::string& uuid, SQLite::Database& database)
{
    StoredChatAttachment attachment;
    // Looked up by the catalogue's column 1, the uuid, and not by the row id as the two loaders
    // above do.
    readOne(Table::ChatMessageAttachment, 1, uuid, database, [&attachment](SQLite::Statement& row) {
        attachment.id = intColumn(row, "id");
        attachment.uuid = textColumn(row, "uuid");
        attachment.url = textColumn(row, "url");
        attachment.mime = textColumn(row, "mime");
        attachment.fileName = textColumn(row, "file_name");
        attachment.thumbnail = textColumn(row, "thumbnail");
        attachment.encryptionKey = textColumn(row, "enc_key");
        attachment.encryptionMethod = intColumn(row, "enc_method");
        attachment.fileSize = intColumn(row, "file_size");
        attachment.checksum = textColumn(row, "checksum");
    });
    return attachment;
}

bool StoredChatTables::setStatus(int messageId, MessageColumn column, int status, SQLite::Database& database)
{
    const dao::TableDescription& description = TableCatalogue::table(Table::ChatMessage);
    // The enum's values, 10 and 11, are positions in the catalogue's column list. If the columns
    // of the message table are reordered there, the enum must change with them, or the status goes
    // into another column.
    const std::string sql = "UPDATE " + description.tableName + " SET " + description.columnNames.at(column) +
                            " = :status WHERE id = :id";
    try {
        KxStatement query(database, sql);
        query.bind(":status", status);
        query.bind(":id", messageId);
        // SQLite counts a matched row as changed even when it already held this status, so false
        // means that no message has the id or that the statement failed.
        return query.exec() > 0;
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
        return false;
    }
}

StoredConversation StoredChatTables::insertConversation(const std::string& contactKivoId,
                                                        const std::string& subject, int broadcastType,
                                                        const std::string& uuid, SQLite::Database& database)
{
    StoredConversation conversation;
    conversation.uuid = uuid.empty() ? Uuid::generate() : uuid;
    conversation.subject = subject;
    conversation.broadcastType = broadcastType;
    const std::string sql =
        "INSERT INTO conversation (conversation_uuid, subject, created_at, last_updated, "
        "contact_kivo_id, is_broadcast) VALUES (:uuid, :subject, :now, :now, :contact, :broadcast)";
    try {
        KxStatement query(database, sql);
        query.bind(":uuid", conversation.uuid);
        query.bind(":subject", subject);
        // Seconds since the epoch. The parameter stands twice in the statement but is bound once,
        // so created_at and last_updated start out equal.
        query.bind(":now", static_cast<int64_t>(std::time(nullptr)));
        query.bind(":contact", contactKivoId);
        query.bind(":broadcast", broadcastType);
        if (query.exec() > 0)
            conversation.id = static_cast<int>(database.getLastInsertRowid());
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
    }
    // The id is set only after a successful insert, so 0 here means failure, and the caller gets
    // an empty record rather than one with a uuid that was not stored.
    return conversation.id != 0 ? conversation : StoredConversation();
}

int StoredChatTables::insertMessage(StoredChatMessage* message, SQLite::Database& database)
{
    const std::string sql = "INSERT INTO message (conversation_id, uuid, timestamp, from_user_id, "
                            "to_user_id, message, ack_required, "
                            "priority, type, delivery_status, self_delivery_status, has_attachment) VALUES "
                            "(:conversation_id, :uuid, "
                            ":timestamp, :from_user_id, :to_user_id, :message, :ack_required, :priority, "
                            ":type, :delivery_status, "
                            ":self_delivery_status, :has_attachment)";
    // Cleared first, so that a record used before does not keep its old id when the insert fails.
    message->id = 0;
    try {
        KxStatement query(database, sql);
        query.bind(":conversation_id", message->conversationId);
        query.bind(":uuid", message->uuid);
        // The width of long differs between platforms; the cast selects the 64-bit binding on each
        // of them.
        query.bind(":timestamp", static_cast<int64_t>(message->timestamp));
        query.bind(":from_user_id", message->fromUserId);
        query.bind(":to_user_id", message->toUserId);
        query.bind(":message", message->text);
        query.bind(":ack_required", message->ackRequired ? 1 : 0);
        query.bind(":priority", message->priority);
        query.bind(":type", message->type);
        query.bind(":delivery_status", message->deliveryStatus);
        query.bind(":self_delivery_status", message->selfDeliveryStatus);
        // Only the flag is stored; the records in the attachments list are not written by this
        // method.
        query.bind(":has_attachment", message->hasAttachment ? 1 : 0);
        // The last row id belongs to the connection, so it is read straight after the insert,
        // before another insert on the same connection can change it.
        if (query.exec() > 0)
            message->id = static_cast<int>(database.getLastInsertRowid());
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
    }
    return message->id;
}

bool StoredChatTables::setStatusText(int messageId, const std::string& text, SQLite::Database& database)
{
    const dao::TableDescription& description = TableCatalogue::table(Table::ChatMessage);
    // status_text is named directly in the statement, unlike the status columns, which setStatus()
    // takes from the catalogue.
    const std::string sql = "UPDATE " + description.tableName + " SET status_text = :text WHERE id = :id";
    try {
        KxStatement query(database, sql);
        query.bind(":text", text);
        query.bind(":id", messageId);
        return query.exec() > 0;
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
        return false;
    }
}

} // namespace kx
