#include "dao/ConversationDao.h"

#include "dao/DaoTransaction.h"
#include "dao/DaoUtil.h"
#include "dao/MultiPartyChatDao.h"
#include "db/DebugSqlQuery.h"
#include "qslog/QsLog.h"

#include <QFile>
#include <QHash>
#include <QSqlRecord>
#include <QStringList>

namespace {

const QStringList COLUMN_NAMES = {
    QStringLiteral("id"),
    QStringLiteral("subject"),
    QStringLiteral("created_at"),
    QStringLiteral("last_updated"),
    QStringLiteral("status"),
    // sip_contact, joined by every read, has a column of the same name.
    QStringLiteral("conversation.contact_kivo_id"),
    QStringLiteral("conversation_uuid"),
    QStringLiteral("is_broadcast"),
    QStringLiteral("redirect_kivo_id"),
    QStringLiteral("is_muted"),
    QStringLiteral("broadcast_sender_kivo_id"),
};

// The columns insert and update write; the id is SQLite's, and
// broadcast_sender_kivo_id is not the record's.
const QStringList WRITTEN_COLUMNS = {
    QStringLiteral("subject"),      QStringLiteral("created_at"),       QStringLiteral("last_updated"),
    QStringLiteral("status"),       QStringLiteral("contact_kivo_id"),  QStringLiteral("conversation_uuid"),
    QStringLiteral("is_broadcast"), QStringLiteral("redirect_kivo_id"), QStringLiteral("is_muted"),
};

// Columns appended later are not selectable through the selector operations.
constexpr int lastSelectableColumn = ConversationDao::IsBroadcast;

bool selectable(ConversationDao::Column column)
{
    return column >= 0 && column <= lastSelectableColumn;
}

// Every read of whole records: the conversation with its contact's kind.
const QString SELECT = QStringLiteral(
    "SELECT conversation.id, subject, created_at, last_updated, status, conversation.contact_kivo_id, "
    "sip_contact.type AS contact_type, conversation_uuid, is_broadcast, redirect_kivo_id, is_muted, "
    "broadcast_sender_kivo_id FROM conversation "
    "JOIN sip_contact ON (conversation.contact_kivo_id = sip_contact.contact_kivo_id) ");

// Subjects match trimmed of spaces and with ASCII letters folded; NULL is "".
const QString SAME_SUBJECT =
    QStringLiteral("LOWER(TRIM(IFNULL(subject, ''))) = LOWER(TRIM(IFNULL(:subject, '')))");

// An invalid time is stored as 0, which reads back as invalid.
qint64 toSeconds(const QDateTime& time)
{
    return time.isValid() ? time.toSecsSinceEpoch() : 0;
}

QDateTime fromSeconds(const QVariant& value)
{
    const qint64 seconds = value.toLongLong();
    return seconds == 0 ? QDateTime() : QDateTime::fromSecsSinceEpoch(seconds);
}

void bind(QSqlQuery* query, const Conversation& conversation)
{
    query->bindValue(QStringLiteral(":id"), conversation.id);
    query->bindValue(QStringLiteral(":subject"), conversation.subject);
    query->bindValue(QStringLiteral(":created_at"), toSeconds(conversation.createdAt));
    query->bindValue(QStringLiteral(":last_updated"), toSeconds(conversation.lastUpdated));
    query->bindValue(QStringLiteral(":status"), static_cast<int>(conversation.status));
    query->bindValue(QStringLiteral(":contact_kivo_id"), DaoUtil::text(conversation.contactKivoId));
    // NULL, not "", for a conversation without a uuid: the lookups among
    // conversations without one test "IS NULL".
    query->bindValue(QStringLiteral(":conversation_uuid"), conversation.conversationUuid.isEmpty()
                                                               ? QVariant(QString())
                                                               : QVariant(conversation.conversationUuid));
    query->bindValue(QStringLiteral(":is_broadcast"), static_cast<int>(conversation.broadcastType));
    query->bindValue(QStringLiteral(":redirect_kivo_id"), conversation.redirectKivoId);
    query->bindValue(QStringLiteral(":is_muted"), conversation.isMuted ? 1 : 0);
}

Conversation recordToConversation(const QSqlRecord& record, const QString& prefix)
{
    Conversation conversation;
    conversation.id = record.value(prefix + QLatin1String("id")).toInt();
    conversation.subject = record.value(prefix + QLatin1String("subject")).toString();
    conversation.createdAt = fromSeconds(record.value(prefix + QLatin1String("created_at")));
    conversation.lastUpdated = fromSeconds(record.value(prefix + QLatin1String("last_updated")));
    conversation.status =
        static_cast<Conversation::Status>(record.value(prefix + QLatin1String("status")).toInt());
    conversation.contactKivoId = record.value(prefix + QLatin1String("contact_kivo_id")).toString();
    conversation.contactType = record.value(prefix + QLatin1String("contact_type")).toInt();
    conversation.conversationUuid = record.value(prefix + QLatin1String("conversation_uuid")).toString();
    // A kind no version writes is refused: the conversation reads as an
    // ordinary one rather than taking a path nobody chose for it.
    conversation.broadcastType =
        Conversation::broadcastTypeFromNumber(record.value(prefix + QLatin1String("is_broadcast")).toLongLong())
            .value_or(Conversation::NotBroadcast);
    conversation.redirectKivoId = record.value(prefix + QLatin1String("redirect_kivo_id")).toString();
    conversation.isMuted = record.value(prefix + QLatin1String("is_muted")).toInt() == 1;
    return conversation;
}

QList<Conversation> readList(DebugSqlQuery* query)
{
    QList<Conversation> conversations;
    while (query->next())
        conversations.append(recordToConversation(query->record(), QString()));
    return conversations;
}

// Runs the select with the condition; the values bound, a page when limit > 0.
QList<Conversation> list(const QString& condition, std::initializer_list<DaoUtil::Binding> values,
                         QSqlDatabase db, int limit = 0, int offset = 0)
{
    DebugSqlQuery query(db);
    if (!query.prepare(SELECT + condition + DaoUtil::pagingClause(limit, offset)))
        return {};
    for (const DaoUtil::Binding& binding : values)
        query.bindValue(QLatin1String(binding.placeholder), binding.value);
    if (!query.exec())
        return {};
    return readList(&query);
}

int firstId(const QString& sql, std::initializer_list<DaoUtil::Binding> values, QSqlDatabase db)
{
    DebugSqlQuery query(db);
    if (DaoUtil::exec(&query, sql, values) && query.next())
        return query.value(0).toInt();
    return 0;
}

// "read_at = 0" rather than "NOT read_at": the same for the stored numbers,
// and it lets SQLite read message_unread_conversation_idx, which holds only
// the unread messages.
const QString UNREAD_CONDITION = QStringLiteral(
    "WHERE conversation.id IN (SELECT conversation_id FROM message WHERE deleted = 0 AND read_at = 0)");

// Nearly every conversation has status 0; "+status" keeps SQLite from
// reading the status index and sorting them all, so it walks the
// last_updated index and stops at the end of the page.
const QString ACTIVE = QStringLiteral("+status = 0");

} // namespace

