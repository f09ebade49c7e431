// Received application messages: duplicates, unknown senders, group and
// multiparty decryption, the envelope, and the received-message signals.

#include "sip/KivoSip.h"
#include "sip/KivoSipPrivate.h"
#include "sip/PjCallback.h"
#include "sip/SipHeaderMap.h"
#include "sip/SipHeaderRules.h"
#include "sip/SipIncomingRequest.h"
#include "sip/SipServiceIdentity.h"

#include "core/Crypto.h"
#include "dao/EncryptedSipMessageDao.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/MultiPartyChatDao.h"
#include "dao/SipContactDao.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/log/sip/KxSipLogRecordDao.h"
#include "duvoz/duvoz/model/sip/KxSip.h"
#include "qslog/QsLog.h"
#include "json/JsonSchemaValidator.h"
#include "json/qt-json/Json.h"

#include "util/ThreadPool.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <thread>

namespace {

void trace(const char* milestone)
{
    if (KivoSip::enableDebugSipLog())
        QLOG_SUPPO() << milestone;
}

QString groupKeyPassword()
{
    return QString::fromStdString(kx::Sip::defaultGroupKeyPassword());
}

const char kNotifier[] = "notifier";

// Marks a parked row with the digest of the key it did not open with: it is
// tried again only with another key.
const char kTriedKey[] = "tried-key";

QString keyDigest(const QString& privateKey)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(privateKey.toUtf8(), QCryptographicHash::Md5).toHex());
}

// The headers a parked row was received with, without the layer's marks.
QVariantMap receivedHeaders(QVariantMap headers)
{
    headers.remove(QLatin1String(kTriedKey));
    return headers;
}

// Marks a parked row that waits for its sender's contact, not for a key:
// held messages survive a logout or a crash.
const char kHeldForSender[] = "held-for-sender";

bool isHeldRow(const EncryptedSipMessage& row)
{
    return row.extraHeaders.value(QLatin1String(kHeldForSender)).toBool();
}

// A group or multiparty body parked for its key; the table also holds the
// held messages above and the chat engine's own waiting messages.
bool isParkedRow(const EncryptedSipMessage& row)
{
    return !isHeldRow(row) && row.mime == KivoSip::mimeTypeEncrypted();
}

} // namespace

void KivoSip::Private::forgetHeldRows(const QString& sender, const QList<MessageFromUnknownUser>& messages)
{
    const QSqlDatabase db = database();
    QSet<QString> recipients;
    for (const auto& message : messages)
        recipients.insert(message.to);
    for (const QString& to : recipients)
        for (const EncryptedSipMessage& row : EncryptedSipMessageDao::messagesWithToKivoId(to, 0, db))
            if (isHeldRow(row) && row.from == sender)
                EncryptedSipMessageDao::delete_(row.id, db);
}

void KivoSip::restoreHeldMessages()
{
    d->assertOnGuiThread();
    const QSqlDatabase db = d->database();
    QSet<QString> senders;
    // Only the held rows are read whole: the store holds the parked bodies too.
    for (const EncryptedSipMessageDao::Summary& summary : EncryptedSipMessageDao::summaries(db)) {
        if (!isHeldRow(summary.row))
            continue;
        const EncryptedSipMessage row = EncryptedSipMessageDao::messageWithId(summary.row.id, db);
        if (row.id == 0)
            continue;
        QVariantMap headers = row.extraHeaders;
        headers.remove(QLatin1String(kHeldForSender));
        std::lock_guard<std::mutex> lock(d->unknownUsersMutex);
        QList<Private::MessageFromUnknownUser>& held = d->messagesFromUnknownUsers[row.from];
        const bool known =
            std::any_of(held.begin(), held.end(), [&](const Private::MessageFromUnknownUser& m) {
                return m.text == row.body && m.extraHeaders == headers;
            });
        if (!known)
            held.append({row.to, row.from, row.body, row.mime, headers});
        senders.insert(row.from);
    }
    for (const QString& sender : senders) {
        QLOG_SUPPO() << "Looking up the sender of held messages again:" << sender;
        QPointer<KivoSip> self(this);
        d->resolver->getContact(sender, GetAnySipContactOrPrivateKeyHelper::User, QVariantMap(),
                                [self](const QString& kivoId, int errorCode) {
                                    if (self)
                                        self->onGotContactInfo(kivoId, QString(), QString(), KivoUser(),
                                                               errorCode);
                                });
    }
}

