#pragma once

#include "core/connect/store/DBHelperConversation.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <QVariantList>

class DebugSqlQuery;

namespace core::connect {

// How the chat core reads message rows: one select joining each message to
// its conversation, a condition with positional values after it, and one new
// record per row.
class MessageRows
{
public:
    // Times are unsigned seconds; SQLite keeps them as 64-bit integers.
    static QVariant time(unsigned int seconds) { return static_cast<qlonglong>(seconds); }

    // Prepares the statement, binds the values in order and runs it.
    static bool exec(DebugSqlQuery* query, const QString& sql, const QVariantList& values);

    // "<select> <condition>": each row's record handed to `take` in order
    // until it returns false. False when the connection was refused or the
    // statement failed, before any record.
    static bool walk(QSqlDatabase db, const char* function, const QString& condition,
                     const QVariantList& values, const ChatMessageCallback& take);
    // The same into the emptied list; its size (0 on failure).
    static int read(QSqlDatabase db, const char* function, const QString& condition,
                    const QVariantList& values, ChatMessageList* messages);

    // The record of the current row of a query over the select.
    static ChatMessagePtr fromRow(const DebugSqlQuery& query);
    // "SELECT <every message column>, <conversation subject> FROM message
    // INNER JOIN conversation ON ... WHERE", for a condition to follow.
    static const QString& select();
};

} // namespace core::connect
