#pragma once

#include "models/MessageStatusLog.h"

#include <QSqlDatabase>
#include <QString>

// The status history of chat messages (table message_status_log): one entry
// each time a message changed status. Entries are addressed by their id, an
// INTEGER PRIMARY KEY, so an id stays the entry's across VACUUM and is never
// given to another entry.
//
// Every function runs on the connection it is given, on that connection's own
// thread. Entries of one message are read in the order they were written.
class MessageStatusLogDao
{
public:
    // Stores the entry under `messageId` (the entry's own message id is not
    // used); the new entry's id, 0 on failure.
    static int insert(int messageId, const MessageStatusLog::Entry& entry, QSqlDatabase db);
    static int insert(int messageId, unsigned int timestamp, int status, const QString& kivoId,
                      const QString& statusText, QSqlDatabase db);

    // The first entry written with that status; an empty entry when none.
    static MessageStatusLog::Entry selectOneEntryByStatus(int messageId, MessageStatusLog::Status status,
                                                          QSqlDatabase db);
    // An empty entry (status 0) when there is no such id.
    static MessageStatusLog::Entry selectOneEntryById(int id, QSqlDatabase db);
    // The whole history of the message; no entries (and that message id) when none.
    static MessageStatusLog selectOneById(int messageId, QSqlDatabase db);

    // Every entry of the message; true also when there was none.
    static bool delete_(int messageId, QSqlDatabase db);
};
