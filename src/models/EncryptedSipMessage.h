#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

// A received SIP MESSAGE to a group or multiparty chat whose private key is
// not here yet, kept encrypted until the key arrives.
struct EncryptedSipMessage
{
    // The row id; 0 while not stored.
    int id = 0;
    // The From address as the SIP layer gave it.
    QString from;
    // The kivo id whose private key is missing.
    QString to;
    // Base64 of the encrypted body, as received.
    QString body;
    // Of receipt, local time; stored to the second.
    QDateTime timestamp;
    QString mime;
    // The received X- header names and their values.
    QVariantMap extraHeaders;
};