bool KivoSip::Private::mayBeAddressedTo(const QString& to, const QString& from, const QString& me,
                                        QSqlDatabase db)
{
    // Messages to the user, and the user's own copies of what the user sent
    // from another device (From is the user: the proxy authenticated it).
    if (to == me || from == me)
        return true;
    // Another user's message is never filed here. A group, a multiparty chat,
    // a role, or an id not known yet (a chat the user was just added to) may
    // be: their bodies open only with the chat's private key, which the
    // service hands to its members alone.
    if (SipContactDao::typeForKivoId(to, db) == SipContact::User)
        return false;
    if (KivoUserDao::existsWith(KivoUserDao::KivoId, to, db))
        return false;
    if (MultiPartyChatDao::existsWithId(to, db)) {
        const QSet<QString> participants = MultiPartyChatDao::getById(to, db).participantIds();
        if (!participants.isEmpty() && !participants.contains(me))
            return false;
    }
    // Only a member (or the service) writes to a group or chat whose members
    // are known (a message parked for its key is judged again once the key
    // came).
    return from == QLatin1String(kNotifier) || membershipOf(to, from, db) != MembershipFilter::NotMember;
}

MembershipFilter::Membership KivoSip::Private::membershipOf(const QString& to, const QString& from,
                                                           QSqlDatabase db)
{
    const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, to, db);
    if (!group.kivoId.isEmpty()) {
        // A role or an on-call group is written to by those who need its
        // holders, never members themselves; a group whose members were not
        // downloaded yet cannot tell.
        if (group.groupType != KivoGroup::Regular || KivoGroupDao::memberCount(to, QString(), db) == 0)
            return MembershipFilter::Unknown;
        return KivoGroupDao::containsUser(group, from, db) ? MembershipFilter::Member : MembershipFilter::NotMember;
    }
    if (MultiPartyChatDao::existsWithId(to, db)) {
        const QSet<QString> participants = MultiPartyChatDao::getById(to, db).participantIds();
        if (participants.isEmpty())
            return MembershipFilter::Unknown;
        return participants.contains(from) ? MembershipFilter::Member : MembershipFilter::NotMember;
    }
    return MembershipFilter::Unknown;
}

QString KivoSip::Private::privateKeyForKivoId(const QString& kivoId, QSqlDatabase db)
{
    const SipContact contact = SipContactDao::selectOneBy(SipContactDao::ContactKivoId, kivoId, db);
    if (contact.kivoId.isEmpty()) {
        QLOG_SUPPO() << "The kivo id:" << kivoId << "doesn't match any sip contact (group or ad-hoc chat)";
        return QString();
    }
    return contact.privateKey;
}

bool KivoSip::isRecentDuplicate(const QString& key, DuplicateCheckAction action)
{
    if (key.startsWith(QLatin1String("presence-T[")))
        return false;
    const qint64 minute = d->wallNowMs() / 60000;
    std::lock_guard<std::mutex> lock(d->recentMessageKeysMutex);
    if (action != AddOnly) {
        // The current and the previous minute survive; both are searched,
        // so a retransmission just after the minute turned is still caught.
        for (auto it = d->recentMessageKeys.begin(); it != d->recentMessageKeys.end();) {
            if (it.key() < minute - 1)
                it = d->recentMessageKeys.erase(it);
            else
                ++it;
        }
        for (const qint64 m : {minute, minute - 1}) {
            const auto bucket = d->recentMessageKeys.constFind(m);
            if (bucket != d->recentMessageKeys.constEnd() && bucket->contains(key))
                return true;
        }
        if (action == CheckOnly)
            return false;
    }
    d->recentMessageKeys[minute].insert(key);
    return false;
}

int KivoSip::heldMessageCount() const
{
    std::lock_guard<std::mutex> lock(d->unknownUsersMutex);
    int count = 0;
    for (const auto& list : d->messagesFromUnknownUsers)
        count += list.size();
    return count;
}

void KivoSip::onMessageReceived(const QString& to, const QString& from, const QString& text,
                                const QString& mime, const QVariantMap& extraHeaders, bool fromSipStack)
{
    onMessageReceivedWithDatabase(to, from, text, mime, extraHeaders, fromSipStack, d->database());
}

