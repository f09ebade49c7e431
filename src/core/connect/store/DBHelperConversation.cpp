#include "core/connect/store/DBHelperConversation.h"

#include "core/connect/store/AttachmentCache.h"
#include "core/connect/store/MessageRows.h"
#include "dao/ChatMessageDao.h"
#include "dao/ConversationDao.h"
#include "dao/DaoTransaction.h"
#include "dao/DaoUtil.h"
#include "dao/KivoUserDao.h"
#include "dao/MessageKivoStorStatusDao.h"
#include "dao/MessageStatusLogDao.h"
#include "db/DebugSqlQuery.h"
#include "qslog/QsLog.h"

#include <QSqlRecord>

#include <algorithm>
#include <iterator>
#include <vector>

namespace core::connect {

namespace {

using MessageDao = BaseDao<ChatMessage>;

// Page order, " DESC" after each sort key when descending. With the
// conversation bound first, the index of a conversation's messages by time
// (whose last column, as every index's, is the id) gives the rows in this
// order, so a LIMIT stops the read at the page.
QString order(bool descending)
{
    return descending ? QStringLiteral(" ORDER BY message.timestamp DESC, message.id DESC")
                      : QStringLiteral(" ORDER BY message.timestamp, message.id");
}

// The messages of a conversation that are shown.
const char shownInConversation[] = "message.conversation_id = ? AND message.deleted = 0";

// One range of the index between two places: SQLite bounds an index read by a
// row value only in ordinary columns, not in the id the index ends with, so
// "(timestamp, id) < (?, ?)" would read every message of the place's second
// and every one after it. The range is the rest of the first place's second,
// the seconds between, and the start of the last place's second, each read
// within its bounds.
struct Range
{
    QString condition;
    QVariantList values;
};

std::vector<Range> rangesBetween(const PagePlace& from, const PagePlace& to)
{
    std::vector<Range> ranges;
    const bool fromStart = from == PagePlace::start();
    const bool toEnd = to == PagePlace::end();
    if (from.timestamp == to.timestamp && !fromStart && !toEnd) {
        ranges.push_back({QStringLiteral(" AND message.timestamp = ? AND message.id >= ? AND message.id < ?"),
                          {from.timestamp, from.id, to.id}});
        return ranges;
    }
    if (from.timestamp > to.timestamp)
        return ranges;
    if (!fromStart)
        ranges.push_back(
            {QStringLiteral(" AND message.timestamp = ? AND message.id >= ?"), {from.timestamp, from.id}});
    QString between;
    QVariantList values;
    if (!fromStart) {
        between += QStringLiteral(" AND message.timestamp > ?");
        values << from.timestamp;
    }
    if (!toEnd) {
        between += QStringLiteral(" AND message.timestamp < ?");
        values << to.timestamp;
    }
    ranges.push_back({between, values});
    if (!toEnd)
        ranges.push_back(
            {QStringLiteral(" AND message.timestamp = ? AND message.id < ?"), {to.timestamp, to.id}});
    return ranges;
}

// The shown messages of the conversation from `from` (included) to `to`
// (excluded) in page order, each handed to the callback until it refuses
// one, at most `limit` of them when above 0; the number handed on.
int walkBetween(QSqlDatabase db, const char* function, int conversationId, const PagePlace& from,
                const PagePlace& to, int limit, bool descending, const ChatMessageCallback& callback)
{
    std::vector<Range> ranges = rangesBetween(from, to);
    if (descending)
        std::reverse(ranges.begin(), ranges.end());
    int handed = 0;
    bool refused = false;
    for (const Range& range : ranges) {
        if (refused || (limit > 0 && handed >= limit))
            break;
        QVariantList values{conversationId};
        values += range.values;
        // The limit is spelt as a number, so that SQLite plans the statement
        // knowing it; the pages of the chat view are of one size.
        MessageRows::walk(
            db, function,
            QLatin1String(shownInConversation) + range.condition + order(descending) +
                (limit > 0 ? QStringLiteral(" LIMIT ") + QString::number(limit - handed) : QString()),
            values, [&](ChatMessagePtr message) {
                ++handed;
                if (callback(std::move(message)))
                    return true;
                refused = true;
                return false;
            });
    }
    return handed;
}

// A statement without result rows; false when it failed.
bool runStatement(QSqlDatabase db, const char* function, const QString& sql, const QVariantList& values)
{
    if (!DaoUtil::usable(db, function))
        return false;
    DebugSqlQuery query(db);
    return MessageRows::exec(&query, sql, values);
}

// The rows changed, -1 when the statement failed.
int changeRows(QSqlDatabase db, const char* function, const QString& sql, const QVariantList& values)
{
    if (!DaoUtil::usable(db, function))
        return -1;
    DebugSqlQuery query(db);
    if (!MessageRows::exec(&query, sql, values))
        return -1;
    return query.numRowsAffected();
}

// The first column of the first row as a number; 0 without a row or on failure.
int number(QSqlDatabase db, const char* function, const QString& sql, const QVariantList& values = {})
{
    if (!DaoUtil::usable(db, function))
        return 0;
    DebugSqlQuery query(db);
    if (!MessageRows::exec(&query, sql, values) || !query.next())
        return 0;
    return query.value(0).toInt();
}

// The first column of every row as numbers; false when the statement failed.
template <typename Number>
bool numbers(QSqlDatabase db, const QString& sql, const QVariantList& values, QList<Number>* out)
{
    DebugSqlQuery query(db);
    if (!MessageRows::exec(&query, sql, values))
        return false;
    while (query.next())
        out->append(static_cast<Number>(query.value(0).toLongLong()));
    return true;
}

// Unread: read_at 0 (a NULL read_at matches neither "= 0" nor its negation)
// and not deleted.
const char unreadCondition[] = "message.read_at = 0 AND message.deleted = 0";

// Urgent messages that the user has not acknowledged; with the sender
// before, or after, the signed-in user (bound after it): the others'. The
// user's own urgent messages are never acknowledged by the user and stay in
// the index of unacknowledged urgent ones, so the others' are read as the two
// ranges of senders around the user, where "not the user" would read them all.
const char urgentCondition[] = "message.priority = 3 AND message.ack_sent_at = 0 AND message.deleted = 0";
const char senderBeforeUser[] = " AND message.from_user_id < ?";
const char senderAfterUser[] = " AND message.from_user_id > ?";

// The rows of a work list: a stable order and a key to walk on, so that a
// walker sees every matching row once while rows arrive and change.
int workList(QSqlDatabase db, const char* function, QString condition, QVariantList values, int limit,
             int afterId, ChatMessageList* messages)
{
    condition += QStringLiteral(" AND message.id > ? ORDER BY message.id");
    values << afterId;
    // The limit is spelt as a number: with "LIMIT ?" SQLite cannot choose the
    // plan when it compiles, and each work list's limit is one of a few constants.
    if (limit > 0)
        condition += QStringLiteral(" LIMIT ") + QString::number(limit);
    return MessageRows::read(db, function, condition, values, messages);
}

// Retention: messages last sent before the threshold (bound to it) that are
// already on the archive servers, found by the index of their age.
const char pushedWithoutAttachment[] = "last_sent_at < ? AND has_attachment = 0 AND is_rev_dirty = 0";
const char pushedWithAttachment[] = "last_sent_at < ? AND has_attachment = 1 AND is_rev_dirty = 0";

ChatMessagePtr single(QSqlDatabase db, const char* function, const QString& condition,
                      const QVariantList& values)
{
    ChatMessageList messages;
    MessageRows::read(db, function, condition, values, &messages);
    return messages.empty() ? nullptr : std::move(messages.front());
}

} // namespace

QSqlDatabase DBHelperConversation::defaultConnection()
{
    return QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
}

// --- Message rows ------------------------------------------------------------

int DBHelperConversation::addMessage(const ChatMessage& message, QSqlDatabase db)
{
    return MessageDao::insert(message, db);
}

bool DBHelperConversation::saveMessage(const ChatMessage& message, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    if (message.id <= 0) {
        QLOG_ERROR() << "Cannot save a chat message that has no row (id" << message.id << ")";
        return false;
    }
    static const QString sql = DaoUtil::updateStatement(MessageDao::tableName, MessageDao::columnNames,
                                                        MessageDao::columnNames.at(0));
    DebugSqlQuery query(db);
    if (!query.prepare(sql))
        return false;
    MessageDao::bind(&query, message, false);
    if (!query.exec())
        return false;
    if (query.numRowsAffected() != 1) {
        QLOG_WARN() << "Chat message" << message.id << "was not saved: it has no row";
        return false;
    }
    return true;
}

bool DBHelperConversation::saveMessageChanges(const ChatMessage& before, const ChatMessage& after,
                                              QSqlDatabase db)
{
    if (before.id != after.id)
        return saveMessage(after, db);
    if (after.id <= 0) {
        QLOG_ERROR() << "Cannot save a chat message that has no row (id" << after.id << ")";
        return false;
    }
    // A status change touches a column or two: rewriting all 36 costs a
    // page write for each index they are part of.
    const QVariantList was = ChatMessageDao::rowValues(before);
    const QVariantList now = ChatMessageDao::rowValues(after);
    QStringList assignments;
    QVariantList values;
    for (int i = 1; i < now.size(); ++i) {
        if (was.at(i).isNull() == now.at(i).isNull() && was.at(i) == now.at(i))
            continue;
        assignments << MessageDao::columnNames.at(i) + QStringLiteral(" = ?");
        values << now.at(i);
    }
    if (assignments.isEmpty())
        return true;
    values << after.id;
    const int changed =
        changeRows(db, Q_FUNC_INFO,
                   QStringLiteral("UPDATE message SET ") + assignments.join(QStringLiteral(", ")) +
                       QStringLiteral(" WHERE id = ?"),
                   values);
    if (changed == 0)
        QLOG_WARN() << "Chat message" << after.id << "was not saved: it has no row";
    return changed == 1;
}

bool DBHelperConversation::saveMessageAsRead(int messageId, unsigned int readAt, QSqlDatabase db)
{
    return runStatement(db, Q_FUNC_INFO, QStringLiteral("UPDATE message SET read_at = ? WHERE id = ?"),
                        {MessageRows::time(readAt), messageId});
}

bool DBHelperConversation::markAllMessagesAsRead(QSqlDatabase db)
{
    // Only the unread ones and those never given a read time, each found by
    // an index of its own, in two statements (SQLite reads an OR of the two
    // by walking every message): a read time already set is when the user
    // read it, and the read ones are the history.
    DaoTransaction transaction(db, DaoTransaction::JoinOpen);
    if (!transaction.isActive())
        return false;
    const QVariantList now{MessageRows::time(static_cast<unsigned int>(QDateTime::currentSecsSinceEpoch()))};
    return runStatement(db, Q_FUNC_INFO,
                        QStringLiteral("UPDATE message SET read_at = ? WHERE ") +
                            QLatin1String(unreadCondition),
                        now) &&
           runStatement(db, Q_FUNC_INFO,
                        QStringLiteral("UPDATE message SET read_at = ? WHERE read_at IS NULL"), now) &&
           transaction.commit();
}

bool DBHelperConversation::saveSipReturnCode(int messageId, int code, QSqlDatabase db)
{
    return runStatement(db, Q_FUNC_INFO,
                        QStringLiteral("UPDATE message SET delivery_status = ? WHERE id = ?"),
                        {code, messageId});
}

bool DBHelperConversation::saveMessageSelfDeliveryStatus(int messageId, int code, QSqlDatabase db)
{
    return runStatement(db, Q_FUNC_INFO,
                        QStringLiteral("UPDATE message SET self_delivery_status = ? WHERE id = ?"),
                        {code, messageId});
}

int DBHelperConversation::markAllSendingMessagesAsTimedOutForUser(const QString& kivoId, QSqlDatabase db)
{
    return changeRows(db, Q_FUNC_INFO,
                      QStringLiteral("UPDATE message SET delivery_status = 408, failed_attempts = "
                                     "(failed_attempts + 1) WHERE delivery_status = 0 AND from_user_id = ?"),
                      {kivoId});
}

bool DBHelperConversation::setRevisionDirty(int messageId, bool dirty, QSqlDatabase db)
{
    return runStatement(db, Q_FUNC_INFO, QStringLiteral("UPDATE message SET is_rev_dirty = ? WHERE id = ?"),
                        {dirty ? 1 : 0, messageId});
}

bool DBHelperConversation::setRevisionDirty(const QString& uuid, bool dirty, QSqlDatabase db)
{
    return runStatement(db, Q_FUNC_INFO, QStringLiteral("UPDATE message SET is_rev_dirty = ? WHERE uuid = ?"),
                        {dirty ? 1 : 0, uuid});
}

// --- Reading messages --------------------------------------------------------

int DBHelperConversation::getChatMessagesWhere(const QString& condition, const QVariantList& values,
                                               ChatMessageList* messages, QSqlDatabase db)
{
    return MessageRows::read(db, Q_FUNC_INFO, condition, values, messages);
}

ChatMessagePtr DBHelperConversation::getMessage(int messageId, QSqlDatabase db)
{
    return single(db, Q_FUNC_INFO, QStringLiteral("message.id = ? LIMIT 1"), {messageId});
}

ChatMessagePtr DBHelperConversation::getMessageWithUuid(const QString& uuid, QSqlDatabase db)
{
    return single(db, Q_FUNC_INFO, QStringLiteral("message.uuid = ? LIMIT 1"), {uuid});
}

ChatMessagePtr DBHelperConversation::getLatestMsg(int conversationId, QSqlDatabase db)
{
    return single(db, Q_FUNC_INFO,
                  QStringLiteral("message.conversation_id = ? AND message.deleted = 0 AND message.type = 0") +
                      order(true) + QStringLiteral(" LIMIT 1"),
                  {conversationId});
}

int DBHelperConversation::getUrgentMessages(ChatMessageList* messages, QSqlDatabase db)
{
    messages->clear();
    ChatMessageList halves[2];
    const char* senders[] = {senderBeforeUser, senderAfterUser};
    for (int half = 0; half < 2; ++half) {
        MessageRows::read(db, Q_FUNC_INFO,
                          QLatin1String(urgentCondition) + QLatin1String(senders[half]) +
                              QStringLiteral(" ORDER BY message.timestamp DESC, message.id DESC"),
                          {KivoUserDao::myKivoId()}, &halves[half]);
    }
    // Newest first, as one statement would have them.
    std::merge(std::make_move_iterator(halves[0].begin()), std::make_move_iterator(halves[0].end()),
               std::make_move_iterator(halves[1].begin()), std::make_move_iterator(halves[1].end()),
               std::back_inserter(*messages), [](const ChatMessagePtr& a, const ChatMessagePtr& b) {
                   return a->timestamp != b->timestamp ? a->timestamp > b->timestamp : a->id > b->id;
               });
    return static_cast<int>(messages->size());
}

int DBHelperConversation::getMessages(int conversationId, ChatMessageList* messages, QSqlDatabase db)
{
    return MessageRows::read(db, Q_FUNC_INFO, QLatin1String(shownInConversation) + order(false),
                             {conversationId}, messages);
}

int DBHelperConversation::getMessagesSince(int conversationId, unsigned int since, ChatMessageList* messages,
                                           QSqlDatabase db)
{
    return MessageRows::read(db, Q_FUNC_INFO,
                             QLatin1String(shownInConversation) +
                                 QStringLiteral(" AND message.timestamp >= ?") + order(false),
                             {conversationId, MessageRows::time(since)}, messages);
}

// --- Pages -------------------------------------------------------------------

int DBHelperConversation::getMessages(int conversationId, const ChatMessageCallback& callback,
                                      QSqlDatabase db)
{
    int accepted = 0;
    MessageRows::walk(db, Q_FUNC_INFO,
                      QStringLiteral("message.conversation_id = ? AND conversation.status = ? AND "
                                     "message.deleted = 0") +
                          order(false),
                      {conversationId, 0}, [&](ChatMessagePtr message) {
                          if (!callback(std::move(message)))
                              return false;
                          ++accepted;
                          return true;
                      });
    return accepted;
}

void DBHelperConversation::getMessagesSince(int conversationId, unsigned int since,
                                            const ChatMessageCallback& callback, bool descending,
                                            QSqlDatabase db)
{
    MessageRows::walk(db, Q_FUNC_INFO,
                      QLatin1String(shownInConversation) + QStringLiteral(" AND message.timestamp >= ?") +
                          order(descending),
                      {conversationId, MessageRows::time(since)}, callback);
}

bool DBHelperConversation::loadPreviousMessages(int conversationId, const PagePlace& before, int count,
                                                const ChatMessageCallback& callback, bool descending,
                                                QSqlDatabase db)
{
    if (count < 1)
        return false;
    return walkBetween(db, Q_FUNC_INFO, conversationId, PagePlace::start(), before, count, descending,
                       callback) == count;
}

bool DBHelperConversation::loadPreviousMessages(int conversationId, const PagePlace& before, int count,
                                                ChatMessageList* messages, bool descending, QSqlDatabase db)
{
    messages->clear();
    if (count < 1)
        return false;
    messages->reserve(count);
    return loadPreviousMessages(
        conversationId, before, count,
        [messages](ChatMessagePtr message) {
            messages->push_back(std::move(message));
            return true;
        },
        descending, db);
}

void DBHelperConversation::loadMessagesFromToId(int conversationId, const PagePlace& from,
                                                const PagePlace& to, const ChatMessageCallback& callback,
                                                bool descending, QSqlDatabase db)
{
    walkBetween(db, Q_FUNC_INFO, conversationId, from, to, 0, descending, callback);
}

PagePlace DBHelperConversation::placeOf(int messageId, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return PagePlace::end();
    DebugSqlQuery query(db);
    if (!MessageRows::exec(&query, QStringLiteral("SELECT timestamp FROM message WHERE id = ?"),
                           {messageId}) ||
        !query.next())
        return PagePlace::end();
    return {query.value(0).toLongLong(), messageId};
}

// --- Counts ------------------------------------------------------------------

int DBHelperConversation::getUnreadMessagesCount(QSqlDatabase db)
{
    return number(db, Q_FUNC_INFO,
                  QStringLiteral("SELECT COUNT(*) FROM message WHERE ") + QLatin1String(unreadCondition));
}

namespace {

// Whether an unread message is in a care channel, asked of its own
// conversation row: a list of every care channel's id would read every
// conversation on each count.
QString inCareChannel(bool careChannel)
{
    return (careChannel ? QString() : QStringLiteral("NOT ")) +
           QStringLiteral("EXISTS (SELECT 1 FROM conversation WHERE conversation.id = message.conversation_id AND ") +
           ConversationDao::careChannelCondition(true) + QLatin1Char(')');
}

} // namespace

int DBHelperConversation::unreadConversationMessageCount(QSqlDatabase db)
{
    // A message without a conversation, or whose conversation is gone, is no care channel's.
    return number(db, Q_FUNC_INFO,
                  QStringLiteral("SELECT COUNT(*) FROM message WHERE ") + QLatin1String(unreadCondition) +
                      QStringLiteral(" AND ") + inCareChannel(false));
}

int DBHelperConversation::unreadCareChannelMessageCount(QSqlDatabase db)
{
    return number(db, Q_FUNC_INFO,
                  QStringLiteral("SELECT COUNT(*) FROM message WHERE ") + QLatin1String(unreadCondition) +
                      QStringLiteral(" AND ") + inCareChannel(true));
}

int DBHelperConversation::getUrgentMessagesCount(QSqlDatabase db)
{
    const QString count = QStringLiteral("(SELECT COUNT(*) FROM message WHERE ") + QLatin1String(urgentCondition);
    return number(db, Q_FUNC_INFO,
                  QStringLiteral("SELECT ") + count + QLatin1String(senderBeforeUser) + QStringLiteral(") + ") + count +
                      QLatin1String(senderAfterUser) + QLatin1Char(')'),
                  {KivoUserDao::myKivoId(), KivoUserDao::myKivoId()});
}

bool DBHelperConversation::isCareChannelConversation(int conversationId, QSqlDatabase db)
{
    return number(db, Q_FUNC_INFO,
                  QStringLiteral("SELECT COUNT(*) FROM conversation WHERE conversation.id = ? AND ") +
                      ConversationDao::careChannelCondition(true),
                  {conversationId}) > 0;
}

int DBHelperConversation::getMessagesCount(QSqlDatabase db)
{
    return number(db, Q_FUNC_INFO, QStringLiteral("SELECT COUNT(id) FROM message"));
}

int DBHelperConversation::getUnreadMessagesCountForConversation(int conversationId, QSqlDatabase db)
{
    return number(db, Q_FUNC_INFO,
                  QStringLiteral("SELECT COUNT(*) FROM message WHERE ") + QLatin1String(unreadCondition) +
                      QStringLiteral(" AND message.conversation_id = ?"),
                  {conversationId});
}

int DBHelperConversation::earliestUnreadMessageId(int conversationId, const PagePlace& before,
                                                  QSqlDatabase db)
{
    // The oldest of the earlier seconds, else of the place's own second; each
    // a range of the index of a conversation's unread messages by time.
    const QString unread =
        QStringLiteral("SELECT message.id FROM message WHERE message.conversation_id = ? AND ") +
        QLatin1String(unreadCondition);
    if (before == PagePlace::end())
        return number(db, Q_FUNC_INFO, unread + order(false) + QStringLiteral(" LIMIT 1"), {conversationId});
    const int earlier = number(db, Q_FUNC_INFO,
                               unread + QStringLiteral(" AND message.timestamp < ?") + order(false) +
                                   QStringLiteral(" LIMIT 1"),
                               {conversationId, before.timestamp});
    if (earlier != 0)
        return earlier;
    return number(db, Q_FUNC_INFO,
                  unread + QStringLiteral(" AND message.timestamp = ? AND message.id < ?") + order(false) +
                      QStringLiteral(" LIMIT 1"),
                  {conversationId, before.timestamp, before.id});
}

int DBHelperConversation::oldestMessageAgeInDaysForConversationId(int conversationId, QSqlDatabase db)
{
    return oldestMessageAgeInDaysForConversationId(conversationId, QDateTime::currentDateTime(), db);
}

int DBHelperConversation::oldestMessageAgeInDaysForConversationId(int conversationId, const QDateTime& now,
                                                                  QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return 0;
    DebugSqlQuery query(db);
    if (!MessageRows::exec(&query,
                           QStringLiteral("SELECT message.timestamp FROM message WHERE ") +
                               QLatin1String(shownInConversation) + order(false) + QStringLiteral(" LIMIT 1"),
                           {conversationId}) ||
        !query.next())
        return 0;
    const QDateTime oldest = QDateTime::fromSecsSinceEpoch(query.value(0).toLongLong()).toLocalTime();
    // Midnights passed, not 24-hour periods: yesterday 23:50 is a day old at 00:10.
    return qMax<qint64>(0, oldest.date().daysTo(now.toLocalTime().date()));
}

// --- Work lists --------------------------------------------------------------

namespace {

// The user's messages outside the delivered group (2xx) and outside the
// excluded codes, to one recipient or (empty) to any.
QString undeliveredCondition(const QSet<int>& excludedCodes, const QString& recipient, QVariantList* values)
{
    QString condition = QStringLiteral("(message.delivery_status / 100 != 2) AND message.deleted = 0 AND "
                                       "message.from_user_id = ?");
    *values << KivoUserDao::myKivoId();
    if (!recipient.isEmpty()) {
        condition += QStringLiteral(" AND message.to_user_id = ?");
        *values << recipient;
    }
    if (!excludedCodes.isEmpty()) {
        condition += QStringLiteral(" AND message.delivery_status NOT IN (SELECT value FROM json_each(?))");
        *values << DaoUtil::jsonArray(excludedCodes.values());
    }
    return condition;
}

} // namespace

int DBHelperConversation::getUndeliveredMessagesWithStatusNotIn(const QSet<int>& excludedCodes,
                                                                const QString& recipient, int limit,
                                                                int afterId, ChatMessageList* messages,
                                                                QSqlDatabase db)
{
    QVariantList values;
    const QString condition = undeliveredCondition(excludedCodes, recipient, &values);
    return workList(db, Q_FUNC_INFO, condition, values, limit, afterId, messages);
}

QList<int> DBHelperConversation::failedUndeliveredMessageIdsBefore(const QSet<int>& excludedCodes,
                                                                   const QString& recipient, int beforeId,
                                                                   int limit, QSqlDatabase db)
{
    QList<int> ids;
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return ids;
    QVariantList values;
    const QString condition = undeliveredCondition(excludedCodes, recipient, &values);
    values << beforeId;
    DebugSqlQuery query(db);
    if (!MessageRows::exec(&query,
                           QStringLiteral("SELECT id FROM message WHERE ") + condition +
                               QStringLiteral(" AND message.failed_attempts != 0 AND message.id < ? "
                                              "ORDER BY message.id LIMIT ") +
                               QString::number(limit),
                           values))
        return ids;
    while (query.next())
        ids << query.value(0).toInt();
    return ids;
}

int DBHelperConversation::getUndeliveredAcksToKivoId(const QString& recipient, int limit, int afterId,
                                                     ChatMessageList* messages, QSqlDatabase db)
{
    QString condition = QStringLiteral("message.ack_required = 1 AND message.ack_sent_at != 0 AND "
                                       "message.ack_sent_to_server_at = 0 AND message.deleted = 0 AND "
                                       "message.from_user_id != ?");
    QVariantList values{KivoUserDao::myKivoId()};
    if (!recipient.isEmpty()) {
        condition += QStringLiteral(" AND message.to_user_id = ?");
        values << recipient;
    }
    return workList(db, Q_FUNC_INFO, condition, values, limit, afterId, messages);
}

int DBHelperConversation::getUndeliveredOpenedStatus(int limit, int afterId, ChatMessageList* messages,
                                                     QSqlDatabase db)
{
    return workList(
        db, Q_FUNC_INFO,
        QStringLiteral("message.from_user_id != ? AND message.read_at != 0 AND message.opened_sent = 0 "
                       "AND message.deleted = 0"),
        {KivoUserDao::myKivoId()}, limit, afterId, messages);
}

int DBHelperConversation::getUndeliveredDeletedStatus(int limit, int afterId, ChatMessageList* messages,
                                                      QSqlDatabase db)
{
    return workList(db, Q_FUNC_INFO, QStringLiteral("message.deleted = 1"), {}, limit, afterId, messages);
}

int DBHelperConversation::getUndeliveredRecalledStatus(int limit, int afterId, ChatMessageList* messages,
                                                       QSqlDatabase db)
{
    return workList(db, Q_FUNC_INFO, QStringLiteral("message.recall_status = 1"), {}, limit, afterId,
                    messages);
}

int DBHelperConversation::getMessagesWithSelfDeliveryStatus(int code, int limit, int afterId,
                                                            ChatMessageList* messages, QSqlDatabase db)
{
    return workList(db, Q_FUNC_INFO,
                    QStringLiteral("message.self_delivery_status = ? AND message.deleted = 0"), {code}, limit,
                    afterId, messages);
}

int DBHelperConversation::getOneUnpushedMessageIdFromUserWhereKivoStorNotIn(const QString& senderKivoId,
                                                                            const QSet<QString>& skipped,
                                                                            QSqlDatabase db)
{
    // No archive status row yet, or one that is not confirmed from a server
    // that is not skipped.
    return number(
        db, Q_FUNC_INFO,
        QStringLiteral("SELECT m.id FROM message m WHERE m.is_rev_dirty = 1 AND m.from_user_id = ? AND "
                       "(NOT EXISTS (SELECT 1 FROM message_kivostor_status s WHERE s.message_id = m.id) "
                       "OR EXISTS (SELECT 1 FROM message_kivostor_status s WHERE s.message_id = m.id "
                       "AND s.status != 1 AND s.kivostor_kivo_id NOT IN (SELECT value FROM "
                       "json_each(?)))) ORDER BY m.id LIMIT 1"),
        {senderKivoId, DaoUtil::jsonArray(QStringList(skipped.values()))});
}

// --- Deleting messages -------------------------------------------------------

bool DBHelperConversation::deleteMessage(int messageId, QSqlDatabase db)
{
    DaoTransaction transaction(db, DaoTransaction::JoinOpen);
    if (!transaction.isActive())
        return false;
    QList<unsigned int> attachmentIds;
    // The attachment rows belong to the message through its uuid; a message
    // without one has none.
    const QString attachmentsOfMessage =
        QStringLiteral("FROM message_attachment WHERE uuid = (SELECT uuid FROM message WHERE id = ?) AND "
                       "uuid IS NOT NULL AND uuid != ''");
    if (!numbers(db, QStringLiteral("SELECT id ") + attachmentsOfMessage, {messageId}, &attachmentIds))
        return false;
    DebugSqlQuery query(db);
    if (!MessageStatusLogDao::delete_(messageId, db) ||
        !MessageKivoStorStatusDao::deleteRowsForMessageId(messageId, db) ||
        !MessageRows::exec(&query, QStringLiteral("DELETE ") + attachmentsOfMessage, {messageId}) ||
        !MessageRows::exec(&query, QStringLiteral("DELETE FROM message WHERE id = ?"), {messageId}) ||
        !transaction.commit())
        return false;
    AttachmentCache::forget(AttachmentCache::databaseOf(db), attachmentIds);
    return true;
}

bool DBHelperConversation::deleteMessageWithRelatedTables(int messageId, QSqlDatabase db)
{
    return deleteMessage(messageId, db);
}

bool DBHelperConversation::deleteAllMessages(QSqlDatabase db)
{
    DaoTransaction transaction(db, DaoTransaction::JoinOpen);
    if (!transaction.isActive())
        return false;
    for (const char* table : {"message", "message_status_log", "message_kivostor_status"}) {
        DebugSqlQuery query(db);
        if (!query.exec(QStringLiteral("DELETE FROM ") + QLatin1String(table)))
            return false;
    }
    return transaction.commit();
}

int DBHelperConversation::markAsDeletedAndNotSentMessagesInConversation(int conversationId, QSqlDatabase db)
{
    return changeRows(
        db, Q_FUNC_INFO,
        QStringLiteral("UPDATE message SET deleted = 1 WHERE deleted = 0 AND conversation_id = ?"),
        {conversationId});
}

int DBHelperConversation::deleteMessagesWithoutConversation(QSqlDatabase db)
{
    // The conversations owed a sweep (the database lists those that went or
    // that a message named without their row) that have no row; and the
    // messages without a conversation id. Their attachment rows stay: the
    // attachment files, and any decrypted copy, are found through them and
    // deleted by the attachment code.
    QList<int> gone;
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return -1;
    if (!numbers(db,
                 QStringLiteral(
                     "SELECT conversation_id FROM conversation_sweep_owed WHERE NOT EXISTS (SELECT 1 "
                     "FROM conversation WHERE conversation.id = conversation_sweep_owed.conversation_id)"),
                 {}, &gone))
        return -1;
    const QString orphans = QStringLiteral(
        "SELECT id FROM message WHERE conversation_id IN (SELECT value FROM json_each(?)) UNION ALL "
        "SELECT id FROM message WHERE conversation_id IS NULL");
    const QVariantList values{DaoUtil::jsonArray(gone)};
    DaoTransaction transaction(db, DaoTransaction::JoinOpen);
    if (!transaction.isActive())
        return -1;
    DebugSqlQuery query(db);
    if (!MessageRows::exec(&query,
                           QStringLiteral("DELETE FROM message_status_log WHERE message_id IN (") + orphans +
                               QLatin1Char(')'),
                           values) ||
        !MessageRows::exec(&query,
                           QStringLiteral("DELETE FROM message_kivostor_status WHERE message_id IN (") +
                               orphans + QLatin1Char(')'),
                           values) ||
        !MessageRows::exec(
            &query, QStringLiteral("DELETE FROM message WHERE id IN (") + orphans + QLatin1Char(')'), values))
        return -1;
    const int deleted = query.numRowsAffected();
    return transaction.commit() ? deleted : -1;
}

// --- Retention ---------------------------------------------------------------

int DBHelperConversation::deleteOlderThenWithoutAttachmentAndNotDirtyIncludingStatusLogAndKivoStorStatus(
    unsigned int threshold, QSqlDatabase db)
{
    DaoTransaction transaction(db, DaoTransaction::JoinOpen);
    if (!transaction.isActive())
        return -1;
    const QVariantList values{MessageRows::time(threshold)};
    DebugSqlQuery query(db);
    for (const char* table : {"message_status_log", "message_kivostor_status"}) {
        if (!MessageRows::exec(&query,
                               QStringLiteral("DELETE FROM ") + QLatin1String(table) +
                                   QStringLiteral(" WHERE message_id IN (SELECT id FROM message WHERE ") +
                                   QLatin1String(pushedWithoutAttachment) + QLatin1Char(')'),
                               values))
            return -1;
        QLOG_SUPPO() << query.numRowsAffected() << "rows from table" << table;
    }
    if (!MessageRows::exec(
            &query, QStringLiteral("DELETE FROM message WHERE ") + QLatin1String(pushedWithoutAttachment),
            values))
        return -1;
    const int deleted = query.numRowsAffected();
    if (!transaction.commit())
        return -1;
    QLOG_SUPPO() << deleted << "messages without attachments";
    return deleted;
}

QList<int> DBHelperConversation::getMessageIdsOlderThenAndNotDirty(unsigned int threshold, QSqlDatabase db)
{
    QList<int> ids;
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return ids;
    // Sorted here: asked for in id order, SQLite would walk every message by
    // id rather than read the old ones by their age.
    if (!numbers(db, QStringLiteral("SELECT id FROM message WHERE ") + QLatin1String(pushedWithAttachment),
                 {MessageRows::time(threshold)}, &ids))
        ids.clear();
    std::sort(ids.begin(), ids.end());
    return ids;
}

int DBHelperConversation::markAsDeletedMessagesOlderThenAndDirty(unsigned int threshold, QSqlDatabase db)
{
    return changeRows(
        db, Q_FUNC_INFO,
        QStringLiteral("UPDATE message SET deleted = 1 WHERE deleted = 0 AND is_rev_dirty = 1 AND "
                       "last_sent_at < ?"),
        {MessageRows::time(threshold)});
}

} // namespace core::connect