QString ConversationDao::careChannelCondition(bool careChannel)
{
    // EXISTS rather than IN: a conversation without a uuid is no care channel,
    // and "NULL NOT IN (...)" would leave it out of the others as well. The
    // uuids match whatever their letter case, as everywhere a care channel is told.
    return (careChannel ? QString() : QStringLiteral("NOT ")) +
           QStringLiteral("EXISTS (SELECT 1 FROM fhir_encounter WHERE fhir_encounter.uuid = "
                          "conversation.conversation_uuid COLLATE NOCASE)");
}

int ConversationDao::insert(const Conversation& conversation, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return 0;
    static const QString sql = DaoUtil::insertStatement(QStringLiteral("conversation"), WRITTEN_COLUMNS);
    DebugSqlQuery query(db);
    if (!query.prepare(sql))
        return 0;
    bind(&query, conversation);
    if (!query.exec())
        return 0;
    return query.lastInsertId().toInt();
}

bool ConversationDao::update(const Conversation& conversation, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    static const QString sql =
        DaoUtil::updateStatement(QStringLiteral("conversation"),
                                 QStringList{QStringLiteral("id")} + WRITTEN_COLUMNS, QStringLiteral("id"));
    DebugSqlQuery query(db);
    if (!query.prepare(sql))
        return false;
    bind(&query, conversation);
    return query.exec();
}