void KivoSip::onMessageReceivedWithDatabase(const QString& to, const QString& receivedFrom,
                                            const QString& text, const QString& mime,
                                            const QVariantMap& extraHeaders, bool fromSipStack,
                                            QSqlDatabase db)
{
    processReceivedMessage(to, receivedFrom, text, mime, extraHeaders, fromSipStack, false, db);
}

QString KivoSip::Private::duplicateKey(const QString& callId, const QString& from, const QString& to)
{
    return callId + QLatin1Char('-') + from + QLatin1Char('-') + to + QStringLiteral("-MESSAGE");
}

bool KivoSip::Private::holdsRole(const QString& role, const QString& holder, QSqlDatabase db)
{
    return SipHeaderRules::holdsRole(role, holder, db);
}

void KivoSip::onKeptMessageReceived(const QString& to, const QString& fromUri, const QString& callId,
                                    const QString& text, const QString& mime, const SipHeaderList& headers,
                                    bool cameEncrypted)
{
    d->assertOnGuiThread();
    const SipServiceIdentity& identity = d->identity;
    // The service's record of the sender the proxy authenticated, and of the
    // recipient: the one place a bare id is read as a user of the domain.
    const auto record = SipServiceIdentity::AddressOf::ServicesRecord;
    const SipServiceIdentity::Party sender = identity.partyOf(fromUri.toUtf8(), record);
    const SipServiceIdentity::Party recipient = identity.partyOf(to.toUtf8(), record);
    if (sender.kind == SipServiceIdentity::Party::Foreign ||
        recipient.kind == SipServiceIdentity::Party::Foreign) {
        QLOG_WARN() << "Refusing a kept message from" << fromUri << "to" << to
                    << "of another domain, Call-ID:" << callId;
        return;
    }
    if (d->requestRules.empty()) {
        QLOG_WARN() << "Refusing a kept message while SIP is stopped, Call-ID:" << callId;
        return;
    }
    // The service recorded the sender the proxy authenticated: the kept
    // message is judged as the same MESSAGE from the stack would be, and
    // its headers are read by the same map.
    const QByteArray domain = identity.domain();
    SipIncomingRequest::Kept kept;
    kept.requestUri = d->accountUri;
    kept.fromUri = "sip:" + sender.kivoId.toUtf8() + '@' + domain;
    kept.toUri = "sip:" + recipient.kivoId.toUtf8() + '@' + domain;
    kept.callId = callId.toUtf8();
    kept.contentType = (cameEncrypted ? mimeTypeEncrypted() : mime).toLatin1();
    kept.body = text.toUtf8();
    kept.headers = headers;
    const std::unique_ptr<SipIncomingRequest> request = SipIncomingRequest::fromKept(kept);
    if (!request) {
        QLOG_WARN() << "Refusing a kept message whose addresses do not read, Call-ID:" << callId;
        return;
    }
    for (const Private::RequestRule& rule : d->requestRules) {
        if (rule.keptSkips)
            continue;
        rule.hook->onIncomingRequest(*request);
        if (request->isAnswered()) {
            QLOG_WARN() << "Refusing a kept message from" << sender.kivoId << "to" << recipient.kivoId << "("
                        << rule.name << request->answerCode() << ") Call-ID:" << callId;
            return;
        }
    }
    if (isRecentDuplicate(Private::duplicateKey(callId, sender.kivoId, recipient.kivoId), CheckAndAdd)) {
        QLOG_WARN() << "Dropping a kept duplicate, Call-ID:" << callId;
        return;
    }
    // What the skipped decryption hook does to a body it opened: the
    // download opened this one.
    if (cameEncrypted)
        request->setBody(kept.body, "text", "plain");
    SipHeaderRules::Writer writer;
    writer.from = sender.kivoId;
    writer.to = recipient.kivoId;
    writer.me = d->snapshot()->kivoId;
    writer.fromService = sender.kind == SipServiceIdentity::Party::Service;
    writer.ownCopy = sender.kind == SipServiceIdentity::Party::User;
    QVariantMap handedOn = request->headerMap().toVariantMap();
    QVariantMap dropped;
    const QSqlDatabase db = d->database();
    if (!SipHeaderRules::keepAllowed(
            &handedOn, writer,
            [db](const QString& role, const QString& holder) { return Private::holdsRole(role, holder, db); },
            &dropped)) {
        QLOG_WARN() << "Refusing a kept message that names the service as its writer, Call-ID:" << callId;
        return;
    }
    SipHeaderRules::logDropped(dropped, sender.kivoId, callId, "a kept message");
    onMessageReceived(recipient.kivoId, sender.kivoId, text, mime, handedOn, false);
}

