// KivoSip: outgoing messages. A record becomes a MESSAGE of the account,
// encrypted for its recipient with the key of the contact-key table, or is
// parked until that key has been downloaded.

#include "sip/KivoSip.h"
#include "sip/KivoSipPrivate.h"

#include "core/Crypto.h"
#include "dao/KivoGroupDao.h"
#include "dao/OnCallGroupsDao.h"
#include "dao/SipContactDao.h"
#include "duvoz/duvoz/util/KxUuid.h"
#include "models/KivoGroup.h"
#include "models/OnCallGroup.h"
#include "qslog/QsLog.h"
#include "sip/SipKeySource.h"
#include "sip/SipMessageStatusCallback.h"
#include "sip/SipRequestResult.h"

#include <QStringList>

namespace {

// Numbers outside 1 to 3 all read "normal", so 0 and 7 give the same text. The value -1, meaning
// no priority, does not get this far, because headersFor skips the header for it.
const char* priorityText(int priority)
{
    switch (priority) {
    case 1:
        return "fyi";
    case 2:
        return "asap";
    case 3:
        return "urgent";
    default:
        return "normal";
    }
}

// A header name is a token: no room for a colon, a blank or a line end.
bool isHeaderName(const QByteArray& name)
{
    // The loop below would accept an empty name, since it has no character to reject.
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        // Explicit ASCII ranges keep the answer independent of the locale. "X-a b" fails at its
        // blank, "X-a" passes.
        const bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           QByteArray("-.!%*_+`'~").contains(c);
        if (!token)
            return false;
    }
    return true;
}

// A value on one line: a line end in it would start a header (or the body)
// of the sender's choosing.
QByteArray headerValue(const QString& value)
{
    // Replacing bytes after the conversion is enough, because in UTF-8 the bytes of a multi-byte
    // character are never CR, LF or NUL. Each is swapped one for one, so "a\r\nb" becomes "a", two
    // blanks and "b".
    QByteArray bytes = value.toUtf8();
    for (char& c : bytes) {
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    }
    return bytes;
}

// Header names compare without case: the one entry of a name, whatever its case.
void setHeader(QMap<QByteArray, QByteArray>* headers, const QByteArray& name, const QByteArray& value)
{
    // The map itself compares keys with case, so a plain insert would keep "x-status" beside
    // "X-status". Going on from the iterator that erase returns keeps the loop valid after a
    // removal.
    for (auto it = headers->begin(); it != headers->end();) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            it = headers->erase(it);
        else
            ++it;
    }
    headers->insert(name, value);
}

} // namespace

QSqlDatabase KivoSip::Private::database() const
{
    // Without a valid connection of its own the object uses the application's default connection.
    return guiDatabase.isValid() ? guiDatabase : QSqlDatabase::database();
}

QString KivoSip::Private::publicKeyFor(const QString& kivoId) const
{
    // The account's own key comes from the crypto object, not from the contact table. Without a
    // crypto object the result is empty, which sendMessage treats as a key still to be fetched.
    if (kivoId == accountSettings.user.kivoId)
        return crypto ? QString::fromStdString(crypto->publicKey()) : QString();
    return SipContactDao::selectOneBy(SipContactDao::ContactKivoId, kivoId, database()).publicKey;
}

void KivoSip::Private::parkForKey(const SipMessage& message, const QString& keyOwner)
{
    // The message is queued before the check for a running request, so it is kept on every path
    // out of this method. The queue holds a copy; later changes to the caller's message do not
    // reach it.
    messagesWaitingForPublicKey[keyOwner].append(message);
    if (keyRequests.contains(keyOwner)) {
        QLOG_SUPPO() << "Waiting for the key of" << keyOwner << "already; the message waits with the others";
        return;
    }
    // Marked before the signal and the request go out: if either leads straight back here for the
    // same owner, the message just joins the queue and no second download starts.
    keyRequests.insert(keyOwner);
    QLOG_SUPPO() << "No public key for user or group" << keyOwner << "will download it now";
    emit q->publicKeyNeeded(keyOwner);
    if (!keySource) {
        QLOG_ERROR() << "No key source to download the key of" << keyOwner;
        return;
    }
    // The group flag is tested first, so a message that is both group and multiparty asks for the
    // group key pair. Only the first message parked for an owner decides the kind, as later ones
    // return above.
    const SipKeySource::KeyKind kind = message.groupMessage ? SipKeySource::GroupKeyPair
                                       : message.multiparty ? SipKeySource::MultipartyChat
                                                            : SipKeySource::UserPublicKey;
    keySource->requestKey(keyOwner, kind);
}