bool ConversationDao::insertOrUpdate(const Conversation& conversation, QSqlDatabase db)
{
    // By the table alone: a conversation whose contact lost its key row is
    // still this row, and inserting would make a second one.
    if (conversation.id > 0 && existsWith(Id, QString::number(conversation.id), db))
        return update(conversation, db);
    return insert(conversation, db) != 0;
}

bool ConversationDao::delete_(int id, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return DaoUtil::exec(&query, QStringLiteral("DELETE FROM conversation WHERE id = :id"), {{":id", id}});
}

bool ConversationDao::deleteAll(QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return query.exec(QStringLiteral("DELETE FROM conversation"));
}

namespace {

// Attachment rows of a conversation's messages: rows named by the uuid of one
// of its messages and by no message of another conversation (a copy of a
// message elsewhere keeps its attachments). Each row asks the messages of
// its own uuid, never the list of every other conversation's messages.
const char conversationAttachments[] =
    "FROM message_attachment WHERE uuid IN (SELECT uuid FROM message WHERE conversation_id = :id "
    "AND uuid IS NOT NULL AND uuid != '') AND NOT EXISTS (SELECT 1 FROM message AS other "
    "WHERE other.uuid = message_attachment.uuid AND other.conversation_id != :id)";

// The files the rows name, local (encrypted) and decrypted copies alike.
bool attachmentFiles(int id, QSqlDatabase db, QStringList* files)
{
    DebugSqlQuery query(db);
    if (!DaoUtil::exec(&query, QStringLiteral("SELECT local_path, decrypted_path ") + QLatin1String(conversationAttachments),
                       {{":id", id}}))
        return false;
    while (query.next()) {
        for (int column = 0; column < 2; ++column) {
            const QString path = query.value(column).toString();
            if (!path.isEmpty() && !files->contains(path))
                files->append(path);
        }
    }
    return true;
}

// Removes the files no remaining attachment row names.
void removeUnreferencedFiles(const QStringList& files, QSqlDatabase db)
{
    for (const QString& path : files) {
        DebugSqlQuery query(db);
        if (!DaoUtil::exec(&query,
                           QStringLiteral("SELECT 1 FROM message_attachment WHERE local_path = :path "
                                          "OR decrypted_path = :path LIMIT 1"),
                           {{":path", path}}) ||
            query.next())
            continue;
        if (QFile::exists(path) && !QFile::remove(path))
            QLOG_ERROR() << "Cannot remove an attachment file of a deleted conversation";
    }
}

} // namespace

bool ConversationDao::deleteWithRelatedTables(int id, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    // The rows that refer to a message go before the messages.
    const QString statements[] = {
        QStringLiteral("DELETE FROM message_status_log WHERE message_id IN (SELECT id FROM message WHERE "
                       "conversation_id = :id)"),
        QStringLiteral("DELETE ") + QLatin1String(conversationAttachments),
        QStringLiteral("DELETE FROM message_kivostor_status WHERE message_id IN (SELECT id FROM message "
                       "WHERE conversation_id = :id)"),
        QStringLiteral("DELETE FROM message WHERE conversation_id = :id"),
        QStringLiteral("DELETE FROM conversation_event WHERE conversation_id = :id"),
        QStringLiteral("DELETE FROM conversation WHERE id = :id"),
    };
    QStringList files;
    {
        DaoTransaction transaction(db);
        if (!transaction.isActive() || !attachmentFiles(id, db, &files))
            return false;
        for (const QString& statement : statements) {
            DebugSqlQuery query(db);
            if (!DaoUtil::exec(&query, statement, {{":id", id}}))
                return false;
        }
        if (!transaction.commit())
            return false;
    }
    // Only once the rows are gone: a failed delete keeps both.
    removeUnreferencedFiles(files, db);
    return true;
}

bool ConversationDao::setLastUpdated(int id, const QDateTime& lastUpdated, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return DaoUtil::exec(
        &query, QStringLiteral("UPDATE conversation SET last_updated = :last_updated WHERE id = :id"),
        {{":last_updated", toSeconds(lastUpdated)}, {":id", id}});
}

bool ConversationDao::setStatus(int id, Conversation::Status status, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return DaoUtil::exec(&query, QStringLiteral("UPDATE conversation SET status = :status WHERE id = :id"),
                         {{":status", static_cast<int>(status)}, {":id", id}});
}

bool ConversationDao::setMuted(int id, bool muted, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return DaoUtil::exec(&query,
                         QStringLiteral("UPDATE conversation SET is_muted = :is_muted WHERE id = :id"),
                         {{":is_muted", muted ? 1 : 0}, {":id", id}});
}