void KivoSip::processReceivedMessage(const QString& to, const QString& receivedFrom, const QString& text,
                                     const QString& mime, const QVariantMap& extraHeaders, bool fromSipStack,
                                     bool senderResolved, QSqlDatabase db)
{
    trace("onMessageReceived() begin");
    // The encryption hook counted a message from the stack towards the
    // message dump already; it is not counted twice.
    if (!d->crypto)
        QLOG_ERROR() << "d->crypto == NULL";

    const QString callId = SipHeaderMap::value(extraHeaders, "Call-ID");
    const int cseq = SipHeaderMap::value(extraHeaders, "CSeq").toInt();
    const QString key = Private::duplicateKey(callId, receivedFrom, to);

    // "X-sender" reaches this point only when the service wrote it (or the
    // user's own copy names the user): the bridge and onKeptMessageReceived
    // drop it otherwise.
    QString from = receivedFrom;
    const QString sender = SipHeaderMap::value(extraHeaders, "X-sender");
    if (!sender.isEmpty()) {
        from = sender;
        QLOG_DEBUG() << "Received SIP message to:" << to << "impersonated from:" << from
                     << "original from:" << receivedFrom << "mime:" << mime << "Call-ID:" << callId
                     << "CSeq:" << cseq;
    } else {
        QLOG_DEBUG() << "Received SIP message to:" << to << "from:" << from << "mime:" << mime
                     << "Call-ID:" << callId << "CSeq:" << cseq;
    }

    if (fromSipStack && isRecentDuplicate(key, CheckAndAdd)) {
        QLOG_WARN() << "Dropping duplicate: " << key;
        return;
    }

    const QString me = d->snapshot()->kivoId;
    if (!Private::mayBeAddressedTo(to, receivedFrom, me, db)) {
        QLOG_WARN() << "Refusing a message from" << receivedFrom << "to" << to
                    << "(another user, or a group or chat the sender is not a member of)"
                    << "Call-ID:" << callId;
        return;
    }

    // A sender whose look-up succeeded but who is still not in the table
    // (the service answered for another id, say) is taken as known: another
    // look-up would only loop.
    const bool known =
        from == QLatin1String(kNotifier) || SipContactDao::existsWith(SipContactDao::ContactKivoId, from, db);
    if (!known && senderResolved)
        QLOG_ERROR() << "The contact of" << from << "arrived but is not stored; delivering its message";
    if (!known && !senderResolved) {
        QLOG_ERROR() << "Received a message from unknown kivo id:" << from;
        {
            std::lock_guard<std::mutex> lock(d->unknownUsersMutex);
            d->messagesFromUnknownUsers[from].append({to, from, text, mime, extraHeaders});
        }
        EncryptedSipMessage held;
        held.from = from;
        held.to = to;
        held.body = text;
        held.mime = mime;
        held.timestamp = QDateTime::currentDateTime();
        held.extraHeaders = extraHeaders;
        held.extraHeaders.insert(QLatin1String(kHeldForSender), true);
        if (!EncryptedSipMessageDao::insert(held, db))
            QLOG_ERROR() << "Cannot keep the message of unknown sender" << from << "in the database";
        // Always filed: the resolver joins a look-up of the same id already
        // under way (the chat engine's, say), so this message hears its end.
        QPointer<KivoSip> self(this);
        d->resolver->getContact(from, GetAnySipContactOrPrivateKeyHelper::User, extraHeaders,
                                [self](const QString& kivoId, int errorCode) {
                                    if (self)
                                        self->onGotContactInfo(kivoId, QString(), QString(), KivoUser(),
                                                               errorCode);
                                });
        return;
    }

    QString plain = text;
    if (mime == mimeTypeEncrypted()) {
        trace("onMessageReceived() before decrypt");
        if (to == me) {
            // The encryption hook decrypts what the stack hands over; a body
            // still encrypted here came another way (the paged download).
            bool ok = false;
            if (d->crypto)
                plain = d->crypto->decryptFromBase64(text, &ok);
            if (!ok) {
                QLOG_ERROR() << "To user message remains encrypted here";
                QMetaObject::invokeMethod(
                    this, [this, from] { emitUndecipherableMessageReceived(from); }, Qt::QueuedConnection);
                return;
            }
        } else {
            const QString privateKey = Private::privateKeyForKivoId(to, db);
            bool ok = false;
            if (!privateKey.isEmpty()) {
                plain = core::Crypto::decryptWithKeyFromBase64(text, privateKey, groupKeyPassword(), &ok);
                if (!ok)
                    QLOG_ERROR() << "Cannot decrypt message to:" << to << "using existing key";
            } else {
                QLOG_SUPPO() << "Cannot find private key for:" << to;
            }
            if (!ok) {
                EncryptedSipMessage parked;
                parked.from = from;
                parked.to = to;
                parked.body = text;
                parked.mime = mime;
                parked.timestamp = QDateTime::fromMSecsSinceEpoch(d->wallNowMs());
                parked.extraHeaders = extraHeaders;
                if (!privateKey.isEmpty())
                    parked.extraHeaders.insert(QLatin1String(kTriedKey), keyDigest(privateKey));
                d->park(parked, db);
                lookUpParkedKey(to, extraHeaders);
                return;
            }
        }
        trace("onMessageReceived() after decrypt");
    }

    // A status MESSAGE (opened, acked, deleted) says all in "X-status" and
    // has no body: there is no envelope to check and nothing is wrong with it.
    const bool statusWithoutBody =
        plain.isEmpty() && !SipHeaderMap::value(extraHeaders, "X-status").isEmpty();

    // The text is the message: only its length, the Call-ID and the
    // validator's reason reach the log.
    QString reason;
    if (!statusWithoutBody &&
        !JsonSchemaValidator::validatePrivateBody(plain, JsonSchemaValidator::MessageSchema, &reason))
        QLOG_ERROR() << "Invalid JSON message received (but accepting it anyway), length:" << plain.size()
                     << "Call-ID:" << callId << "reason:" << reason;

    if (mime == QLatin1String("application/x-binary")) {
        emit binaryMessageReceived(to, from, plain.toUtf8(), extraHeaders);
    } else if (statusWithoutBody) {
        // Handed on as an envelope without members: every receiver looks for
        // its own kind and passes it by.
        emitMessageReceived(to, from, QVariantMap(), extraHeaders);
    } else {
        bool ok = false;
        const QVariantMap root = Json::parse(plain, ok).toMap();
        if (!ok) {
            QLOG_ERROR() << "Could not parse JSON, length:" << plain.size() << "Call-ID:" << callId;
        } else {
            emitMessageReceived(to, from, root.value(QStringLiteral("Message")).toMap(), extraHeaders);
        }
    }
    trace("onMessageReceived() end");
}

