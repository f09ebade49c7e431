#pragma once

#include "models/MultiPartyChat.h"

#include <QSet>
#include <QSqlDatabase>
#include <QString>

// The locally known multiparty chats. A chat is two rows: its multiparty row
// (name and participants, written by kxlib's table) and its key row in
// sip_contact (type 3).
//
// Every function runs on the connection it is given, on that connection's own
// thread. The two readers of whole chats go through kxlib's tables on the
// calling thread's kxlib connection to the same file, as kxlib writes them.
class MultiPartyChatDao
{
public:
    // Whether the multiparty row exists, with or without its key row.
    static bool existsWithId(const QString& kivoId, QSqlDatabase db);
    // The multiparty row and the key row of that id, both or neither, in a
    // transaction of its own (refused inside one the caller holds). True also
    // when there was no such chat.
    static bool delete_(const QString& kivoId, QSqlDatabase db);
    // Every multiparty row. The key rows stay: their conversations still
    // list, the private keys still decrypt, and the rows tell which chats to
    // fetch again from the server (ConversationDao::conversationsWithMissingContacts).
    static bool deleteAll(QSqlDatabase db);
    // Rows of the multiparty table; 0 on error.
    static int count(QSqlDatabase db);

    // The chat with its keys; empty when either row is missing, for an empty
    // id and on error.
    static MultiPartyChat getById(const QString& kivoId, QSqlDatabase db);
    // The chat whose participants are exactly these kivo ids, whatever their
    // roles; ids are compared exactly (case and all). Empty for an empty set,
    // when there is none, and when the chat's key row is missing.
    static MultiPartyChat getByParticipants(const QSet<QString>& kivoIds, QSqlDatabase db);

    // How storeChat treats a chat already stored under the id.
    enum StoreMode {
        // A key row already there is a failure: a new chat's id is new.
        InsertOnly,
        // Rows already there are replaced, missing ones added.
        InsertOrUpdate,
    };
    // Writes the chat's key row and then its multiparty row, both or neither,
    // in one transaction on the calling thread's kxlib connection (refused
    // inside a transaction the caller holds there). A half-written chat would
    // keep a key row that makes every later insert of the id fail.
    static bool storeChat(const kx::Multiparty& chat, StoreMode mode);

    // A participant's kivo id as it appears in the stored participants text,
    // where ';' separates entries and '~' starts a role.
    static QString storedParticipantId(const QString& kivoId);
};
