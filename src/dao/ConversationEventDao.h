#pragma once

#include "models/ConversationEvent.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

// Events shown inside a conversation (table conversation_event). The time is
// stored in the database's date-time text. Every function runs on the
// connection it is given, on that connection's own thread, every value bound.
class ConversationEventDao
{
public:
    // Int-based, so a number past the list is a column the selectors refuse
    // rather than undefined behaviour.
    enum Column : int {
        Id = 0,
        ConversationId = 1,
        Type = 2,
        OriginatorKivoId = 3,
        Payload = 4,
        Timestamp = 5,
    };

    // The new row's id (the record's id is not written); 0 on failure.
    static int insert(const ConversationEvent& event, QSqlDatabase db);
    static bool update(const ConversationEvent& event, QSqlDatabase db);
    static bool insertOrUpdate(const ConversationEvent& event, QSqlDatabase db);
    // A selector outside the enumeration gives the empty result. Rows come in
    // the order they were written.
    static ConversationEvent selectOneBy(Column column, const QVariant& value, QSqlDatabase db);
    static QList<ConversationEvent> selectBy(Column column, const QVariant& value, QSqlDatabase db);
    static bool existsWith(Column column, const QString& value, QSqlDatabase db);
    static bool delete_(int id, QSqlDatabase db);
    static bool deleteAll(QSqlDatabase db);
};