void KivoSip::emitMessageReceived(const QString& to, const QString& from, const QVariantMap& message,
                                  const QVariantMap& extraHeaders)
{
    trace("emitting messageReceived() signal");
    emit messageReceived(to, from, message, extraHeaders);
}

void KivoSip::onGotContactInfo(const QString& kivoId, const QString&, const QString&, const KivoUser&,
                               int errorCode)
{
    QList<Private::MessageFromUnknownUser> messages;
    {
        std::lock_guard<std::mutex> lock(d->unknownUsersMutex);
        auto it = d->messagesFromUnknownUsers.find(kivoId);
        if (it == d->messagesFromUnknownUsers.end())
            return;
        if (errorCode == 103 || errorCode == 104) {
            QLOG_ERROR() << "Received a message from an user that is no longer a contact:" << kivoId;
            messages = it.value();
            d->messagesFromUnknownUsers.erase(it);
        }
        if (errorCode != 0 && errorCode != 103 && errorCode != 104) {
            // Kept, here and in the database: the next message of the
            // sender, or the next start, looks it up again.
            QLOG_ERROR() << "Cannot get contact information for recevied message due to network error:"
                         << errorCode;
            return;
        }
        if (errorCode == 0) {
            messages = it.value();
            d->messagesFromUnknownUsers.erase(it);
        }
    }
    d->forgetHeldRows(kivoId, messages);
    if (errorCode != 0)
        return;
    QLOG_SUPPO() << "Got contact information for recevied message from:" << kivoId;
    for (const auto& message : messages)
        processReceivedMessage(message.to, message.from, message.text, message.mime, message.extraHeaders,
                               false, true, d->database());
}

