#pragma once

#include "models/Conversation.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

// The conversations (table conversation). A conversation is with one
// contact: a user, a group or a multiparty chat, under a subject.
//
// Every list and every read of whole records joins the contact's key row
// (sip_contact), so a conversation whose contact has no key row is found only
// by the id lookups. Times are stored as Unix seconds; an invalid time is
// stored as 0 and read back invalid. Every function runs on the connection it
// is given, on that connection's own thread, every value bound.
class ConversationDao
{
public:
    // Int-based, so a number past the list is a column the selectors refuse
    // rather than undefined behaviour.
    enum Column : int {
        Id = 0,
        Subject = 1,
        CreatedAt = 2,
        LastUpdated = 3,
        Status = 4,
        ContactKivoId = 5,
        ConversationUuid = 6,
        IsBroadcast = 7,
        // Not selectable: the selector operations refuse these.
        RedirectKivoId = 8,
        IsMuted = 9,
        BroadcastSenderKivoId = 10,
    };

    // The new row's id (the record's id is not written); 0 on failure.
    static int insert(const Conversation& conversation, QSqlDatabase db);
    static bool update(const Conversation& conversation, QSqlDatabase db);
    // Updates the row with the record's id when there is one, else inserts.
    static bool insertOrUpdate(const Conversation& conversation, QSqlDatabase db);
    static bool delete_(int id, QSqlDatabase db);
    static bool deleteAll(QSqlDatabase db);
    // The conversation, its messages with their status log, attachment and
    // archive status rows, and its events, all or nothing in a transaction
    // of its own: refused (false) inside one the caller holds on the
    // connection. True also when there was no such conversation. The
    // attachment rows are those of its messages' uuids that no message of
    // another conversation carries; once the rows are gone, the files they
    // named (encrypted and decrypted copies) go too, unless a remaining row
    // names them.
    static bool deleteWithRelatedTables(int id, QSqlDatabase db);
    static bool setLastUpdated(int id, const QDateTime& lastUpdated, QSqlDatabase db);
    static bool setStatus(int id, Conversation::Status status, QSqlDatabase db);
    static bool setMuted(int id, bool muted, QSqlDatabase db);
    // True only for a stored 1.
    static bool muted(int id, QSqlDatabase db);
    static int count(QSqlDatabase db);

    // Selectors up to IsBroadcast; others give the empty result.
    static bool existsWith(Column column, const QString& value, QSqlDatabase db);
    static Conversation selectOneBy(Column column, const QVariant& value, QSqlDatabase db);
    static QList<Conversation> selectBy(Column column, const QVariant& value, QSqlDatabase db);

    // Id lookups, 0 when none. Subjects compare trimmed of spaces and with
    // ASCII letters folded; a NULL subject is the empty one.
    static int conversationId(const QString& contactKivoId, const QString& subject, QSqlDatabase db);
    static int conversationIdWithBroadcastFlag(const QString& contactKivoId, const QString& subject,
                                               Conversation::BroadcastType broadcastType, QSqlDatabase db);
    // Only among conversations without a uuid.
    static int conversationIdWithoutUuid(const QString& contactKivoId, const QString& subject,
                                         QSqlDatabase db);
    // The most recently updated, also when marked deleted.
    static int lastUpdatedConversationId(const QString& contactKivoId, const QString& subject,
                                         QSqlDatabase db);
    // The most recently updated one not marked deleted.
    static int lastUpdatedConversationId(const QString& contactKivoId, QSqlDatabase db);
    static int lastUpdatedConversationWithBroadcastFlagId(const QString& contactKivoId,
                                                          Conversation::BroadcastType broadcastType,
                                                          QSqlDatabase db);
    static int conversationIdWithUuid(const QString& conversationUuid, QSqlDatabase db);

    // Lists, most recently updated first where ordered; unread counts -1.
    static QList<Conversation> all(QSqlDatabase db);
    // Not marked deleted. A limit of 0 gives nothing, a negative one no limit.
    static QList<Conversation> conversationsByLastUpdated(int limit, int offset, QSqlDatabase db);
    // Not marked deleted, of that broadcast kind, with the contact itself or
    // with a multiparty chat that has the contact among its participants
    // (the whole kivo id, exactly). Paged when the limit is above 0.
    static QList<Conversation> selectForKivoIdByLastUpdated(const QString& contactKivoId,
                                                            Conversation::BroadcastType broadcastType,
                                                            int limit, int offset, QSqlDatabase db);
    // Not marked deleted, care channels or ordinary conversations only. Paged
    // when the limit is above 0; the offset needs a limit.
    static QList<Conversation> conversationsByLastUpdatedOfType(Conversation::Type type, int limit,
                                                                int offset, QSqlDatabase db);
    // The recent list's first fill, in one statement: the `latest` most
    // recently updated of the kind (as the paged list gives them) and, after
    // them, every other one of the kind with a message that is neither
    // deleted nor read; not marked deleted, most recently updated first. The
    // first `latest` records are the first page; the rest are there only for
    // their unread messages, however far down they are.
    static QList<Conversation> latestAndUnreadOfType(Conversation::Type type, int latest, QSqlDatabase db);
    // The retention's sweep looks only at the conversations owed one: made,
    // or with a message deleted, marked deleted or moved, or brought back from
    // deleted, or gone, since the last sweep cleared the list (the database
    // keeps it). Among them, those without a message.
    static QList<Conversation> conversationsWithoutMessages(QSqlDatabase db);
    // Among those owed a sweep, not marked deleted and without a message that
    // is not deleted.
    static QList<Conversation> conversationsWithOnlyDeletedMessages(QSqlDatabase db);
    // The sweep is done: nothing is owed one until something changes.
    static bool clearSweepOwed(QSqlDatabase db);
    static QList<Conversation> conversationsWithUnreadMessages(QSqlDatabase db);
    static QList<Conversation> conversationsWithEncounterWithUnreadMessages(QSqlDatabase db);
    static QList<Conversation> conversationsWithoutEncounterWithUnreadMessages(QSqlDatabase db);
    // With a multiparty chat whose key row is here and whose multiparty row is not.
    static QList<Conversation> conversationsWithMissingContacts(QSqlDatabase db);

    // Id and subject of the contact's conversations with a subject that is not
    // blank, most recently updated first; with or without a key row.
    static QList<QPair<int, QString>> subjectsForKivoIdByLastUpdated(const QString& contactKivoId, int limit,
                                                                     int offset, QSqlDatabase db);

    // Sets the unread count of every record of the list in one statement: its
    // messages of any type that are neither deleted nor read.
    static void populateUnreadCountForConversations(QList<Conversation>* conversations, QSqlDatabase db);

    // The condition, on the table named conversation, that it is a care
    // channel (or, with false, that it is not).
    static QString careChannelCondition(bool careChannel);
};
