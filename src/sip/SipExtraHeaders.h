#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

// Header written when a message goes out on behalf of another sender, and
// read by the chat engine on received ones.
extern const QString SIP_HEADER_X_REDIRECT;
// Header that carries a message record's source user.
extern const QString SIP_HEADER_X_FROM_ROLE;
// Password of the stored PEM private keys of groups and multiparty chats
// (kx::Crypto::defaultGroupKeyPassword() is its one definition).
extern const QString DEFAULT_GROUP_KEY_PASSWORD;

// Questions about the extra-header map of a received MESSAGE.
class SipExtraHeaders
{
public:
    // "X-groupmessage" is exactly "yes" (case counts); false without it.
    static bool isGroupMessage(const QMap<QString, QVariant>& extraHeaders);
    // The seconds of a time header ("X-created", "X-opened") as senders write
    // it, "at=<seconds>;", the ";" optional, where "at=" may also end a
    // longer key ("delivered-at=", "X-opened" as the service writes it): the
    // digits after the first "at=" whose digits read, up to the ";" or the
    // end. False for anything else. The one reading of a time header: the
    // request filter's lifetime and the chat engine read it alike.
    static bool firstAtSeconds(const QByteArray& value, qint64* seconds);
};