void KivoSip::onPrivateKeyReceived(const QString& kivoId, const QString& privateKey)
{
    d->assertOnGuiThread();
    QLOG_SUPPO() << "Received private key for" << kivoId << "(1) will try decrypt messages in db log now";
    // The log keeps readable bodies only when the user asked for them.
    if (logPlainTextSipMessage() && kx::LogDatabase::isDefaultInstanceOpen()) {
        const std::string key = privateKey.toStdString();
        const std::string digest =
            QCryptographicHash::hash(privateKey.toUtf8(), QCryptographicHash::Md5).toHex().toStdString();
        const std::string password = kx::Sip::defaultGroupKeyPassword();
        kx::SipLogRecordDao::decryptMessagesWithNewKey(
            key.c_str(), digest.c_str(), kivoId.toStdString().c_str(),
            [password](const char* pem, const char* body, std::string* plain) {
                bool ok = false;
                *plain = core::Crypto::decryptWithKeyFromBase64(body, pem, password, &ok);
                return ok;
            },
            *kx::LogDatabase::database());
    }
    QLOG_SUPPO() << "Received private key for" << kivoId << "(2) will try to process pending messages now";
    if (d->retrying.contains(kivoId)) {
        // Tried once the decryption under way has ended: a row it opened is
        // gone by then, one it did not carries this key's mark.
        d->retryAgain.insert(kivoId);
        return;
    }
    const QSqlDatabase db = d->database();
    const QString digest = keyDigest(privateKey);
    QList<EncryptedSipMessage> toTry;
    for (const EncryptedSipMessage& message : EncryptedSipMessageDao::messagesWithToKivoId(kivoId, 0, db)) {
        if (!isParkedRow(message))
            continue;
        // The key the service hands out now did not open it already: no
        // key ever will.
        if (message.extraHeaders.value(QLatin1String(kTriedKey)).toString() == digest)
            d->dropParked(message, "the chat's current key does not open it", db);
        else
            toTry.append(message);
    }
    if (toTry.isEmpty())
        return;
    d->retrying.insert(kivoId);
    // Decrypted off this thread: a chat's parked messages may be many.
    // What crosses to the pool and back goes under the job's own mutex,
    // which ThreadSanitizer sees (it cannot see Qt's queues).
    struct Outcome
    {
        std::mutex mutex;
        QList<EncryptedSipMessage> toTry;
        QString key;
        QString kivoId;
        QList<QPair<EncryptedSipMessage, QString>> opened;
        QList<EncryptedSipMessage> closed;
    };
    const auto outcome = std::make_shared<Outcome>();
    {
        std::lock_guard<std::mutex> lock(outcome->mutex);
        outcome->toTry = toTry;
        outcome->key = privateKey;
        outcome->kivoId = kivoId;
    }
    const std::shared_ptr<Private::RetryMailbox> mailbox = d->retryMailbox;
    Private* state = d.get();
    const std::thread::id guiThread = d->guiThread;
    const int tries = toTry.size();
    ThreadPool::staticStart([outcome, mailbox, state, guiThread, tries] {
        QList<EncryptedSipMessage> toTry;
        QString privateKey;
        {
            std::lock_guard<std::mutex> lock(outcome->mutex);
            toTry = outcome->toTry;
            privateKey = outcome->key;
        }
        const QString password = groupKeyPassword();
        for (const EncryptedSipMessage& message : toTry) {
            bool ok = false;
            const QString plain =
                core::Crypto::decryptWithKeyFromBase64(message.body, privateKey, password, &ok);
            std::lock_guard<std::mutex> lock(outcome->mutex);
            if (ok)
                outcome->opened.append(qMakePair(message, plain));
            else
                outcome->closed.append(message);
        }
        std::lock_guard<std::mutex> lock(mailbox->mutex);
        if (!mailbox->bridge)
            return;
        // The counts are the layer's: it exists while the mailbox names its bridge.
        state->parkedDecryptions.fetch_add(tries);
        if (std::this_thread::get_id() == guiThread)
            state->parkedDecryptionsOnGuiThread.fetch_add(tries);
        KivoSip* layer = state->q;
        mailbox->bridge->post([layer, outcome] {
            QList<QPair<EncryptedSipMessage, QString>> opened;
            QList<EncryptedSipMessage> closed;
            QString id;
            {
                std::lock_guard<std::mutex> lock(outcome->mutex);
                opened = outcome->opened;
                closed = outcome->closed;
                id = outcome->kivoId;
            }
            layer->onParkedMessagesTried(id, opened, closed);
        });
    });
}

