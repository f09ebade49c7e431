/*
 * Runs SELECTs over messages joined with their conversations and turns the rows into records. A
 * read goes through walk(), which puts the condition behind select(), binds the values with exec()
 * and hands each record from fromRow() to a callback; read() is the same walk with a callback that
 * fills a list. The column aliases made in select() are the names fromRow() looks up, so the two
 * must change together.
 */
#include "core/connect/store/MessageRows.h"

#include "dao/ChatMessageDao.h"
#include "dao/DaoUtil.h"
#include "db/DebugSqlQuery.h"

#include <QSqlRecord>
#include <QStringList>

namespace core::connect {

namespace {

using MessageDao = BaseDao<ChatMessage>;

const char subjectColumn[] = "conversation_subject";

} // namespace

bool MessageRows::exec(DebugSqlQuery* query, const QString& sql, const QVariantList& values)
{
    if (!query->prepare(sql))
        return false;
    // Values fill the placeholders by position, so their order must be that of the question marks.
    for (const QVariant& value : values)
        query->addBindValue(value);
    return query->exec();
}

const QString& MessageRows::select()
{
    // Built once, on the first call. A column id becomes "message.id AS id", which keeps it apart
    // from the conversation's id.
    static const QString statement = [] {
        QStringList columns;
        for (const QString& column : MessageDao::columnNames)
            columns << QStringLiteral("message.") + column + QStringLiteral(" AS ") + column;
        return QStringLiteral("SELECT ") + columns.join(QStringLiteral(", ")) +
               QStringLiteral(", conversation.subject AS ") + QLatin1String(subjectColumn) +
               QStringLiteral(" FROM message INNER JOIN conversation ON (message.conversation_id = "
                              "conversation.id) WHERE");
    }();
    return statement;
}

ChatMessagePtr MessageRows::fromRow(const DebugSqlQuery& query)
{
    const QSqlRecord record = query.record();
    // The author is read as stored, also for a row marked dirty: making the
    // signed-in user its author on reading would rewrite it at the next save.
    auto message = std::make_unique<ChatMessage>(MessageDao::fromRecord(record, QString()));
    message->subject = record.value(QLatin1String(subjectColumn)).toString();
    if (message->priority == ChatMessage::Urgent)
        message->ackRequired = true;
    return message;
}

bool MessageRows::walk(QSqlDatabase db, const char* function, const QString& condition,
                       const QVariantList& values, const ChatMessageCallback& take)
{
    if (!DaoUtil::usable(db, function))
        return false;
    DebugSqlQuery query(db);
    // Must be set before the statement runs; rows already passed then need not be kept in memory.
    query.setForwardOnly(true);
    if (!exec(&query, select() + QLatin1Char(' ') + condition, values))
        return false;
    while (query.next()) {
        // The record belongs to the callback even when it answers false. Stopping early still
        // returns true, as does finding no rows: the result only tells that the query ran.
        if (!take(fromRow(query)))
            break;
    }
    return true;
}

int MessageRows::read(QSqlDatabase db, const char* function, const QString& condition,
                      const QVariantList& values, ChatMessageList* messages)
{
    messages->clear();
    const bool ran = walk(db, function, condition, values, [messages](ChatMessagePtr message) {
        messages->push_back(std::move(message));
        return true;
    });
    if (!ran)
        messages->clear();
    return static_cast<int>(messages->size());
}

} // namespace core::connect