bool ConversationDao::muted(int id, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return DaoUtil::exec(&query, QStringLiteral("SELECT is_muted FROM conversation WHERE id = :id LIMIT 1"),
                         {{":id", id}}) &&
           query.next() && !query.value(0).isNull() && query.value(0).toInt() == 1;
}

int ConversationDao::count(QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return 0;
    DebugSqlQuery query(db);
    if (query.exec(QStringLiteral("SELECT COUNT(id) FROM conversation")) && query.next())
        return query.value(0).toInt();
    return 0;
}

bool ConversationDao::existsWith(Column column, const QString& value, QSqlDatabase db)
{
    if (!selectable(column) || !DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return DaoUtil::exec(&query,
                         QStringLiteral("SELECT id FROM conversation WHERE ") + COLUMN_NAMES.at(column) +
                             QStringLiteral(" = :qvalue LIMIT 1"),
                         {{":qvalue", DaoUtil::text(value)}}) &&
           query.next();
}

Conversation ConversationDao::selectOneBy(Column column, const QVariant& value, QSqlDatabase db)
{
    if (!selectable(column) || !DaoUtil::usable(db, Q_FUNC_INFO))
        return Conversation();
    const QList<Conversation> found =
        list(QStringLiteral("WHERE ") + COLUMN_NAMES.at(column) + QStringLiteral(" = :qvalue"),
             {{":qvalue", value}}, db, 1);
    return found.isEmpty() ? Conversation() : found.first();
}

QList<Conversation> ConversationDao::selectBy(Column column, const QVariant& value, QSqlDatabase db)
{
    if (!selectable(column) || !DaoUtil::usable(db, Q_FUNC_INFO))
        return {};
    return list(QStringLiteral("WHERE ") + COLUMN_NAMES.at(column) + QStringLiteral(" = :qvalue"),
                {{":qvalue", value}}, db);
}

int ConversationDao::conversationId(const QString& contactKivoId, const QString& subject, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return 0;
    return firstId(
        QStringLiteral("SELECT id FROM conversation WHERE contact_kivo_id = :contact_kivo_id AND ") +
            SAME_SUBJECT + QStringLiteral(" LIMIT 1"),
        {{":contact_kivo_id", DaoUtil::text(contactKivoId)}, {":subject", subject}}, db);
}

int ConversationDao::conversationIdWithBroadcastFlag(const QString& contactKivoId, const QString& subject,
                                                     Conversation::BroadcastType broadcastType,
                                                     QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return 0;
    return firstId(
        QStringLiteral("SELECT id FROM conversation WHERE contact_kivo_id = :contact_kivo_id AND ") +
            SAME_SUBJECT +
            QStringLiteral(" AND is_broadcast = :is_broadcast ORDER BY last_updated DESC LIMIT 1"),
        {{":contact_kivo_id", DaoUtil::text(contactKivoId)},
         {":subject", subject},
         {":is_broadcast", static_cast<int>(broadcastType)}},
        db);
}

int ConversationDao::conversationIdWithoutUuid(const QString& contactKivoId, const QString& subject,
                                               QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return 0;
    return firstId(
        QStringLiteral("SELECT id FROM conversation WHERE contact_kivo_id = :contact_kivo_id AND ") +
            SAME_SUBJECT + QStringLiteral(" AND conversation_uuid IS NULL LIMIT 1"),
        {{":contact_kivo_id", DaoUtil::text(contactKivoId)}, {":subject", subject}}, db);
}

int ConversationDao::lastUpdatedConversationId(const QString& contactKivoId, const QString& subject,
                                               QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return 0;
    return firstId(
        QStringLiteral("SELECT id FROM conversation WHERE contact_kivo_id = :contact_kivo_id AND ") +
            SAME_SUBJECT + QStringLiteral(" ORDER BY last_updated DESC LIMIT 1"),
        {{":contact_kivo_id", DaoUtil::text(contactKivoId)}, {":subject", subject}}, db);
}

int ConversationDao::lastUpdatedConversationId(const QString& contactKivoId, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return 0;
    // "+status": the contact's own conversations through the index that
    // starts with the contact, not every active one through the status's.
    return firstId(QStringLiteral("SELECT id FROM conversation WHERE contact_kivo_id = :contact_kivo_id AND "
                                  "+status = 0 ORDER BY last_updated DESC LIMIT 1"),
                   {{":contact_kivo_id", DaoUtil::text(contactKivoId)}}, db);
}

int ConversationDao::lastUpdatedConversationWithBroadcastFlagId(const QString& contactKivoId,
                                                                Conversation::BroadcastType broadcastType,
                                                                QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return 0;
    return firstId(
        QStringLiteral("SELECT id FROM conversation WHERE contact_kivo_id = :contact_kivo_id AND "
                       "+status = 0 AND is_broadcast = :is_broadcast ORDER BY last_updated DESC LIMIT 1"),
        {{":contact_kivo_id", DaoUtil::text(contactKivoId)},
         {":is_broadcast", static_cast<int>(broadcastType)}},
        db);
}

int ConversationDao::conversationIdWithUuid(const QString& conversationUuid, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return 0;
    return firstId(QStringLiteral("SELECT id FROM conversation WHERE conversation_uuid = :uuid LIMIT 1"),
                   {{":uuid", DaoUtil::text(conversationUuid)}}, db);
}

QList<Conversation> ConversationDao::all(QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return {};
    return list(QString(), {}, db);
}

QList<Conversation> ConversationDao::conversationsByLastUpdated(int limit, int offset, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return {};
    // Always a LIMIT: 0 asks for no row, a negative one for every row.
    DebugSqlQuery query(db);
    if (!DaoUtil::exec(&query,
                       SELECT + QStringLiteral("WHERE ") + ACTIVE +
                           QStringLiteral(" ORDER BY last_updated DESC LIMIT %1 OFFSET %2").arg(limit).arg(offset)))
        return {};
    return readList(&query);
}

QList<Conversation> ConversationDao::selectForKivoIdByLastUpdated(const QString& contactKivoId,
                                                                  Conversation::BroadcastType broadcastType,
                                                                  int limit, int offset, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return {};
    // In the stored participants text an entry is the id, then "~" and a role
    // or the next ";". Framed in ";", the id is a whole entry exactly when it
    // is followed by ";" or "~" there; instr compares case and all.
    const QString stored = MultiPartyChatDao::storedParticipantId(contactKivoId);
    return list(QStringLiteral("WHERE conversation.contact_kivo_id IN (SELECT kivo_id FROM multiparty "
                               "WHERE instr(';' || participants || ';', :entry) > 0 "
                               "OR instr(';' || participants || ';', :role_entry) > 0 UNION SELECT :kivo_id) "
                               "AND status = 0 AND is_broadcast = :is_broadcast ORDER BY last_updated DESC"),
                {{":entry", QLatin1Char(';') + stored + QLatin1Char(';')},
                 {":role_entry", QLatin1Char(';') + stored + QLatin1Char('~')},
                 {":kivo_id", DaoUtil::text(contactKivoId)},
                 {":is_broadcast", static_cast<int>(broadcastType)}},
                db, limit, offset);
}

QList<Conversation> ConversationDao::conversationsByLastUpdatedOfType(Conversation::Type type, int limit,
                                                                      int offset, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return {};
    return list(QStringLiteral("WHERE ") + ACTIVE + QStringLiteral(" AND ") +
                    careChannelCondition(type == Conversation::CareChannel) +
                    QStringLiteral(" ORDER BY last_updated DESC, conversation.id DESC"),
                {}, db, limit, offset);
}

QList<Conversation> ConversationDao::latestAndUnreadOfType(Conversation::Type type, int latest,
                                                           QSqlDatabase db)
{
    if (latest < 0 || !DaoUtil::usable(db, Q_FUNC_INFO))
        return {};
    const QString kind = careChannelCondition(type == Conversation::CareChannel);
    // The ids come from the page (a walk of the last_updated index that stops
    // at its end) and from the index of unread messages; only those rows are
    // read, so the fill costs the page and the unread ones, not the
    // conversations between them. The id breaks ties of the page's order as
    // it does in the paged list, which walks the same index.
    return list(
        QStringLiteral("WHERE conversation.id IN (SELECT id FROM (SELECT conversation.id FROM "
                       "conversation WHERE ") +
            ACTIVE + QStringLiteral(" AND ") + kind +
            QStringLiteral(" ORDER BY last_updated DESC, conversation.id DESC LIMIT :latest) "
                           "UNION SELECT conversation_id FROM message WHERE deleted = 0 AND read_at = 0) "
                           "AND ") +
            ACTIVE + QStringLiteral(" AND ") + kind +
            QStringLiteral(" ORDER BY last_updated DESC, conversation.id DESC"),
        {{":latest", latest}}, db);
}

QList<Conversation> ConversationDao::conversationsWithoutMessages(QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return {};
    // Only those owed a sweep can have lost their last message since the
    // last one. NOT EXISTS: a message without a conversation id must not hide
    // them all.
    return list(QStringLiteral("WHERE conversation.id IN (SELECT conversation_id FROM "
                               "conversation_sweep_owed) AND NOT EXISTS (SELECT 1 FROM message WHERE "
                               "message.conversation_id = conversation.id)"),
                {}, db);
}

QList<Conversation> ConversationDao::conversationsWithOnlyDeletedMessages(QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return {};
    return list(QStringLiteral("WHERE conversation.id IN (SELECT conversation_id FROM "
                               "conversation_sweep_owed) AND status != 2 AND NOT EXISTS (SELECT 1 FROM "
                               "message WHERE message.conversation_id = conversation.id AND "
                               "message.deleted = 0)"),
                {}, db);
}

bool ConversationDao::clearSweepOwed(QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return query.exec(QStringLiteral("DELETE FROM conversation_sweep_owed"));
}

QList<Conversation> ConversationDao::conversationsWithUnreadMessages(QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return {};
    return list(UNREAD_CONDITION, {}, db);
}

QList<Conversation> ConversationDao::conversationsWithEncounterWithUnreadMessages(QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return {};
    return list(UNREAD_CONDITION + QStringLiteral(" AND ") + careChannelCondition(true), {}, db);
}

QList<Conversation> ConversationDao::conversationsWithoutEncounterWithUnreadMessages(QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return {};
    return list(UNREAD_CONDITION + QStringLiteral(" AND ") + careChannelCondition(false), {}, db);
}

QList<Conversation> ConversationDao::conversationsWithMissingContacts(QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return {};
    return list(QStringLiteral("WHERE sip_contact.type = 3 AND NOT EXISTS (SELECT 1 FROM multiparty WHERE "
                               "multiparty.kivo_id = conversation.contact_kivo_id)"),
                {}, db);
}

QList<QPair<int, QString>> ConversationDao::subjectsForKivoIdByLastUpdated(const QString& contactKivoId,
                                                                           int limit, int offset,
                                                                           QSqlDatabase db)
{
    QList<QPair<int, QString>> subjects;
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return subjects;
    DebugSqlQuery query(db);
    if (!query.prepare(
            QStringLiteral("SELECT id, subject FROM conversation WHERE contact_kivo_id = :contact_kivo_id "
                           "AND LENGTH(TRIM(subject)) > 0 ORDER BY last_updated DESC") +
            DaoUtil::pagingClause(limit, offset)))
        return subjects;
    query.bindValue(QStringLiteral(":contact_kivo_id"), DaoUtil::text(contactKivoId));
    if (!query.exec())
        return subjects;
    while (query.next())
        subjects.append(qMakePair(query.value(0).toInt(), query.value(1).toString()));
    return subjects;
}

void ConversationDao::populateUnreadCountForConversations(QList<Conversation>* conversations, QSqlDatabase db)
{
    if (conversations->isEmpty() || !DaoUtil::usable(db, Q_FUNC_INFO))
        return;
    QStringList ids;
    for (const Conversation& conversation : *conversations)
        ids << QString::number(conversation.id);
    // One count per listed id, each read from the index of unread messages.
    DebugSqlQuery query(db);
    if (!DaoUtil::exec(
            &query,
            QStringLiteral("SELECT ids.value, (SELECT COUNT(*) FROM message WHERE message.conversation_id = "
                           "CAST(ids.value AS INTEGER) AND deleted = 0 AND read_at = 0) "
                           "FROM json_each(:ids) AS ids"),
            {{":ids", DaoUtil::jsonArray(ids)}}))
        return; // the counts stay "not counted"
    QHash<int, int> counts;
    while (query.next())
        counts.insert(query.value(0).toInt(), query.value(1).toInt());
    for (Conversation& conversation : *conversations)
        conversation.unreadCount = counts.value(conversation.id, 0);
}