void KivoSip::onParkedMessagesTried(const QString& kivoId,
                                    const QList<QPair<EncryptedSipMessage, QString>>& opened,
                                    const QList<EncryptedSipMessage>& closed)
{
    d->assertOnGuiThread();
    d->retrying.remove(kivoId);
    const QSqlDatabase db = d->database();
    for (const EncryptedSipMessage& message : closed) {
        // Tried with the key the service holds for the chat now: nothing
        // will open it later.
        d->dropParked(message, "the chat's current key does not open it", db);
    }
    for (const auto& entry : opened) {
        const EncryptedSipMessage& message = entry.first;
        // Gone meanwhile (a wipe): not delivered.
        if (EncryptedSipMessageDao::messageWithId(message.id, db).id == 0)
            continue;
        EncryptedSipMessageDao::delete_(message.id, db);
        d->forgetParked(message.id);
        onMessageReceived(message.to, message.from, entry.second, mimeTypePlain(),
                          receivedHeaders(message.extraHeaders), false);
    }
    if (d->retryAgain.remove(kivoId))
        retryParkedMessages(kivoId);
}

int KivoSip::parkedDecryptionCount(bool onGuiThreadOnly) const
{
    return onGuiThreadOnly ? d->parkedDecryptionsOnGuiThread.load() : d->parkedDecryptions.load();
}

KivoSip::Private::ParkedRow KivoSip::Private::parkedRowOf(const EncryptedSipMessage& row, qint64 bytes)
{
    ParkedRow parked;
    parked.id = row.id;
    parked.bytes = bytes;
    parked.timestamp = row.timestamp;
    parked.to = row.to;
    parked.from = row.from;
    parked.callId = SipHeaderMap::value(row.extraHeaders, "Call-ID");
    return parked;
}

QMap<QString, QVariantMap> KivoSip::Private::readParkedRows(QSqlDatabase db)
{
    parkedRows.clear();
    parkedBytes = 0;
    QMap<QString, QVariantMap> chats;
    for (const EncryptedSipMessageDao::Summary& summary : EncryptedSipMessageDao::summaries(db)) {
        if (!isParkedRow(summary.row))
            continue;
        parkedRows.append(parkedRowOf(summary.row, summary.bytes));
        parkedBytes += summary.bytes;
        if (!chats.contains(summary.row.to))
            chats.insert(summary.row.to, receivedHeaders(summary.row.extraHeaders));
    }
    parkedRowsRead = true;
    return chats;
}

void KivoSip::Private::forgetParked(int id)
{
    for (int i = 0; i < parkedRows.size(); ++i) {
        if (parkedRows.at(i).id == id) {
            parkedBytes -= parkedRows.at(i).bytes;
            parkedRows.removeAt(i);
            return;
        }
    }
}

void KivoSip::Private::dropParked(const ParkedRow& row, const char* why, QSqlDatabase db)
{
    QLOG_WARN() << "Dropping a parked message to" << row.to << "from" << row.from << "(" << why
                << ") Call-ID:" << row.callId;
    EncryptedSipMessageDao::delete_(row.id, db);
    forgetParked(row.id);
}

void KivoSip::Private::dropParked(const EncryptedSipMessage& row, const char* why, QSqlDatabase db)
{
    dropParked(parkedRowOf(row, 0), why, db);
}

void KivoSip::Private::park(EncryptedSipMessage row, QSqlDatabase db)
{
    if (!parkedRowsRead)
        readParkedRows(db);
    if (!EncryptedSipMessageDao::insert(row, db, &row.id)) {
        QLOG_ERROR() << "Cannot park the encrypted message to:" << row.to
                     << "Call-ID:" << SipHeaderMap::value(row.extraHeaders, "Call-ID");
    } else {
        const ParkedRow parked = parkedRowOf(row, EncryptedSipMessageDao::bytesOf(row));
        parkedRows.append(parked);
        parkedBytes += parked.bytes;
    }
    boundParked(db);
}