// Builds the headers from the message's fields, leaving out those whose field is unset, then lets
// the extra headers replace them. The content passed in must be the exact bytes of the request
// body, because the checksum is taken over them; for an encrypted message that is the encrypted
// text.
QMap<QByteArray, QByteArray> KivoSip::Private::headersFor(const SipMessage& message,
                                                          const QByteArray& content) const
{
    const QString host = accountSettings.host;
    const QString me = accountSettings.user.kivoId;
    QMap<QByteArray, QByteArray> headers;
    headers.insert("X-instance", headerValue(QStringLiteral("<urn:uuid:") + deviceId + QLatin1Char('>')));
    if (!content.isEmpty())
        headers.insert("X-checksum", QByteArray::fromStdString(core::Crypto::md5(
                                         content.constData(), static_cast<unsigned>(content.size()))));
    if (message.offline)
        headers.insert("X-offline", "yes");
    // A digest of the key used for encryption, not the key itself. Plain messages have no key and
    // so carry no such header.
    if (!message.publicKey.isEmpty())
        headers.insert("X-hash",
                       QByteArray::fromStdString(core::Crypto::md5(message.publicKey.toStdString())));
    if (message.pushNotify)
        headers.insert("X-pushnotify", "yes");
    // The group flag, the recipient scope and the role are only sent for multiparty messages. With
    // multiparty off, values that toSipMessage put into those fields stay local.
    if (message.multiparty) {
        headers.insert("X-multiparty", headerValue(message.to + QLatin1Char('@') + host));
        headers.insert("X-groupmessage", message.groupMessage ? "yes" : "no");
        if (!message.recipientScope.isEmpty())
            headers.insert("X-recipient-scope", headerValue(message.recipientScope));
        if (message.toRole) {
            headers.insert("X-to-role", "yes");
            if (!message.publicKey.isEmpty())
                headers.insert("X-keypair-kivo-id", headerValue(message.to));
        }
    }
    if (!message.senderName.isEmpty())
        headers.insert("X-sendername", headerValue(message.senderName));
    // Only -1 suppresses the header; a priority of 0 is sent as "normal".
    if (message.priority != -1)
        headers.insert("X-priority", priorityText(message.priority));
    if (!message.messageStatus.isEmpty())
        headers.insert("X-status", headerValue(message.messageStatus));
    if (!message.serverContext.isEmpty())
        headers.insert("X-server-context", headerValue(message.serverContext));
    // The list always ends with a semicolon: "a;b" is sent as "a;b;", while "a;b;" stays as it is.
    if (!message.alsoNotify.isEmpty())
        headers.insert("X-also-notify", headerValue(message.alsoNotify.endsWith(QLatin1Char(';'))
                                                        ? message.alsoNotify
                                                        : message.alsoNotify + QLatin1Char(';')));
    // Whole seconds since the epoch, so the milliseconds of the creation time are lost and the
    // time zone does not matter.
    if (message.createdAt.isValid())
        headers.insert("X-created", "at=" + QByteArray::number(message.createdAt.toSecsSinceEpoch()) + ';');
    if (!message.conversationUuid.isEmpty())
        headers.insert("X-conversation-uuid", headerValue(message.conversationUuid));
    if (message.groupBroadcast)
        headers.insert("X-group-broadcast", "yes");
    if (!message.sendPager.isEmpty())
        headers.insert("X-send-pager", headerValue(message.sendPager));
    // A message whose sender is not this account names both: the original sender and the account
    // that passes it on.
    if (!message.from.isEmpty() && message.from != me) {
        headers.insert("X-sender", headerValue(message.from));
        headers.insert("X-redirect", headerValue(me));
    }
    if (!message.sourceUser.isEmpty())
        headers.insert("X-sourceuser", headerValue(message.sourceUser));
    // These come last so that they win: an extra "x-status" removes the "X-status" set above.
    for (auto it = message.extraHeaders.cbegin(); it != message.extraHeaders.cend(); ++it) {
        const QByteArray name = it.key().toLatin1();
        // Converting back and comparing makes sure the name sent is exactly the key given, with no
        // character replaced on the way. A bad name costs only its own header; the message still
        // goes out.
        if (!isHeaderName(name) || QString::fromLatin1(name) != it.key()) {
            QLOG_ERROR() << "Not sending the header with the invalid name" << it.key();
            continue;
        }
        setHeader(&headers, name, headerValue(it.value()));
    }
    return headers;
}

