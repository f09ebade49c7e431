#pragma once

#include <QSqlDatabase>
#include <QString>

// What the archive client remembers per subject, user and kind of request
// from one login to the next (table last_subject_seq): the sequence number of
// the last item a query returned, and the uuid of the archive database that
// number belongs to. One row holds both for a (subject, user, operation)
// triple; the table does not enforce that, so every write goes to the
// triple's first row (the lowest id) and inserts one only when the look-up
// found none.
//
// Every function runs on the connection it is given, on that connection's own
// thread, every value bound.
class LastSubjectDao
{
public:
    enum SyncOperation {
        // Update requests; only a database uuid is kept for them.
        Update = 1,
        // Query requests: the sequence and the database uuid.
        Query = 2,
    };

    // 0 when nothing is stored, or on failure.
    static unsigned int sequence(const QString& subject, const QString& userId, SyncOperation operation,
                                 QSqlDatabase db);
    // Empty when nothing is stored, or on failure.
    static QString databaseUuid(const QString& subject, const QString& userId, SyncOperation operation,
                                QSqlDatabase db);

    // Stores the sequence. With keepHigher a lower sequence than the stored
    // one is skipped, so the stored number only rises; without it the
    // sequence is always written, and a lower one (the reset to 0 after the
    // archive database changed) with a warning. True when the sequence was
    // written or rightly skipped; false when a statement failed, and then
    // nothing was written.
    static bool setSequence(unsigned int sequence, const QString& subject, const QString& userId,
                            SyncOperation operation, bool keepHigher, QSqlDatabase db);
    // Stores the database uuid, keeping the triple's sequence. False when a
    // statement failed, and then nothing was written.
    static bool setDatabaseUuid(const QString& uuid, const QString& subject, const QString& userId,
                                SyncOperation operation, QSqlDatabase db);
};
