#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>

#include <functional>

class SipMessageStatusCallback;

// One outgoing SIP MESSAGE as its sender describes it: recipient, body and
// the flags that become the client's X- headers. A value record; the SIP
// layer keeps copies while the message is in flight or waits for a key.
class SipMessage
{
public:
    using StatusFunction = std::function<void(const SipMessage& message, int status)>;

    // A record from the signed-in user with the next sequence number.
    static SipMessage makeSentMessage();
    // The process-wide sequence of sent messages; the first number is 1.
    static int nextSequence();

    bool isGroupMessage() const { return groupMessage; }
    bool isMultipartyMessage() const { return multiparty && !groupMessage; }
    bool isSingleUserMessage() const { return !multiparty && !groupMessage; }

    // Key of the layer's tracking; 0 until assigned.
    int seq = 0;
    QString to;
    // The sender; when it is not the account's user the request carries
    // "X-sender" with it and "X-redirect" with the account's user.
    QString from;
    bool sent = false;
    // As sent: the plain text, or the Base64 ciphertext after encryption.
    QString body;
    QString plainTextBody;
    // Sent instead of body when not empty.
    QByteArray binaryBody;
    // The key the body was encrypted with ("X-hash" is its MD5).
    QString publicKey;
    void* userData = nullptr;
    bool offline = false;
    bool pushNotify = false;
    bool groupMessage = false;
    bool multiparty = false;
    bool toRole = false;
    // Kivo ids of the members of an on-call group's current shift.
    QString recipientScope;
    QString senderName;
    SipMessageStatusCallback* callback = nullptr;
    StatusFunction statusFunction;
    // The chat message's uuid; for status messages the reported message's.
    QString callId;
    // core::connect::ChatMessage::Priority; -1: none.
    int priority = -1;
    QString messageStatus;
    QString serverContext;
    QString alsoNotify;
    QDateTime createdAt;
    QString conversationUuid;
    bool groupBroadcast = false;
    // Not empty: the message goes unencrypted, as text/plain.
    QString sendPager;
    QString sourceUser;
    // Further headers of the sender's; one replaces a generated header of
    // the same name.
    QMap<QString, QString> extraHeaders;
};