void KivoSip::Private::boundParked(QSqlDatabase db)
{
    const QDateTime oldest = QDateTime::fromMSecsSinceEpoch(wallNowMs() - options.maxParkedAgeSeconds * 1000);
    // The oldest first: past the count or the bytes they go until both
    // hold, and whatever waited too long goes wherever it stands.
    const QList<ParkedRow> rows = parkedRows;
    for (const ParkedRow& row : rows) {
        const bool old = row.timestamp.isValid() && row.timestamp < oldest;
        if (!old && parkedRows.size() <= options.maxParkedMessages && parkedBytes <= options.maxParkedBytes)
            continue;
        dropParked(row, old ? "parked too long" : "too many parked messages", db);
    }
}

void KivoSip::lookUpParkedKey(const QString& kivoId, const QVariantMap& extraHeaders)
{
    d->assertOnGuiThread();
    if (d->keyLookups.contains(kivoId))
        return;
    // One look-up per chat at a time, and not again at once after one
    // ended: messages parked meanwhile wait for the next key or start.
    const auto last = d->lastKeyLookupMs.constFind(kivoId);
    if (last != d->lastKeyLookupMs.constEnd() &&
        d->wallNowMs() - *last < d->options.parkedKeyLookupIntervalMs)
        return;
    d->keyLookups.insert(kivoId);
    QPointer<KivoSip> self(this);
    d->resolver->getPrivateKey(kivoId, GetAnySipContactOrPrivateKeyHelper::Unknown, extraHeaders,
                               [self](const QString& id, int errorCode) {
                                   if (!self)
                                       return;
                                   self->d->keyLookups.remove(id);
                                   self->d->lastKeyLookupMs.insert(id, self->d->wallNowMs());
                                   if (errorCode == 103 || errorCode == 104 || errorCode == 105) {
                                       // The service has no such chat for the user: its key never comes.
                                       const QSqlDatabase db = self->d->database();
                                       for (const EncryptedSipMessage& row :
                                            EncryptedSipMessageDao::messagesWithToKivoId(id, 0, db))
                                           if (isParkedRow(row))
                                               self->d->dropParked(row, "the service has no key for it", db);
                                       return;
                                   }
                                   if (errorCode != 0) {
                                       self->onPrivateKeyFailedToRetrieve(id);
                                       return;
                                   }
                                   self->retryParkedMessages(id);
                               });
}

void KivoSip::retryParkedMessages(const QString& kivoId)
{
    d->assertOnGuiThread();
    const QSqlDatabase db = d->database();
    const QList<EncryptedSipMessage> rows = EncryptedSipMessageDao::messagesWithToKivoId(kivoId, 0, db);
    if (std::none_of(rows.begin(), rows.end(), isParkedRow))
        return;
    const QString key = Private::privateKeyForKivoId(kivoId, db);
    if (!key.isEmpty())
        onPrivateKeyReceived(kivoId, key);
    else
        onPrivateKeyFailedToRetrieve(kivoId);
}

void KivoSip::restoreParkedMessages()
{
    d->assertOnGuiThread();
    const QSqlDatabase db = d->database();
    const QMap<QString, QVariantMap> chats = d->readParkedRows(db);
    d->boundParked(db);
    for (auto chat = chats.cbegin(); chat != chats.cend(); ++chat) {
        const bool waits = std::any_of(d->parkedRows.cbegin(), d->parkedRows.cend(),
                                       [&](const Private::ParkedRow& row) { return row.to == chat.key(); });
        if (!waits)
            continue;
        // The key the chat has now, asked once per chat: what it opens
        // arrives, what it does not (it did not open it before) goes.
        QLOG_SUPPO() << "Looking up the key of parked messages again:" << chat.key();
        lookUpParkedKey(chat.key(), chat.value());
    }
}

void KivoSip::onPrivateKeyFailedToRetrieve(const QString& kivoId)
{
    QLOG_ERROR() << "Cannot download private key for kivo id" << kivoId;
}
