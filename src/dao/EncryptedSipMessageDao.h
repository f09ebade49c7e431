#pragma once

#include "models/EncryptedSipMessage.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QString>

// Received group and multiparty messages parked, still encrypted, until the
// private key of their recipient arrives (table encrypted_sip_message). A
// parked row is removed by id once its message was decrypted and stored, and
// by age by the retention clean-up.
//
// Times are kept as "yyyy-MM-dd hh:mm:ss" in local time, to the second. Every
// function runs on the connection it is given, on that connection's own thread.
class EncryptedSipMessageDao
{
public:
    // Whether the row was written, and its id; the message's own id is not used.
    static bool insert(const EncryptedSipMessage& message, QSqlDatabase db, int* id = nullptr);
    static bool delete_(int id, QSqlDatabase db);
    // Replaces the extra headers of a stored row.
    static bool setExtraHeaders(int id, const QVariantMap& headers, QSqlDatabase db);
    static bool deleteWithToKivoId(const QString& toKivoId, QSqlDatabase db);
    // Every row: the wipe of the chat data.
    static bool deleteAll(QSqlDatabase db);
    // Removes the messages received before the cut-off, compared to the
    // second; the number removed, -1 on failure or for an invalid cut-off.
    static int deleteOlderThen(const QDateTime& cutoff, QSqlDatabase db);

    // The recipients that have parked messages, each once.
    static QSet<QString> allToKivoIds(QSqlDatabase db);
    // A message with id 0 when there is no such row.
    static EncryptedSipMessage messageWithId(int id, QSqlDatabase db);
    // The recipient's messages in the order they were parked; at most `limit`
    // of them when it is 1 or more.
    static QList<EncryptedSipMessage> messagesWithToKivoId(const QString& toKivoId, int limit,
                                                           QSqlDatabase db);

    // Every row without its body, in the order they were stored, with the
    // room it takes (bytesOf): what is kept within bounds is counted from
    // this, never from the bodies.
    struct Summary
    {
        EncryptedSipMessage row; // body empty
        qint64 bytes = 0;
    };
    static QList<Summary> summaries(QSqlDatabase db);
    // The room a row takes: its texts and its stored headers.
    static qint64 bytesOf(const EncryptedSipMessage& message);
    // Rows read with their bodies in this process, on any connection.
    static quint64 rowsReadWhole();

    // The stored form of the extra headers: Qt's data stream of the map at a
    // fixed stream version, so rows written by one Qt release read in
    // another. Bytes that are not such a map read as an empty map.
    static QByteArray headersToBlob(const QVariantMap& headers);
    static QVariantMap headersFromBlob(const QByteArray& blob);
};