// Prepares a message without sending it. Both bodies start as the same text; encryption later
// replaces only the body and leaves the readable copy. The recipient is looked up in the group
// table, so the group flags come from local data and not from the caller.
SipMessage KivoSip::toSipMessage(const QString& to, const QString& body, bool offline, bool pushNotify,
                                 bool multiparty, SipMessageStatusCallback* callback, void* userData,
                                 const QString& callId, int priority, const QString& alsoNotify)
{
    d->assertOnGuiThread();
    SipMessage message = SipMessage::makeSentMessage();
    message.to = to;
    message.body = body;
    message.plainTextBody = body;
    message.callback = callback;
    message.userData = userData;
    message.offline = offline;
    message.pushNotify = pushNotify;
    message.callId = callId;
    message.priority = priority;
    message.alsoNotify = alsoNotify;
    // Only offline messages get the display name, and with it the sender name header.
    if (offline)
        message.senderName = me().displayName();
    message.multiparty = multiparty;
    const QSqlDatabase db = d->database();
    const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, to, db);
    if (group.kivoId.isEmpty())
        return message;
    message.groupMessage = true;
    // For an on-call group the scope is the current shift, joined by commas, as in "a,b". The
    // members come from a set, so their order means nothing. An empty shift leaves the scope
    // unset, and then no scope header is sent.
    if (group.groupType == KivoGroup::OnCall) {
        const QSet<QString> members = OnCallGroupsDao::groupWithId(to, db).currentShift().allMembers();
        if (!members.isEmpty())
            message.recipientScope = QStringList(members.values()).join(QLatin1Char(','));
    } else if (group.groupType == KivoGroup::RoleGroup) {
        message.toRole = true;
    }
    return message;
}

// Returns the sequence number when the stack took the message, -1 when sending failed, and 0 when
// the message is parked for a key. A caller must therefore not take 0 for a failure.
int KivoSip::sendMessage(SipMessage& message)
{
    d->assertOnGuiThread();
    // Pager messages go out as plain text, so they are handled before any key lookup and are never
    // parked.
    if (!message.sendPager.isEmpty())
        return pjSend(message, mimeTypePlain()) ? message.seq : -1;
    const QString key = d->publicKeyFor(message.to);
    if (!key.isEmpty())
        return sendEncryptedMessage(message, key);
    // Numbered before parking, so the caller's message and the queued copy share one number.
    // sendToStack assigns a number only where it finds 0, so this one survives until the message
    // is sent.
    if (message.seq == 0)
        message.seq = SipMessage::nextSequence();
    d->parkForKey(message, message.to);
    return 0;
}

// Shares keyRequests with parkForKey: a message sent while this download runs is parked without a
// second request. Unlike parkForKey it does not emit publicKeyNeeded, since no message is waiting
// yet.
void KivoSip::prefetchPublicKey(const QString& kivoId)
{
    d->assertOnGuiThread();
    if (kivoId.isEmpty() || kivoId == d->accountSettings.user.kivoId || d->keyRequests.contains(kivoId) ||
        !d->keySource)
        return;
    const SipContact contact = SipContactDao::selectOneBy(SipContactDao::ContactKivoId, kivoId, d->database());
    // Only a known contact of type User that has no key yet is worth a request; unknown ids, other
    // contact types and contacts with a key are left alone.
    if (contact.kivoId.isEmpty() || contact.contactType != SipContact::User || !contact.publicKey.isEmpty())
        return;
    QLOG_DEBUG() << "Fetching the public key of" << kivoId << "ahead of a message";
    d->keyRequests.insert(kivoId);
    d->keySource->requestKey(kivoId, SipKeySource::UserPublicKey);
}

// For a parked message the result is 0, and its sequence number stays with the queued copy, as the
// message built here is local.
int KivoSip::sendMessage(const QString& to, const QString& body, bool offline, bool pushNotify,
                         bool multiparty, SipMessageStatusCallback* callback, void* userData,
                         const QString& callId, int priority, const QString& alsoNotify)
{
    SipMessage message = toSipMessage(to, body, offline, pushNotify, multiparty, callback, userData, callId,
                                      priority, alsoNotify);
    return sendMessage(message);
}

int KivoSip::sendEncryptedMessage(SipMessage message, const QString& publicKey)
{
    return sendEncrypted(std::move(message), publicKey, nullptr);
}

