#pragma once

#include "models/ChatMessageAttachment.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

namespace core::connect {

// The process-wide map from attachment row to the one shared object of that
// row, held weakly: an entry whose object every holder has released counts
// as absent. A row is named by its database file and its id, so two users'
// stores in one process (or one user's store after another's session) never
// hand out each other's objects. The GUI thread reads and writes it, and so do
// the thread-pool jobs that record a decrypted copy, so every access takes
// its lock.
class AttachmentCache
{
public:
    // The name the cache gives a connection's database: its file, the same
    // for every thread's connection to it.
    static QString databaseOf(const QSqlDatabase& db);

    // The live object of the row, null when there is none.
    static ChatMessageAttachmentSharedPtr find(const QString& database, unsigned int id);
    // The live object of the record's row when there is one (its state in
    // memory wins); otherwise the record as a new shared object, remembered.
    // Two threads sharing the same row get the same object.
    static ChatMessageAttachmentSharedPtr share(const QString& database, const ChatMessageAttachment& record);
    // The object becomes the one of its row.
    static void remember(const QString& database, const ChatMessageAttachmentSharedPtr& attachment);
    // Rows that were deleted: their objects are no longer handed out.
    static void forget(const QString& database, const QList<unsigned int>& ids);
    // Every row of the database: its table was emptied, or its session ended.
    static void clear(const QString& database);
    static void clear();

    // Entries held, live or not; for tests.
    static int size();
};

} // namespace core::connect