// Both a failed encryption and a failed send return -1; stackRefused tells them apart. The flag is
// written only by sendToStack, so it keeps its old value when encryption fails and the caller must
// initialise it.
int KivoSip::sendEncrypted(SipMessage message, const QString& publicKey, bool* stackRefused)
{
    d->assertOnGuiThread();
    if (!d->crypto || publicKey.isEmpty()) {
        QLOG_ERROR() << "BUG: cannot encrypt a message to:" << message.to
                     << (d->crypto ? "without a key" : "without a crypto object");
        return -1;
    }
    QString encrypted;
    // Encrypts the readable copy, not the body. A message that was already encrypted once can so
    // be encrypted again with another key without wrapping the old result.
    const bool ok = d->crypto->encryptWithKeyToBase64(message.plainTextBody, publicKey, &encrypted);
    message.body = encrypted;
    message.publicKey = publicKey;
    if (!ok) {
        QLOG_ERROR() << "Cannot encrypt message to:" << message.to << " OpenSSL encryption error";
        return -1;
    }
    return sendToStack(message, mimeTypeEncrypted(), stackRefused) ? message.seq : -1;
}

// Encrypts before any message is built, so a failure here returns -1 without a sequence number
// being used or the callback being involved.
int KivoSip::sendEncryptedMessage(const QString& to, const QString& body, const QString& publicKey,
                                  bool offline, bool pushNotify, bool multiparty,
                                  SipMessageStatusCallback* callback, void* userData, const QString& callId,
                                  int priority, const QString& alsoNotify)
{
    d->assertOnGuiThread();
    QString encrypted;
    if (!d->crypto || publicKey.isEmpty() ||
        !d->crypto->encryptWithKeyToBase64(body, publicKey, &encrypted)) {
        QLOG_ERROR() << "Cannot encrypt message to:" << to << " OpenSSL encryption error";
        return -1;
    }
    // The encrypted text becomes the body that is sent; the readable text goes along only for the
    // local record.
    return sendPlainTextMessage(to, encrypted, body, publicKey, mimeTypeEncrypted(), offline, pushNotify,
                                multiparty, callback, userData, callId, priority, alsoNotify);
}

int KivoSip::sendPlainTextMessage(SipMessage& message, const QString& mimeType)
{
    return pjSend(message, mimeType) ? message.seq : -1;
}

int KivoSip::sendPlainTextMessage(const QString& to, const QString& body, const QString& plainTextBody,
                                  const QString& publicKey, const QString& mimeType, bool offline,
                                  bool pushNotify, bool multiparty, SipMessageStatusCallback* callback,
                                  void* userData, const QString& callId, int priority,
                                  const QString& alsoNotify)
{
    SipMessage message = toSipMessage(to, plainTextBody, offline, pushNotify, multiparty, callback, userData,
                                      callId, priority, alsoNotify);
    // toSipMessage has put the readable text into both bodies, so the form to be sent must be set
    // afterwards.
    message.body = body;
    message.plainTextBody = plainTextBody;
    message.publicKey = publicKey;
    return sendPlainTextMessage(message, mimeType);
}

// The same text serves as both bodies. The empty key and the priority of -1 mean that neither a
// key hash nor a priority header is sent.
int KivoSip::sendPlainTextMessage(const QString& to, const QString& text, bool offline, bool pushNotify,
                                  bool multiparty, SipMessageStatusCallback* callback, void* userData,
                                  const QString& callId, const QString& alsoNotify)
{
    return sendPlainTextMessage(to, text, text, QString(), mimeTypePlain(), offline, pushNotify, multiparty,
                                callback, userData, callId, -1, alsoNotify);
}

bool KivoSip::pjSend(SipMessage& message, const QString& mimeType)
{
    return sendToStack(message, mimeType, nullptr);
}

// The stack's "nothing went out" reaches the sender as the refusal it is.
static_assert(KivoSip::StatusStackRefused == SipRequestResult::notSent, "one code for a request never sent");

// Every send path ends here. The message is taken by reference because a missing sequence number
// and Call-ID are filled in for the caller, who returns the number.
bool KivoSip::sendToStack(SipMessage& message, const QString& mimeType, bool* stackRefused)
{
    d->assertOnGuiThread();
    if (stackRefused)
        *stackRefused = false;
    if (message.seq == 0)
        message.seq = SipMessage::nextSequence();
    QLOG_DEBUG() << "Sending SIP message to:" << message.to << "Call-ID:" << message.callId
                 << "seq:" << message.seq;
    // Leaves before anything is stored and without a status report; stackRefused stays false, so
    // it marks only a refusal by a stack that has an account.
    if (!d->stack || !d->stack->hasAccount()) {
        QLOG_ERROR() << "Cannot send a SIP message. No account configured";
        return false;
    }
    // A full SIP URI is used as it stands; a bare id gets the scheme in front and the account's
    // host behind.
    const QByteArray target = message.to.startsWith(QLatin1String("sip:"))
                                  ? message.to.toUtf8()
                                  : "sip:" + message.to.toUtf8() + '@' + d->accountSettings.host.toUtf8();
    // A binary body takes precedence over the text body.
    const QByteArray content = message.binaryBody.isEmpty() ? message.body.toUtf8() : message.binaryBody;
    const QMap<QByteArray, QByteArray> headers = d->headersFor(message, content);

    if (d->sentMessagesBySeq.contains(message.seq))
        QLOG_ERROR() << "sentMessagesBySeq already contains key: " << message.seq;
    // Before the copy is kept: its status reports and a resend after a new
    // key carry the Call-ID the recipient saw.
    if (message.callId.isEmpty())
        message.callId = QString::fromStdString(kx::Uuid::generate());
    // Stored before the request is handed over, so a status that arrives during the call already
    // finds its message. Both maps use the sequence number as key and are cleared together on
    // refusal.
    d->sentMessagesBySeq.insert(message.seq, message);
    d->reRegistrationsAtSend.insert(message.seq, d->reRegistrations);
    setLastMessage(message.callId.toStdString(), message.plainTextBody.toStdString());

    SipOutgoingRequest request;
    request.method = "MESSAGE";
    request.targetUri = target;
    request.callId = message.callId.toUtf8();
    request.contentType = mimeType.toLatin1();
    request.body = content;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.headers.append(qMakePair(it.key(), it.value()));
    // The pointer carries the sequence number itself, so 17 travels as the pointer value 17. It
    // must never be dereferenced, only cast back.
    request.userData = reinterpret_cast<void*>(static_cast<quintptr>(message.seq));
    QString error;
    // A request the stack cannot build or send ends with its final status
    // later, through the bridge, like any other; only a stack that does not
    // run refuses here.
    if (!d->stack->sendRequest(request, &error)) {
        QLOG_ERROR() << "Error sending message to:" << target << "status:" << error;
        // Its one final status, reported here.
        if (stackRefused)
            *stackRefused = true;
        // Reported while the message is still in the maps, so the status handler can look it up;
        // the entries are removed only afterwards.
        onMessageStatusChanged2(message.callId, message.to, message.body, -1, request.userData);
        d->sentMessagesBySeq.remove(message.seq);
        d->reRegistrationsAtSend.remove(message.seq);
        return false;
    }
    // Counts requests the stack accepted, which says nothing about their delivery.
    d->statSentMessages.fetch_add(1);
    return true;
}

// A status report is a message with an empty body: the status travels in a header, and with no
// content there is no checksum. It goes straight to pjSend, so it needs no key and is never
// parked. The result is dropped, so callers do not learn of a failure from here.
void KivoSip::sendStatus(const QString& status, const QString& to, const QString& callId,
                         const QString& serverContext, const QString& alsoNotify,
                         const QMap<QString, QString>& extraHeaders)
{
    SipMessage message;
    message.seq = SipMessage::nextSequence();
    message.to = to;
    message.callId = callId;
    message.messageStatus = status;
    message.serverContext = serverContext;
    message.alsoNotify = alsoNotify;
    message.extraHeaders = extraHeaders;
    pjSend(message, mimeTypePlain());
}

void KivoSip::sendOpenedStatus(const QString& to, const QString& callId, const QString& serverContext,
                               const QMap<QString, QString>& extraHeaders)
{
    sendStatus(QStringLiteral("opened"), to, callId, serverContext, QString(), extraHeaders);
}

void KivoSip::sendDeletedStatus(const QString& callId, const QString& serverContext,
                                const QMap<QString, QString>& extraHeaders)
{
    // To the user's own other devices.
    sendStatus(QStringLiteral("deleted; reason=user"), d->accountSettings.user.kivoId, callId, serverContext,
               QString(), extraHeaders);
}

// Differs from a deletion in its reason, in going to the given recipient instead of the own
// account, and in passing on the list of others to notify.
void KivoSip::sendRecalledStatus(const QString& to, const QString& callId, const QString& serverContext,
                                 const QString& alsoNotify, const QMap<QString, QString>& extraHeaders)
{
    sendStatus(QStringLiteral("deleted; reason=recall"), to, callId, serverContext, alsoNotify, extraHeaders);
}
